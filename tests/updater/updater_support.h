#pragma once
// Helpers of the updater tests: RAR archives built entry by entry, a record of the programs the
// updater starts, and an application folder with its system folder.
#include "tests/fixtures/fixtures.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/exit.h"

#include <memory>
#include <optional>
#include <utility>

namespace updtest {

// A RAR 5 archive of stored entries, optionally with an archive comment.
struct RarEntry {
  RarEntry(QString n, QByteArray c = {}, bool dir = false, unsigned m = 0100644, QByteArray link = {})
      : name(std::move(n)), content(std::move(c)), directory(dir), mode(m), linkTarget(std::move(link)) {}
  QString name;
  QByteArray content;
  bool directory;
  unsigned mode;
  QByteArray linkTarget;  // a symbolic link entry when set
};
struct BuiltRar {
  QByteArray bytes;
  QList<qsizetype> headerAt;  // offset of each entry's header block
  QList<qsizetype> dataAt;    // offset of each entry's data
};
BuiltRar buildRar(const QList<RarEntry>& entries, const QString& comment = {});

// The programs the updater starts, instead of starting them. checked: a start is recorded only
// after the checks of a real start (a missing or not executable program throws as it would).
class StartLog {
public:
  explicit StartLog(bool checked = false);
  ~StartLog();
  QStringList lines() const { return lines_; }  // "program arg1 arg2 ..."

private:
  QStringList lines_;
};

// An application folder with project.mdb and a system folder of its own in settings.ini.
class UpdaterApp : public fixtures::App {
public:
  explicit UpdaterApp(const QString& itemId = {}) : UpdaterApp(fixtures::AppOptions().item(itemId)) {}
  explicit UpdaterApp(const fixtures::AppOptions& options);
  QString system() const { return system_; }
  QString sys(const QString& name) const { return system_ + '/' + name; }
  void clientIni(const QByteArray& lines) const;  // section initInfo with these lines

private:
  QString system_;
};

// Runs f with the program's end trapped: the exit status it ended with, nothing when it did not.
template <class F>
std::optional<int> endCode(F&& f) {
  platform::ProgramEndTrap trap;
  try {
    f();
  } catch (const platform::ProgramEnded& e) {
    return e.code;
  }
  return std::nullopt;
}

// True when f ended the program.
template <class F>
bool endsProgram(F&& f) {
  return endCode(std::forward<F>(f)).has_value();
}

}  // namespace updtest
