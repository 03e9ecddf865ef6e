#include "tests/tool/handin/report_fixture.h"

#include "common/settings.h"
#include "platform/clock.h"

#include <QDir>
#include <QFileInfo>

namespace handintest {
namespace {
const QString kPassword = QStringLiteral("3141592");
}

ReportApp::ReportApp(common::schema::Layout layout, const QByteArray& clientIni) {
  common::Settings::setValue(QStringLiteral("DatabasePassword"), kPassword);
  write(QStringLiteral("client.ini"), clientIni);
  QStringList dbs{unpackedDb()};
  if (layout == common::schema::Layout::Platform) dbs << liveDb();
  for (const QString& db : dbs) {
    QDir().mkpath(QFileInfo(db).absolutePath());
    common::schema::createDatabase(db, common::schema::Database::Question, layout, kPassword, 1000);
  }
}

void ReportApp::add(const QString& db, const Rows& rows) const {
  platform::db::Connection c = platform::db::Connection::openFile(db, kPassword);
  const QString sql = QStringLiteral("insert into %1 (%2) values (%3)")
                          .arg(rows.table, rows.columns.join(", "),
                               QStringList(rows.columns.size(), QStringLiteral("?")).join(", "));
  for (const auto& values : rows.values) c.execute(sql, platform::db::Params(values.begin(), values.end()));
}

void ReportApp::execute(const QString& db, const QString& sql) const {
  platform::db::Connection::openFile(db, kPassword).execute(sql);
}

platform::db::Recordset ReportApp::query(const QString& db, const QString& sql,
                                         const platform::db::Params& params) const {
  return platform::db::Connection::openFile(db, kPassword).query(sql, params);
}

FixedWorkstation::FixedWorkstation() {
  platform::identity::Adapter a;
  a.name = QStringLiteral("eth0");
  a.index = 2;
  a.address = {0x0A, 0x1B, 0x00, 0xFF, 0x5C, 0x3D, 0, 0};
  a.addressLength = 6;
  a.physical = true;
  a.up = true;
  a.ipv4 = {kIp};
  platform::identity::Adapter lo;
  lo.name = QStringLiteral("lo");
  lo.index = 1;
  lo.loopback = true;
  lo.up = true;
  lo.ipv4 = {QStringLiteral("127.0.0.1")};
  adapters_ = {lo, a};
  platform::identity::setAdapterList(&adapters_);
  platform::identity::setDiskSource(this);
  platform::setFixedNow(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3)));
}

FixedWorkstation::~FixedWorkstation() {
  platform::identity::setAdapterList(nullptr);
  platform::identity::setDiskSource(nullptr);
  platform::setFixedNow(std::nullopt);
}

platform::identity::DiskRead FixedWorkstation::read(unsigned drive, platform::identity::DiskIdentity& out) {
  if (drive != 0) return platform::identity::DiskRead::NoDevice;
  out = {{}, "MODEL X", kSerial.toLatin1()};
  return platform::identity::DiskRead::Read;
}

}  // namespace handintest
