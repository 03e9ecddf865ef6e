#include "platform/current_error.h"
#include "platform/exit.h"
#include "platform/identity/disks.h"
#include "tests/support/qstring_print.h"
#include "tests/support/scripted_ui.h"
#include "tool/codes/cmd5.h"
#include "tool/codes/mod_get_hard_disk_info.h"
#include "tool/codes/mod_get_mac.h"
#include "tool/codes/workstation_fingerprint.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <new>

using platform::identity::DiskIdentity;
using platform::identity::DiskRead;

namespace {

TEST(ModGetMac, FormatMacAddress) {
  struct Case {
    std::array<uint8_t, 8> bytes;
    const char* text;
  };
  const Case cases[] = {
      {{0x0A, 0x1B, 0x00, 0xFF, 0x5C, 0x3D, 0x77, 0x88}, "0A-1B-00-FF-5C-3D"},
      {{}, "00-00-00-00-00-00"},  // an adapter without an address still gives six groups
      {{0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0, 0}, "FE-DC-BA-98-76-54"},
  };
  for (const auto& c : cases) EXPECT_EQ(ModGetMac::FormatMacAddress(c.bytes), QString::fromLatin1(c.text));
}

// Answers every drive with one identity, and counts how often it was asked.
class FakeDisk final : public platform::identity::DiskSource {
public:
  FakeDisk() { platform::identity::setDiskSource(this); }
  ~FakeDisk() override { platform::identity::setDiskSource(nullptr); }
  DiskRead read(unsigned drive, DiskIdentity& out) override {
    ++reads;
    lastDrive = drive;
    if (throwBadAlloc) throw std::bad_alloc();
    out = identity;
    return result;
  }
  DiskRead result = DiskRead::Read;
  DiskIdentity identity;
  bool throwBadAlloc = false;
  int reads = 0;
  unsigned lastDrive = 99;
};

// An IDENTIFY record with the serial and model fields as the drive stores them.
QByteArray identifyRecord(const QByteArray& serialField, const QByteArray& modelField) {
  QByteArray r(256, '\0');
  r.replace(20, 20, serialField);
  r.replace(46, 8, "0.1 0   ");
  r.replace(54, 40, modelField);
  return r;
}

// A text field in reading order, padded with spaces as drives do, with the bytes of every word
// swapped as the drive stores them.
QByteArray field(const QByteArray& text, int length) {
  QByteArray f = text.leftJustified(length, ' ');
  for (qsizetype i = 0; i + 1 < f.size(); i += 2) std::swap(f[i], f[i + 1]);
  return f;
}

TEST(GetHardDiskInfo, TextsOfTheIdentifyRecord) {
  struct Case {
    QByteArray serial;
    QByteArray model;
    int kind;
    const char* text;
  };
  const QByteArray model = field("  MODEL X", 40);
  const Case cases[] = {
      {QByteArray("2143").leftJustified(20, ' '), model, 2, "1234"},                          // swapped back
      {field("      SN-77", 20), model, 2, "SN-77"},                                          // leading spaces trimmed
      {field(QByteArray("AB \0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), 20), model, 2, "AB "},  // trim before the NULs go
      {field("A\xFF"
             "B\xD6\xD0"
             "C",
             20),
       model, 2, "ABC"},  // 0xFF and double-byte dropped
      {field("S1", 20), model, 1, "MODEL X"},
      {field("S1", 20), model, 3, "MODEL X,S1"},
      {field("S1", 20), model, 0, "MODEL X,S1"},
      {field("", 20), field("", 40), 3, ","},
  };
  FakeDisk disk;
  for (const auto& c : cases) {
    disk.identity = {identifyRecord(c.serial, c.model), "kernel model", "kernel serial"};
    EXPECT_EQ(modGetHardDiskInfo::GetHardDiskInfo(0, c.kind), QString::fromLatin1(c.text)) << c.text;
  }
}

TEST(GetHardDiskInfo, KernelTextsAndUnreadableDrives) {
  FakeDisk disk;
  disk.identity = {{}, "  DISK MODEL 1    ", "    SN-ATA-1"};
  EXPECT_EQ(modGetHardDiskInfo::GetHardDiskInfo(1, 3), "DISK MODEL 1,SN-ATA-1");
  EXPECT_EQ(disk.lastDrive, 1u);

  // Nothing of an earlier read survives into the next one.
  disk.identity = {};
  EXPECT_EQ(modGetHardDiskInfo::GetHardDiskInfo(0, 3), ",");
  for (DiskRead r : {DiskRead::NoAnswer, DiskRead::NoDevice}) {
    disk.result = r;
    disk.identity = {identifyRecord("2143", ""), "m", "s"};
    EXPECT_EQ(modGetHardDiskInfo::GetHardDiskInfo(0, 2), "");
  }
  const int asked = disk.reads;
  disk.result = DiskRead::Read;
  EXPECT_EQ(modGetHardDiskInfo::GetHardDiskInfo(4, 2), "");  // above drive 3: never asked
  EXPECT_EQ(modGetHardDiskInfo::GetHardDiskInfo(255, 2), "");
  EXPECT_EQ(disk.reads, asked);
}

TEST(GetHardDiskInfo, RunTimeErrorShowsTheMessageAndEndsTheProgram) {
  FakeDisk disk;
  struct Case {
    int drive;
    bool badAlloc;
  };
  const Case cases[] = {{256, false}, {-1, false}, {0, true}};
  for (const auto& c : cases) {
    testsupport::ScriptedUi ui;
    platform::ProgramEndTrap trap;
    disk.throwBadAlloc = c.badAlloc;
    EXPECT_THROW(modGetHardDiskInfo::GetHardDiskInfo(c.drive, 2), platform::ProgramEnded) << c.drive;
    EXPECT_EQ(trap.count(), 1);
    ASSERT_EQ(ui.boxes().size(), 1);
    EXPECT_EQ(ui.boxes()[0].text, QString::fromUtf8("获取本机特征信息出错，请重新运行客户端!"));
    EXPECT_EQ(ui.boxes()[0].title, "");
    EXPECT_EQ(ui.boxes()[0].buttons, platform::MsgButtons::OkOnly);
  }
}

TEST(WorkstationFingerprint, MacTextFollowedByTheSerialOfDriveZero) {
  FakeDisk disk;
  QString mac;
  platform::step([&] { mac = ModGetMac::GetMacAddress(); });
  disk.result = DiskRead::NoAnswer;
  EXPECT_EQ(codes::WorkstationFingerprint(), CMD5().MD5_8(mac));
  disk.result = DiskRead::Read;
  disk.identity = {{}, "model", " SN-1 "};
  EXPECT_EQ(codes::WorkstationFingerprint(), CMD5().MD5_8(mac + "SN-1"));
  EXPECT_EQ(disk.lastDrive, 0u);
}

// The adapter list of a real kernel, in a private network namespace of its own: this test
// program runs itself again under `unshare -n`, where NetnsInside does the work.
const char* const kInsideEnv = "EW_PRIVATE_NETNS";

QString findIp() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"})
    if (QFile::exists(QString::fromLatin1(p))) return QString::fromLatin1(p);
  return QStandardPaths::findExecutable("ip");
}

bool run(const QString& ip, const QString& args) {
  QProcess p;
  p.start(ip, args.split(u' '));
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(NetnsInside, AdaptersOfAPrivateNamespace) {
  if (!qEnvironmentVariableIsSet(kInsideEnv)) GTEST_SKIP() << "runs inside the namespace only";
  const QString ip = findIp();
  // Only the loopback interface, down: it is the first adapter, and there is no local address.
  EXPECT_EQ(ModGetMac::GetMacAddress(), "00-00-00-00-00-00");
  EXPECT_EQ(ModGetMac::GetLocalIP(), "");
  ASSERT_TRUE(run(ip, "link set lo up"));
  EXPECT_EQ(ModGetMac::GetLocalIP(), "127.0.0.1");

  // A dummy interface (ifb where the kernel has no dummy driver) takes the first place.
  if (!run(ip, "link add ew0 address 02:11:22:33:44:55 type dummy") &&
      !run(ip, "link add ew0 address 02:11:22:33:44:55 type ifb"))
    GTEST_SKIP() << "no dummy or ifb interfaces in this kernel";
  EXPECT_EQ(ModGetMac::GetMacAddress(), "02-11-22-33-44-55");
  EXPECT_EQ(ModGetMac::GetLocalIP(), "127.0.0.1");  // ew0 is still down
  ASSERT_TRUE(run(ip, "link set ew0 up"));
  ASSERT_TRUE(run(ip, "addr add 10.77.0.5/24 dev ew0"));
  EXPECT_EQ(ModGetMac::GetLocalIP(), "10.77.0.5");

  FakeDisk disk;
  disk.result = DiskRead::NoDevice;
  EXPECT_EQ(codes::WorkstationFingerprint(), CMD5().MD5_8("02-11-22-33-44-55"));
}

TEST(ModGetMac, FirstAdapterInAPrivateNetworkNamespace) {
  if (qEnvironmentVariableIsSet(kInsideEnv)) GTEST_SKIP();
  const QString unshare = QStandardPaths::findExecutable("unshare");
  if (unshare.isEmpty() || findIp().isEmpty()) GTEST_SKIP() << "unshare or ip missing";
  if (QProcess::execute(unshare, {"-n", "true"}) != 0) GTEST_SKIP() << "no private network namespace here";

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kInsideEnv, "1");
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(unshare, {"-n", QCoreApplication::applicationFilePath(), "--gtest_filter=NetnsInside.*"});
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString out = QString::fromLocal8Bit(p.readAll());
  if (out.contains("[  SKIPPED ]")) GTEST_SKIP() << out.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
}

}  // namespace
