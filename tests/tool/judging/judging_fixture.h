#pragma once
// A workstation for judging tests: a fixture application folder of either layout, the rows of
// judging added in a line each, the scripted component installed, and readers for what
// judging leaves behind.
#include "platform/db/database.h"
#include "tests/fixtures/fixtures.h"
#include "tests/support/scripted_component.h"
#include "tests/support/scripted_ui.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace judgingtest {

struct Question {
  const char* qstNo;
  int type;
  const char* key;  // nullptr: NULL
  double points;    // qst_pnt
  int itemNum = 0;
};

struct Result {
  const char* qstNo;
  const char* answer;  // nullptr: NULL
  double examPoints;   // exm_pnt
  const char* rstKey = "";
};

struct ResultRow {
  std::optional<double> pnt, pnt1, pnt2, pnt3;
  QString asw, asw1, asw2, asw3;
  int judged = 0;
};

struct LogRow {
  QString stuNo, comment, err, qstNo, rstAsw, exmNo, testId;
};

class Workstation {
public:
  enum class Layout { Item, Platform };
  explicit Workstation(Layout layout = Layout::Item);
  ~Workstation();

  const fixtures::App& app() const { return app_; }
  QString dbPath() const { return dbPath_; }
  platform::db::Connection open() const;
  // Makes another candidate database (the second judging's copy), without a log table.
  QString makeCopy(const QString& relative) const;

  // An exam with its version (partial-credit mode) and the candidate's attempt.
  void exam(const QString& stuNo, const QString& exmNo, int mode = 0, const QString& testId = "T1") const;
  void question(const Question& q) const;
  void result(const QString& stuNo, const QString& exmNo, const Result& r) const;
  void student0(const QString& stuNo) const;
  void templateRow(const QString& exmNo, int type, double points) const;
  // Answer folder content under the drive's CZKT.
  void answerFile(const QString& relative, const QByteArray& content = "x") const;

  ResultRow row(const QString& stuNo, const QString& qstNo, const QString& path = {}) const;
  std::vector<LogRow> logs(const QString& path = {}) const;
  QStringList logComments(const QString& path = {}) const;

  testsupport::ScriptedUi ui;
  testsupport::ScriptedComponents components;

private:
  fixtures::App app_;
  QString dbPath_;
};

// The writer the scripted component uses: rst_pnt and rst_asw of the row, as the real one does.
void WriteResultRow(const testsupport::JudgeCall& call, double points, const QString& text);

}  // namespace judgingtest
