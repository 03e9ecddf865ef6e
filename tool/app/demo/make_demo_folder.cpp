// Fills a demo application folder for the maintenance tool: client.ini, project.mdb with this
// workstation's row, and a candidate database of the chosen layout (from the schema) holding
// three candidates, one of them examining. settings.ini with the database password must exist.
//   voziviz-demo-data APPFOLDER item|platform
#include "common/db_schema.h"
#include "common/settings.h"
#include "platform/current_error.h"
#include "platform/db/database.h"
#include "platform/gbk.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

using common::schema::Database;
using common::schema::Layout;
using platform::db::Connection;
using platform::db::Value;

namespace {

// The file is written in GBK with CR LF line ends. item_id is DAVU for the item layout, the name
// of the folder main puts that layout's databases in, and blank for the platform layout.
void writeClientIni(const QString& app, bool platformLayout) {
  const QString text = QStringLiteral(
                           "[initInfo]\r\nserver=\r\nproid=DEMO01\r\nproname=演示考试项目\r\nitem_id=%1\r\n"
                           "unitno=0101\r\nunitname=演示考点\r\nshortcut=\r\n")
                           .arg(platformLayout ? "" : "DAVU");
  QFile f(app + "/client.ini");
  // main turns this into a message and exit code 1.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw platform::RunError(75, "client.ini");
  f.write(platform::gbk::encodeLossy(text));
}

void fillCandidates(Connection& db, bool platformLayout) {
  db.execute("insert into exam (exm_no, exm_name, exm_type, test_id, exm_pointType, exm_pointLen) values (?, ?, ?, ?, ?, ?)",
             {"E01", "办公软件应用（演示）", 1, "3001", "150", 1});
  struct Candidate {
    const char* stuNo;
    const char* name;
    // Points and end time are both null for the candidate still examining.
    Value points;
    Value end;
  };
  const Candidate candidates[] = {
      {"20260001", "张三", Value(85.5), Value("2026/12/21 10:30:00")},
      {"20260002", "李四", Value(999), Value("2026/12/21 10:40:00")},
      {"20260003", "王五", Value(), Value()},  // examining now
  };
  for (const Candidate& c : candidates) {
    // Only the item layout gets student0 rows, and with them the points listed above.
    if (!platformLayout)
      db.execute("insert into student0 (stu_no, stu_name, test_id, stu_pnt) values (?, ?, ?, ?)",
                 {c.stuNo, c.name, "3001", c.points});
    db.execute("insert into stu_exm (stu_no, exm_no, exm_type, exm_starttime, exm_endtime) values (?, ?, ?, ?, ?)",
               {c.stuNo, "E01", platformLayout ? 2 : 1, "2026/12/21 09:00:00", c.end});
    // An attempt without an end time counts as open: 20260003 gets rst_judged no and rst_upload 0,
    // the two finished candidates get yes and 1.
    const bool done = !c.end.isNull();
    db.execute("insert into result (stu_no, qst_no, exm_no, rst_pnt, rst_judged, rst_upload) values (?, ?, ?, ?, ?, ?)",
               {c.stuNo, "Q01", "E01", 10.0, Value::yesNo(done), done ? 1 : 0});
  }
}

}  // namespace

// Returns 2 for wrong arguments, before anything is written, 1 when a step throws RunError and 0
// on success. What was written before an error stays on disk.
int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  if (argc != 3 || (std::string(argv[2]) != "item" && std::string(argv[2]) != "platform")) {
    std::fprintf(stderr, "usage: voziviz-demo-data APPFOLDER item|platform\n");
    return 2;
  }
  const QString app = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  const bool platformLayout = std::string(argv[2]) == "platform";
  platform::AppPaths::setCurrent(platform::AppPaths(app, platform::mountPointOf(app)));
  try {
    // Fetched before the first write, so a failure here leaves the folder untouched.
    const QString password = common::Settings::databasePassword();
    writeClientIni(app, platformLayout);
    // project.mdb has the item layout in both cases; only the candidate databases follow the
    // argument.
    common::schema::createDatabase(app + "/project.mdb", Database::Project, Layout::Item, password);
    {
      // The block closes this connection before the candidate databases are made.
      Connection project = Connection::openFile(app + "/project.mdb", password);
      project.execute("insert into computerInfo (testroomno, wsNo) values (?, ?)", {"101", "08"});
    }
    // With platform the databases go to APPFOLDER/redu/test1, with item to APPFOLDER/DAVU/test2;
    // mkpath makes both levels.
    const QString folder = app + (platformLayout ? "/redu/test1" : "/DAVU/test2");
    QDir().mkpath(folder);
    const Layout layout = platformLayout ? Layout::Platform : Layout::Item;
    common::schema::createDatabase(folder + "/question.mdb", Database::Question, layout, password);
    // Filedata.dat belongs to the item layout alone.
    if (!platformLayout)
      common::schema::createDatabase(folder + "/Filedata.dat", Database::FileData, layout, password);
    Connection db = Connection::openFile(folder + "/question.mdb", password);
    fillCandidates(db, platformLayout);
  } catch (const platform::RunError& e) {
    std::fprintf(stderr, "voziviz-demo-data: %s\n", e.description().toUtf8().constData());
    return 1;
  }
  std::fprintf(stderr, "demo data written to %s\n", app.toUtf8().constData());
  return 0;
}
