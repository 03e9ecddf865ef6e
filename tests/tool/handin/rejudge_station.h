#pragma once
// A workstation for the regeneration and second-judging tests: fixture databases of the layout,
// the archiver in the application folder and the layout's folder, the stand-in judge component
// registered by name, and one candidate's exam with questions and answers.
#include "common/component_registry.h"
#include "common/settings.h"
#include "handin_test_support.h"
#include "platform/component/registry.h"
#include "platform/current_error.h"
#include "tests/fixtures/fixtures.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tool/handin/handin_file.h"
#include "tool/judging/judge_component.h"
#include "tool/shell/module1_paths.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

namespace rejudgetest {

using fixtures::Layout;
using platform::db::Value;

// One question of the exam with the candidate's answer.
struct Item {
  const char* qstNo;
  int type;
  const char* key;
  double points;
  const char* answer = nullptr;  // nullptr: NULL
};

inline QStringList entriesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

class Station {
public:
  explicit Station(Layout layout) : app(fixtures::AppOptions().in(layout).withLog()), layout_(layout) {
    if (layout == Layout::Platform) QDir().mkpath(app.path("redu"));
    common::Settings::setValue("SystemFolder", app.path("system32"));
    platform::component::registerServer(QStringLiteral(EW_STAGE_DIR "/voderav.dll"), common::componentRegistryFolder());
    judging::SetComponentCreator(nullptr);
    judging::SetReadinessWait(std::chrono::milliseconds(200));
    app.add({"qtype", {"type_id", "type_name"}, {{22, "Word"}, {23, "Excel"}, {21, "Windows"}}});
    QDir().mkpath(answers());
    platform::err().clear();
  }
  ~Station() { judging::SetReadinessWait(std::chrono::milliseconds(5000)); }

  QString base() const { return app.path(layout_ == Layout::Platform ? "redu/test1" : "DAVU/test2"); }
  QString workFolder() const { return base() + "/TMP"; }
  QString answers() const { return Module1::GetCzktRoot("0"); }
  void answerFile(const QString& relative, const QByteArray& content = "answer") const {
    testsupport::writeFile(platform::joinPath(answers(), relative), content);
  }

  // The candidate's attempt (finished unless told) and the exam's rows, in a database.
  void exam(const QString& db, const QString& stuNo, const QString& exmNo, bool finished = true) const {
    app.add(db, {"stu_exm",
                 {"stu_no", "exm_no", "exm_endtime"},
                 {{stuNo, exmNo, finished ? Value("2026/12/21 10:00:00") : Value()}}});
    app.add(db, {"exam", {"exm_no", "test_id"}, {{exmNo, "T1"}}});
    app.add(db, {"version_t", {"test_id", "multipleType"}, {{"T1", 0}}});
    app.add(db, {"student0", {"stu_no", "test_id"}, {{stuNo, "T1"}}});
  }
  void items(const QString& db, const QString& stuNo, const QString& exmNo, const std::vector<Item>& list) const {
    for (const Item& i : list) {
      app.add(db, {"question",
                   {"qst_no", "exm_no", "qst_type", "qst_asw", "qst_pnt"},
                   {{i.qstNo, exmNo, i.type, i.key, i.points}}});
      app.add(db, {"result",
                   {"stu_no", "exm_no", "qst_no", "rst_asw", "exm_pnt"},
                   {{stuNo, exmNo, i.qstNo, i.answer ? Value(i.answer) : Value(), i.points}}});
    }
  }

  // The score of each question, in question order; NULL as nullopt.
  std::vector<std::optional<double>> scores(const QString& db, const QString& stuNo) const {
    const auto rs = app.query(db, "select rst_pnt from result where stu_no = ? order by qst_no", {stuNo});
    std::vector<std::optional<double>> out;
    for (int r = 0; r < rs.rowCount(); ++r) {
      const Value& v = rs.value(r, 0);
      out.push_back(v.isNull() ? std::nullopt : std::optional<double>(v.toDouble()));
    }
    return out;
  }

  // Opens a hand-in file the way a reader does, into a new folder of its own.
  QString unpack(const QString& file, const QString& stuNo) const {
    const QString folder = app.path("opened/" + QString::number(++opened_));
    QDir().mkpath(folder);
    handin::ExtractIntoScratch(folder, file, stuNo);
    return folder;
  }

  fixtures::App app;
  testsupport::ScriptedUi ui;

private:
  Layout layout_;
  mutable int opened_ = 0;
};

}  // namespace rejudgetest
