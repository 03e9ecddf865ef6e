#include "platform/identity/disks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::identity {
namespace {

// The last text field ends at byte 94 (54 + 40), so the swap in ataIdentify stays inside the
// record.
constexpr qsizetype kRecordBytes = 256;
// Offsets and lengths of the text fields of an IDENTIFY record: serial, firmware, model.
constexpr struct { qsizetype offset, length; } kTextFields[] = {{20, 20}, {46, 8}, {54, 40}};

bool excludedByName(const QString& name) {
  static const char* const prefixes[] = {"loop", "ram", "zram", "dm-", "md", "nbd", "sr", "fd", "zd"};
  return std::any_of(std::begin(prefixes), std::end(prefixes),
                     [&](const char* p) { return name.startsWith(QLatin1String(p)); });
}

QByteArray readSmall(const QString& path, qint64 limit = 4096) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.read(limit);
}

// One text attribute: the content without its final newline.
QByteArray attributeText(const QByteArray& raw) {
  // One newline goes and padding stays: "AB  \n" becomes "AB  ".
  QByteArray v = raw;
  if (v.endsWith('\n')) v.chop(1);
  return v;
}

// SCSI unit serial number page: 4 header bytes, then the serial.
QByteArray vpdSerial(const QByteArray& page) {
  // Byte 1 is the page code; bytes 2 and 3 are the length, high byte first, so hex 00 14 means 20.
  // mid clips a length that runs past the data.
  if (page.size() < 4 || static_cast<uint8_t>(page[1]) != 0x80) return {};
  const int length = static_cast<uint8_t>(page[2]) << 8 | static_cast<uint8_t>(page[3]);
  return page.mid(4, length);
}

// Borrowed, not owned: the object must stay alive until another source or nullptr is installed.
DiskSource* installed = nullptr;

}  // namespace

SystemDisks::SystemDisks(QString sysRoot, QString devRoot, QString udevRoot)
    : sys_(std::move(sysRoot)), dev_(std::move(devRoot)), udev_(std::move(udevRoot)) {}

QByteArray SystemDisks::sysText(const QString& relative) const {
  return attributeText(readSmall(sys_ + QStringLiteral("/block/") + relative));
}

QStringList SystemDisks::wholeDisks() const {
  QStringList disks;
  const QString block = sys_ + QStringLiteral("/block");
  for (const QString& name : QDir(block).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    if (excludedByName(name)) continue;
    if (QFile::symLinkTarget(block + u'/' + name).contains(QLatin1String("/devices/virtual/"))) continue;
    if (sysText(name + QStringLiteral("/removable")) == "1") continue;
    if (sysText(name + QStringLiteral("/hidden")) == "1") continue;
    disks.append(name);
  }
  std::sort(disks.begin(), disks.end(),
            [](const QString& x, const QString& y) { return x.size() != y.size() ? x.size() < y.size() : x < y; });
  return disks;
}

QByteArray SystemDisks::ataIdentify(const QString& name, const QString& devNumber) const {
  unsigned major = 0, minor = 0;
  // "8:0" gives major 8 and minor 0. An empty or malformed number ends here, because without it
  // the opened node could not be checked.
  if (std::sscanf(devNumber.toLatin1().constData(), "%u:%u", &major, &minor) != 2) return {};
  const QString candidates[] = {dev_ + QStringLiteral("/block/") + devNumber, dev_ + u'/' + name};
  for (const QString& path : candidates) {
    // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO; the node's type
    // is known only after fstat.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // Only the very block device: never issue the request to whatever else sits at that name.
    const bool right = fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == makedev(major, minor);
    unsigned char id[512] = {};
    const bool ok = right && ioctl(fd, HDIO_GET_IDENTITY, id) == 0;
    ::close(fd);
    // A wrong node moves on to the next candidate. The right node refusing the request ends the
    // search, since the other path could only lead to the same device.
    if (!right) continue;
    if (!ok) return {};
    // Only the first half of the 512-byte buffer is kept. In the swap below, a model read as "WDC
    // " is stored as "DW C".
    QByteArray record(reinterpret_cast<const char*>(id), kRecordBytes);
    // The kernel hands the text fields over in reading order; put them back into the drive's.
    for (const auto& f : kTextFields)
      for (qsizetype i = f.offset; i + 1 < f.offset + f.length; i += 2) std::swap(record[i], record[i + 1]);
    return record;
  }
  return {};
}

QByteArray SystemDisks::udevValue(const QString& devNumber, const QByteArray& key) const {
  const QByteArray data = readSmall(udev_ + QStringLiteral("/b") + devNumber, 1 << 16);
  // The "=" belongs to the prefix, so that looking up ID_SERIAL would not match an ID_SERIAL_SHORT
  // line.
  const QByteArray prefix = "E:" + key + "=";
  for (const QByteArray& line : data.split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size());
  return {};
}

DiskRead SystemDisks::read(unsigned drive, DiskIdentity& out) {
  out = {};
  const QStringList disks = wholeDisks();
  if (drive >= static_cast<unsigned>(disks.size())) return DiskRead::NoDevice;
  const QString& name = disks[static_cast<qsizetype>(drive)];
  const QString devNumber = QString::fromLatin1(sysText(name + QStringLiteral("/dev")));

  out.identify = ataIdentify(name, devNumber);
  if (!out.identify.isEmpty()) return DiskRead::Read;

  for (const char* rel : {"/serial", "/device/serial"}) {
    out.serial = sysText(name + QLatin1String(rel));
    if (!out.serial.isEmpty()) break;
  }
  if (out.serial.isEmpty())
    out.serial = vpdSerial(readSmall(sys_ + QStringLiteral("/block/") + name + QStringLiteral("/device/vpd_pg80")));
  if (out.serial.isEmpty() && !devNumber.isEmpty()) out.serial = udevValue(devNumber, "ID_SERIAL_SHORT");
  for (const char* rel : {"/device/model", "/device/name"}) {
    out.model = sysText(name + QLatin1String(rel));
    if (!out.model.isEmpty()) break;
  }
  return out.serial.isEmpty() && out.model.isEmpty() ? DiskRead::NoAnswer : DiskRead::Read;
}

DiskSource& diskSource() {
  static SystemDisks system;
  return installed ? *installed : system;
}

void setDiskSource(DiskSource* source) { installed = source; }

}  // namespace platform::identity
