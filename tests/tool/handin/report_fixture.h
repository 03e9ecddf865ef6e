#pragma once
// An application folder for the result reports: settings.ini with the database password,
// client.ini, the unpacked hand-in database tmp/question.mdb (and the live platform database),
// and a workstation with a fixed adapter, disk and clock.
#include "common/db_schema.h"
#include "platform/db/database.h"
#include "platform/identity/adapters.h"
#include "platform/identity/disks.h"
#include "tests/support/temp_app.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace handintest {

using platform::db::Value;

struct Rows {
  QString table;
  QStringList columns;
  std::vector<std::vector<Value>> values;
};

class ReportApp : public testsupport::TempApp {
public:
  explicit ReportApp(common::schema::Layout layout, const QByteArray& clientIni = "[initInfo]\r\nproid=12\r\nunitno=U7\r\n");

  QString unpackedDb() const { return path("tmp/question.mdb"); }
  QString liveDb() const { return path("redu/test1/question.mdb"); }  // platform layout

  void add(const QString& db, const Rows& rows) const;
  void execute(const QString& db, const QString& sql) const;
  platform::db::Recordset query(const QString& db, const QString& sql, const platform::db::Params& params = {}) const;
};

// MAC 0A-1B-00-FF-5C-3D, IP 192.168.10.23, drive 0 with serial "SN-1", now 2024-03-01 09:05:03.
class FixedWorkstation : public platform::identity::DiskSource {
public:
  FixedWorkstation();
  ~FixedWorkstation() override;
  platform::identity::DiskRead read(unsigned drive, platform::identity::DiskIdentity& out) override;

  static inline const QString kMac = QStringLiteral("0A-1B-00-FF-5C-3D");
  static inline const QString kIp = QStringLiteral("192.168.10.23");
  static inline const QString kSerial = QStringLiteral("SN-1");

private:
  std::vector<platform::identity::Adapter> adapters_;
};

}  // namespace handintest
