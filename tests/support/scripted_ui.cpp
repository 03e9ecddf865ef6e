/*
 * Stands in for the user: it installs itself as the process's Ui, answers message boxes from the
 * queue and records what it is asked to show. Calls of different kinds go into one event list, so
 * a test can check their order. The destructor leaves no Ui installed.
 */
#include "tests/support/scripted_ui.h"

#include <QCoreApplication>

namespace testsupport {

ScriptedUi::ScriptedUi() { platform::setUi(this); }
ScriptedUi::~ScriptedUi() { platform::setUi(nullptr); }

platform::MsgResult ScriptedUi::message(const platform::MessageBox& box) {
  boxes_.append(box);
  events_.append("box:" + box.text);
  if (!answers_.empty()) {
    auto r = answers_.front();
    answers_.pop_front();
    return r;
  }
  return platform::defaultAnswer(box);
}

void ScriptedUi::showWait(const QString& text) {
  waitShown_ = true;
  waitText_ = text;
  events_.append("wait:" + text);
}
void ScriptedUi::setWaitText(const QString& text) {
  waitText_ = text;
  events_.append("waittext:" + text);
}
void ScriptedUi::closeWait() {
  waitShown_ = false;
  events_.append("waitclose");
}
void ScriptedUi::setBusyCursor(bool busy) {
  // Repeating the current state adds no event.
  if (busy == busy_) return;
  busy_ = busy;
  events_.append(busy ? "busy:1" : "busy:0");
}
void ScriptedUi::showFolder(const QString& path) {
  folders_.append(path);
  events_.append("folder:" + path);
}
void ScriptedUi::pumpEvents() {
  ++pumps_;
  // Without an application object there are no events to process, so just the count grows.
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

QStringList ScriptedUi::texts() const {
  QStringList t;
  for (const auto& b : boxes_) t.append(b.text);
  return t;
}

// Unused answers go too, while the wait, cursor and pump state stays as it is.
void ScriptedUi::clear() {
  answers_.clear();
  boxes_.clear();
  events_.clear();
  folders_.clear();
}

}  // namespace testsupport
