// Fills a demo application folder for the maintenance tool: client.ini, project.mdb with this
// workstation's row, the template candidate database initdb/question.mdb, and a live candidate
// database of the chosen layout (from the schema) holding one exam of three questions (one
// objective, two operation questions with their answer material) and three candidates, one of
// them examining, whose answers lie in the answer folder at the root of the folder's drive.
// settings.ini with the database password must exist.
//   voziviz-demo-data APPFOLDER item|platform
#include "common/db_schema.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/gbk.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

using common::schema::Database;
using common::schema::Layout;
using platform::db::Connection;
using platform::db::Value;

namespace {

const char kExam[] = "E01";
const char kTestId[] = "3001";

void writeFile(const QString& path, const QByteArray& bytes) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    throw platform::RunError(platform::errnum::PathFileAccess, "cannot make the folder of " + path);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
    throw platform::RunError(platform::errnum::PathFileAccess, "cannot write " + path);
}

void writeClientIni(const QString& app, bool platformLayout) {
  const QString text = QStringLiteral(
                           "[initInfo]\r\nserver=\r\nproid=DEMO01\r\nproname=演示考试项目\r\nitem_id=%1\r\n"
                           "unitno=0101\r\nunitname=演示考点\r\nshortcut=\r\n")
                           .arg(platformLayout ? "" : "DAVU");
  writeFile(app + "/client.ini", platform::gbk::encodeLossy(text));
}

// The operation questions: their answer folder under CZKT and the material they start from.
struct OperationQuestion {
  const char* qstNo;
  int type;
  const char* folder;
  const char* material;  // file name of the starting material
  const char* answer;    // file name of the examining candidate's answer
};
const OperationQuestion kOperations[] = {
    {"Q02", 22, "W1", "素材.txt", "作答.txt"},
    {"Q03", 23, "E1", "成绩素材.txt", "成绩表.txt"},
};

QByteArray materialText(const OperationQuestion& q) {
  return QStringLiteral("演示考试 %1 的原始素材（%2）。\n")
      .arg(QLatin1String(q.qstNo), QLatin1String(q.folder))
      .toUtf8();
}

void fillExam(Connection& db, bool platformLayout) {
  db.execute(
      "insert into exam (exm_no, exm_name, exm_type, test_id, exm_pointType, exm_pointLen) values (?, ?, ?, ?, ?, ?)",
      {kExam, "办公软件应用（演示）", platformLayout ? 2 : 1, kTestId, "150", 1});
  db.execute("insert into version_t (test_id, test_time, version, multipleType) values (?, ?, ?, ?)",
             {kTestId, 120, "2026.1", 0});
  db.execute("insert into qtype (type_id, type_name) values (1, '单选题'), (22, 'Word'), (23, 'Excel')");
  db.execute("insert into question (qst_no, exm_no, test_id, qst_type, qst_asw, qst_pnt) values (?, ?, ?, 1, 'B', 10)",
             {"Q01", kExam, kTestId});
  for (const OperationQuestion& q : kOperations)
    db.execute(
        "insert into question (qst_no, exm_no, test_id, qst_type, qst_asw, qst_pnt, qst_dir) values (?, ?, ?, ?, ?, "
        "45, ?)",
        {q.qstNo, kExam, kTestId, q.type, QString::fromUtf8(q.folder) + "\\" + QString::fromUtf8(q.answer), q.folder});
  if (platformLayout) db.execute("insert into template (exm_no, tpl_type, tpl_point) values (?, 1, 10)", {kExam});
}

void fillCandidates(Connection& db, bool platformLayout) {
  struct Candidate {
    const char* stuNo;
    const char* name;
    Value points;  // student0.stu_pnt
    Value end;
  };
  const QString started = platform::now().addSecs(-40 * 60).toString("yyyy/MM/dd HH:mm:ss");
  const Candidate candidates[] = {
      {"20260001", "张三", Value(85.5), Value("2026/12/21 10:30:00")},
      {"20260002", "李四", Value(999), Value("2026/12/21 10:40:00")},
      {"20260003", "王五", Value(), Value()},  // examining now
  };
  for (const Candidate& c : candidates) {
    const bool done = !c.end.isNull();
    const Value start = done ? Value("2026/12/21 09:00:00") : Value(started);
    db.execute(
        "insert into student0 (stu_no, stu_name, exam_starttime, exam_endtime, stu_sex, unit_name, test_id, stu_pnt) "
        "values (?, ?, ?, ?, '男', '演示考点', ?, ?)",
        {c.stuNo, c.name, start, c.end, kTestId, platformLayout ? Value() : c.points});
    db.execute(
        "insert into stu_exm (stu_no, exm_no, exm_type, exm_starttime, exm_endtime, exm_leftminutes) "
        "values (?, ?, ?, ?, ?, ?)",
        {c.stuNo, kExam, platformLayout ? 2 : 1, start, c.end, done ? 0 : 80});
    // Handed-in candidates carry their scores; the examining one has answered the objective
    // question, and the operation answers wait in the answer folder.
    db.execute(
        "insert into result (stu_no, qst_no, exm_no, rst_asw, rst_pnt, exm_pnt, rst_judged, rst_upload) "
        "values (?, 'Q01', ?, 'B', ?, 10, ?, ?)",
        {c.stuNo, kExam, done ? Value(10.0) : Value(), Value::yesNo(done), done ? -1 : 0});
    for (const OperationQuestion& q : kOperations)
      db.execute(
          "insert into result (stu_no, qst_no, exm_no, rst_asw, rst_pnt, exm_pnt, rst_judged, rst_upload) "
          "values (?, ?, ?, ?, ?, 45, ?, ?)",
          {c.stuNo, q.qstNo, kExam, done ? Value("评分完成") : Value(), done ? Value(37.75) : Value(),
           Value::yesNo(done), done ? -1 : 0});
  }
}

