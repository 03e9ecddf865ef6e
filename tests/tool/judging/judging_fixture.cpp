#include "tests/tool/judging/judging_fixture.h"

#include "platform/current_error.h"
#include "tool/judging/judge_component.h"
#include "tool/shell/module1_paths.h"

#include <QDir>
#include <QFileInfo>

namespace judgingtest {

using platform::db::Connection;
using platform::db::Value;

namespace {

using fixtures::kPassword;

// A null pointer becomes SQL NULL, while "" stays an empty text; the tests need both.
Value text(const char* s) { return s ? Value(QString::fromUtf8(s)) : Value(); }
// Keeps NULL, not judged, apart from a score of 0.
std::optional<double> number(const Value& v) { return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble()); }

}  // namespace

Workstation::Workstation(Layout layout)
    : app_(layout == Layout::Item ? fixtures::AppOptions().withLog()
                                  : fixtures::AppOptions().in(fixtures::Layout::Platform)),
      dbPath_(app_.questionDb()) {
  QDir().mkpath(Module1::GetCzktRoot("0"));
  components.writer = WriteResultRow;
  judging::SetComponentCreator(components.creator());
  judging::SetReadinessWait(std::chrono::milliseconds(20));
  platform::err().clear();
}

// The body runs before the members are destroyed, so the creator is detached while components
// still exists.
Workstation::~Workstation() {
  judging::SetComponentCreator(nullptr);
  judging::SetReadinessWait(std::chrono::milliseconds(5000));
  platform::err().clear();
}

Connection Workstation::open() const { return Connection::openFile(dbPath_, kPassword); }

// The path is relative to the application folder. The copy has the Item layout whatever layout the
// workstation uses.
QString Workstation::makeCopy(const QString& relative) const {
  const QString path = app_.path(relative);
  fixtures::makeDatabase(path, fixtures::Database::Question, fixtures::Layout::Item);  // no log table
  return path;
}

// Each call also adds a version_t row, so further exams in the same database should bring their
// own testId. A repeated stuNo gives that candidate another attempt.
void Workstation::exam(const QString& stuNo, const QString& exmNo, int mode, const QString& testId) const {
  auto db = open();
  db.execute("insert into exam (exm_no, test_id) values (?, ?)", {exmNo, testId});
  db.execute("insert into version_t (test_id, multipleType) values (?, ?)", {testId, mode});
  db.execute("insert into stu_exm (stu_no, exm_no) values (?, ?)", {stuNo, exmNo});
}

void Workstation::question(const Question& q) const {
  open().execute("insert into question (qst_no, qst_type, qst_asw, qst_pnt, qst_itemnum) values (?, ?, ?, ?, ?)",
                 {q.qstNo, q.type, text(q.key), q.points, q.itemNum});
}

void Workstation::result(const QString& stuNo, const QString& exmNo, const Result& r) const {
  open().execute(
      "insert into result (stu_no, exm_no, qst_no, rst_asw, exm_pnt, rst_key, rst_judged) values (?, ?, ?, ?, ?, ?, 0)",
      {stuNo, exmNo, r.qstNo, text(r.answer), r.examPoints, r.rstKey});
}

void Workstation::student0(const QString& stuNo) const {
  open().execute("insert into student0 (stu_no) values (?)", {stuNo});
}

void Workstation::templateRow(const QString& exmNo, int type, double points) const {
  open().execute("insert into template (exm_no, tpl_type, tpl_point) values (?, ?, ?)", {exmNo, type, points});
}

void Workstation::answerFile(const QString& relative, const QByteArray& content) const {
  testsupport::writeFile(platform::joinPath(Module1::GetCzktRoot("0"), relative), content);
}

// Looks up by candidate and question without the exam; with several attempts the row with the
// lowest rst_id is returned. No match gives a default ResultRow, which looks like an unjudged row,
// so check a value that judging must have set.
ResultRow Workstation::row(const QString& stuNo, const QString& qstNo, const QString& path) const {
  auto db = Connection::openFile(path.isEmpty() ? dbPath_ : path, kPassword);
  const auto rs = db.query("select * from result where stu_no = ? and qst_no = ? order by rst_id", {stuNo, qstNo});
  ResultRow r;
  if (rs.isEmpty()) return r;
  r.pnt = number(rs.value(0, "rst_pnt"));
  r.pnt1 = number(rs.value(0, "rst_pnt1"));
  r.pnt2 = number(rs.value(0, "rst_pnt2"));
  r.pnt3 = number(rs.value(0, "rst_pnt3"));
  r.asw = rs.value(0, "rst_asw").toText();
  r.asw1 = rs.value(0, "rst_asw1").toText();
  r.asw2 = rs.value(0, "rst_asw2").toText();
  r.asw3 = rs.value(0, "rst_asw3").toText();
  r.judged = static_cast<int>(rs.value(0, "rst_judged").toInt());
  return r;
}

// Sorted by id so that tests can rely on the order of writing. The values are listed in the field
// order of LogRow; change both together.
std::vector<LogRow> Workstation::logs(const QString& path) const {
  auto db = Connection::openFile(path.isEmpty() ? dbPath_ : path, kPassword);
  const auto rs = db.query("select * from log order by id");
  std::vector<LogRow> out;
  for (int i = 0; i < rs.rowCount(); ++i)
    out.push_back({rs.value(i, "stu_no").toText(), rs.value(i, "log_cmt").toText(), rs.value(i, "log_err").toText(),
                   rs.value(i, "qst_no").toText(), rs.value(i, "rst_asw").toText(), rs.value(i, "exm_no").toText(),
                   rs.value(i, "test_id").toText()});
  return out;
}

QStringList Workstation::logComments(const QString& path) const {
  QStringList out;
  for (const LogRow& r : logs(path)) out << r.comment;
  return out;
}

// Opens the connection text from the call, so judging a copy writes to the copy. Only rst_pnt and
// rst_asw are set; filling the columns of each pass is left to judging. The exam is part of the
// key, which keeps other attempts untouched.
void WriteResultRow(const testsupport::JudgeCall& call, double points, const QString& text) {
  auto db = Connection::open(call.connection);
  db.execute("update result set rst_pnt = ?, rst_asw = ? where stu_no = ? and exm_no = ? and qst_no = ?",
             {points, text, call.stuNo, call.exmNo, call.qstNo});
}

}  // namespace judgingtest
