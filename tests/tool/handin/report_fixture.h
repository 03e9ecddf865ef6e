#pragma once
// An application folder for the result reports: settings.ini with the database password,
// client.ini, the unpacked hand-in database tmp/question.mdb (and the live platform database),
// and a workstation with a fixed adapter, disk and clock.
#include "platform/identity/adapters.h"
#include "platform/identity/disks.h"
#include "tests/fixtures/fixtures.h"

#include <QString>

#include <vector>

namespace handintest {

using fixtures::Rows;
using platform::db::Value;

class ReportApp : public fixtures::App {
public:
  explicit ReportApp(fixtures::Layout layout, const QByteArray& clientIni = "[initInfo]\r\nproid=12\r\nunitno=U7\r\n");

  QString unpackedDb() const { return path("tmp/question.mdb"); }
  QString liveDb() const { return questionDb(); }
  void execute(const QString& db, const QString& sql) const { open(db).execute(sql); }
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