// Item layout: the starting material is stored in Filedata.dat; platform layout: it lies in the
// exam material folders.
void storeMaterial(const QString& app, const QString& folder, bool platformLayout, const QString& password) {
  if (platformLayout) {
    for (const OperationQuestion& q : kOperations)
      writeFile(QStringLiteral("%1/redu/test1/data/exam/%2/%3").arg(app, q.folder, QString::fromUtf8(q.material)),
                materialText(q));
    return;
  }
  common::schema::createDatabase(folder + "/Filedata.dat", Database::FileData, Layout::Item, password);
  Connection files = Connection::openFile(folder + "/Filedata.dat", password);
  for (const OperationQuestion& q : kOperations)
    files.execute(
        "insert into FileConTentS (qst_no, filepath, file_type, FileContent) values (?, ?, 1, ?)",
        {q.qstNo, QString::fromUtf8(q.folder) + "\\" + QString::fromUtf8(q.material), Value::blob(materialText(q))});
}

void writeAnswers(const QString& answerRoot) {
  for (const OperationQuestion& q : kOperations)
    writeFile(QStringLiteral("%1/%2/%3").arg(answerRoot, q.folder, QString::fromUtf8(q.answer)),
              QStringLiteral("王五的作答（%1）。\n").arg(QLatin1String(q.qstNo)).toUtf8());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  if (argc != 3 || (std::string(argv[2]) != "item" && std::string(argv[2]) != "platform")) {
    std::fprintf(stderr, "usage: voziviz-demo-data APPFOLDER item|platform\n");
    return 2;
  }
  const QString app = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  const bool platformLayout = std::string(argv[2]) == "platform";
  const QString drive = platform::mountPointOf(app);
  // The answer folder lies at the root of the application folder's drive: a demo never puts it
  // into the machine's own root.
  if (drive == "/") {
    std::fprintf(
        stderr,
        "voziviz-demo-data: %s lies on the root filesystem; devtools/demo-app.sh gives the demo a mount of its own\n",
        app.toUtf8().constData());
    return 2;
  }
  platform::AppPaths::setCurrent(platform::AppPaths(app, drive));
  try {
    const QString password = common::Settings::databasePassword();
    writeClientIni(app, platformLayout);
    common::schema::createDatabase(app + "/project.mdb", Database::Project, Layout::Item, password);
    {
      Connection project = Connection::openFile(app + "/project.mdb", password);
      project.execute("insert into computerInfo (testroomno, wsNo) values (?, ?)", {"101", "08"});
      project.execute("insert into versions (version, updatetime, updatecmt, versionT) values (?, ?, ?, ?)",
                      {"2026.1", "2026/12/01 08:00:00", "演示客户端", platformLayout ? "0" : "1"});
    }
    const QString folder = app + (platformLayout ? "/redu/test1" : "/DAVU/test2");
    QDir().mkpath(folder);
    const Layout layout = platformLayout ? Layout::Platform : Layout::Item;
    QDir().mkpath(app + "/initdb");
    common::schema::createDatabase(app + "/initdb/question.mdb", Database::Question, layout, password);
    common::schema::createDatabase(folder + "/question.mdb", Database::Question, layout, password);
    {
      Connection db = Connection::openFile(folder + "/question.mdb", password);
      fillExam(db, platformLayout);
      fillCandidates(db, platformLayout);
    }
    storeMaterial(app, folder, platformLayout, password);
    writeAnswers(drive + "/CZKT");
  } catch (const platform::RunError& e) {
    std::fprintf(stderr, "voziviz-demo-data: %s\n", e.description().toUtf8().constData());
    return 1;
  }
  std::fprintf(stderr, "demo data written to %s, answers to %s/CZKT\n", app.toUtf8().constData(),
               drive.toUtf8().constData());
  return 0;
}
