/*
 * Checks the order of network adapters, the choice of the local address, and which disks are
 * numbered and what is read from them. The adapter tests work on lists built in memory. The disk
 * tests run on a fixture that writes a small tree of attribute files and links into a temporary
 * folder and passes its three roots to SystemDisks, so the real hardware plays no part. Drive
 * numbers in the read test are positions in the list that the wholeDisks test pins, so a disk
 * added to the fixture can shift both.
 */
#include "platform/identity/adapters.h"
#include "platform/identity/disks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace platform::identity;

namespace {

// Leaves up and ipv4 at their defaults; a test that depends on them sets them itself.
Adapter adapter(const char* name, unsigned index, unsigned length, bool physical, bool loopback = false) {
  Adapter a;
  a.name = QString::fromLatin1(name);
  a.index = index;
  a.addressLength = length;
  a.physical = physical;
  a.loopback = loopback;
  return a;
}

QStringList names(const std::vector<Adapter>& list) {
  QStringList out;
  for (const auto& a : list) out << a.name;
  return out;
}

TEST(Adapters, IdentifyingAdapterFirstLoopbackLast) {
  // Physical adapters come first, then others with a hardware address, then those without one,
  // then the loopback; the index decides within a group. So ifb0 (2) precedes br0 (5) against the
  // alphabet, and lo comes last despite index 1 and a six-byte address.
  std::vector<Adapter> list = {
      adapter("lo", 1, 6, false, true), adapter("ifb0", 2, 6, false), adapter("tun0", 3, 0, false),
      adapter("eth1", 7, 6, true),      adapter("br0", 5, 6, false),  adapter("eth0", 4, 6, true),
  };
  orderAdapters(list);
  EXPECT_EQ(names(list), QStringList({"eth0", "eth1", "ifb0", "br0", "tun0", "lo"}));

  // A loopback on its own is kept, not dropped.
  std::vector<Adapter> onlyLoopback = {adapter("lo", 1, 6, false, true)};
  orderAdapters(onlyLoopback);
  EXPECT_EQ(names(onlyLoopback), QStringList({"lo"}));
}

TEST(Adapters, LocalAddressIsTheFirstUpAdapterWithOne) {
  // Index and flags are the same for each adapter here, even lo, so only list position, up and
  // ipv4 can decide the result.
  auto with = [](const char* name, bool up, QStringList ipv4) {
    Adapter a = adapter(name, 0, 6, true);
    a.up = up;
    a.ipv4 = std::move(ipv4);
    return a;
  };
  struct Case {
    std::vector<Adapter> list;
    const char* ip;
  };
  const Case cases[] = {
      {{with("eth0", true, {"10.0.0.2", "10.0.0.3"}), with("lo", true, {"127.0.0.1"})}, "10.0.0.2"},
      {{with("eth0", false, {"10.0.0.2"}), with("eth1", true, {"192.168.1.9"})}, "192.168.1.9"},
      {{with("eth0", true, {}), with("lo", true, {"127.0.0.1"})}, "127.0.0.1"},
      {{with("eth0", false, {"10.0.0.2"}), with("lo", false, {"127.0.0.1"})}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(localIPv4(c.list), QString::fromLatin1(c.ip));
}

// A /sys, /dev and udev tree of a machine with several kinds of disk.
class DiskTree : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("dev");
    QDir(dir.path()).mkpath("udev");
    QDir(dir.path()).mkpath("sys/block");
    disk("loop0", "virtual/block/loop0", {{"dev", "7:0\n"}, {"serial", "nope\n"}});
    disk("zram0", "virtual/block/zram0", {{"dev", "252:0\n"}});
    disk("sr0", "pci/sr0", {{"dev", "11:0\n"}, {"device/model", "OPTICAL\n"}});
    disk("sdb", "pci/usb/sdb", {{"dev", "8:16\n"}, {"removable", "1\n"}, {"device/model", "STICK\n"}});
    // The explicit length 4 keeps the zero bytes, which would otherwise end the string at once.
    // The serial expected later is the text after these four bytes, leading spaces included.
    disk("sda", "pci/ata1/sda",
         {{"dev", "8:0\n"},
          {"removable", "0\n"},
          {"device/model", "DISK MODEL 1    \n"},
          {"device/vpd_pg80", QByteArray("\x00\x80\x00\x0C", 4) + "    SN-ATA-1"}});
    disk("vda", "pci/virtio1/vda", {{"dev", "254:0\n"}, {"serial", "VIRT-SERIAL\n"}});
    disk("vdb", "pci/virtio2/vdb", {{"dev", "254:16\n"}});
    disk("sdaa", "pci/sas/sdaa", {{"dev", "65:160\n"}});
    // The file is named after the disk's dev number, 65:160. sdaa has no serial attribute, so its
    // serial comes from here, while its model stays empty in spite of ID_MODEL.
    write("udev/b65:160", "S:disk/by-id/x\nE:ID_MODEL=X\nE:ID_SERIAL_SHORT=UDEV-SERIAL\n");
    disk("nvme0n1", "pci/nvme/nvme0/nvme0n1",
         {{"dev", "259:0\n"}, {"device/serial", "NV-SERIAL-0         \n"}, {"device/model", "NVME MODEL\n"}});
    disk("nvme0c0n1", "pci/nvme/nvme0/nvme0c0n1", {{"dev", "259:1\n"}, {"hidden", "1\n"}});
    disk("mmcblk0", "pci/mmc/mmcblk0",
         {{"dev", "179:0\n"}, {"device/serial", "0x1234abcd\n"}, {"device/name", "SD32G\n"}});
    // An ordinary file under a disk's name: reading vda must still give the serial attribute and
    // leave identify empty.
    write("dev/vda", "not a block device");
  }

  void write(const QString& relative, const QByteArray& content) {
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed ASSERT returns from this helper only; SetUp goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  }

  void disk(const QString& name, const QString& device, std::vector<std::pair<QString, QByteArray>> attrs) {
    const QString target = "sys/devices/" + device;
    QDir(dir.path()).mkpath(target);
    // The link target is relative to sys/block, so it resolves to sys/devices inside the temporary
    // folder.
    ASSERT_TRUE(QFile::link("../devices/" + device, dir.filePath("sys/block/" + name)));
    for (const auto& [attr, value] : attrs) write(target + "/" + attr, value);
  }

  SystemDisks disks() { return SystemDisks(dir.filePath("sys"), dir.filePath("dev"), dir.filePath("udev")); }

  QTemporaryDir dir;
};

TEST_F(DiskTree, DriveNumbersCountWholeFixedDisksInNameOrder) {
  // Shorter names sort first, then by letter: sdaa follows vdb, and mmcblk0 follows sdaa. Left out
  // are the disks under virtual, the optical drive sr0, the removable sdb and the hidden
  // nvme0c0n1.
  EXPECT_EQ(disks().wholeDisks(), QStringList({"sda", "vda", "vdb", "sdaa", "mmcblk0", "nvme0n1"}));
}

TEST_F(DiskTree, SerialAndModelAsTheKernelReportsThem) {
  struct Case {
    unsigned drive;
    DiskRead result;
    const char* model;
    QByteArray serial;
  };
  // Only the line end is cut from a value; padding stays. Drive 2 (vdb) exists but offers no
  // serial or model, while 6 is one past the last disk. The model of drive 4 comes from
  // device/name.
  const Case cases[] = {
      {0, DiskRead::Read, "DISK MODEL 1    ", "    SN-ATA-1"},
      {1, DiskRead::Read, "", "VIRT-SERIAL"},
      {2, DiskRead::NoAnswer, "", ""},
      {3, DiskRead::Read, "", "UDEV-SERIAL"},
      {4, DiskRead::Read, "SD32G", "0x1234abcd"},
      {5, DiskRead::Read, "NVME MODEL", "NV-SERIAL-0         "},
      {6, DiskRead::NoDevice, "", ""},
  };
  auto source = disks();
  for (const auto& c : cases) {
    DiskIdentity id;
    // Stale content shows that read clears the result even when it finds nothing.
    id.serial = "left over";
    EXPECT_EQ(source.read(c.drive, id), c.result) << c.drive;
    EXPECT_TRUE(id.identify.isEmpty()) << c.drive;
    EXPECT_EQ(id.model, QByteArray(c.model)) << c.drive;
    EXPECT_EQ(id.serial, c.serial) << c.drive;
  }
}

}  // namespace
