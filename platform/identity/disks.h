#pragma once
// The identity (model, serial number) of the workstation's physical disks, read only: a disk is
// never opened for writing and no command that changes its state is sent.
//
// Drive numbers: drive 0 is the first whole disk, drive 1 the next, ... Whole disks are the
// entries of /sys/block except virtual devices (loop, ram, zram, device-mapper, md, nbd), optical
// and floppy drives, removable media and hidden multipath members, in natural name order
// (shorter names first, then by name: sda, sdb, ..., sdz, sdaa; nvme0n1 before nvme10n1). A
// plugged-in stick therefore never changes drive 0.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform::identity {

struct DiskIdentity {
  // The first 256 bytes of the ATA IDENTIFY data with the text fields in the drive's own byte
  // order (the two bytes of every word swapped), when the kernel offers the record; else empty.
  QByteArray identify;
  // Otherwise the model and serial number as the kernel reports them (sysfs, udev).
  QByteArray model;
  QByteArray serial;
};

enum class DiskRead { NoDevice = -1, NoAnswer = 0, Read = 1 };

class DiskSource {
public:
  virtual ~DiskSource() = default;
  virtual DiskRead read(unsigned drive, DiskIdentity& out) = 0;
};

// The disks of this machine, under the given roots (tests point them at a fixture tree).
class SystemDisks final : public DiskSource {
public:
  explicit SystemDisks(QString sysRoot = QStringLiteral("/sys"), QString devRoot = QStringLiteral("/dev"),
                       QString udevRoot = QStringLiteral("/run/udev/data"));
  QStringList wholeDisks() const;  // block device names in drive order
  DiskRead read(unsigned drive, DiskIdentity& out) override;

private:
  QByteArray ataIdentify(const QString& name, const QString& devNumber) const;
  QByteArray sysText(const QString& relative) const;
  QByteArray udevValue(const QString& devNumber, const QByteArray& key) const;

  QString sys_, dev_, udev_;
};

// The source the system reads; tests install their own (nullptr restores the system's).
DiskSource& diskSource();
void setDiskSource(DiskSource* source);

}  // namespace platform::identity
