/*
 * Sets up the fixed surroundings that report tests compare against. ReportApp turns off three
 * optional parts of the application folder, then adds client.ini and an unpacked question
 * database. FixedWorkstation replaces the process-wide adapter list, disk source and clock while
 * it lives and resets them when destroyed, so two must not overlap.
 */
#include "tests/tool/handin/report_fixture.h"

#include "platform/clock.h"

namespace handintest {
namespace {
fixtures::AppOptions optionsOf(fixtures::Layout layout) {
  fixtures::AppOptions o;
  o.layout = layout;
  o.fileData = o.project = o.templateDb = false;
  return o;
}
}  // namespace

ReportApp::ReportApp(fixtures::Layout layout, const QByteArray& clientIni) : fixtures::App(optionsOf(layout)) {
  write(QStringLiteral("client.ini"), clientIni);
  fixtures::makeDatabase(unpackedDb(), fixtures::Database::Question, layout);
}

FixedWorkstation::FixedWorkstation() {
  platform::identity::Adapter a;
  a.name = QStringLiteral("eth0");
  a.index = 2;
  a.address = {0x0A, 0x1B, 0x00, 0xFF, 0x5C, 0x3D, 0, 0};
  // Only the first six of the eight bytes belong to the address.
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
  // The loopback adapter stands first, so code that simply took the first entry would report
  // 127.0.0.1.
  adapters_ = {lo, a};
  platform::identity::setAdapterList(&adapters_);
  platform::identity::setDiskSource(this);
  platform::setFixedNow(QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3)));
}

FixedWorkstation::~FixedWorkstation() {
  // The list points into this object's own member, so it must be unset before that member goes
  // away.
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
