#include "tool/codes/mod_get_hard_disk_info.h"

#include "platform/current_error.h"
#include "platform/exit.h"
#include "platform/gbk.h"
#include "platform/identity/disks.h"
#include "platform/ui.h"

#include <array>
#include <utility>

namespace modGetHardDiskInfo {
namespace {

constexpr int kRecordBytes = 256;
// Byte positions in the ATA identify data, which counts in 16-bit words: the serial number starts
// at word 10, the firmware revision at word 23 and the model at word 27.
constexpr int kSerialOffset = 20, kSerialLength = 20;
constexpr int kFirmwareOffset = 46, kFirmwareLength = 8;
constexpr int kModelOffset = 54, kModelLength = 40;
constexpr unsigned kHighestDrive = 3;

// The record of the drive last read, and the texts the kernel reported when it had no record.
std::array<uint8_t, kRecordBytes> identifyRecord{};
bool haveRecord = false;
QByteArray kernelModel, kernelSerial;

// ATA strings hold the first character of each pair in the high byte of a word, so BADC in memory
// reads ABCD after the swap. A second swap would undo it, hence one call per record.
void SwapByteOrder(uint8_t* bytes, int count) {
  for (int i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

void FixIdentifyStrings(std::array<uint8_t, kRecordBytes>& record) {
  SwapByteOrder(record.data() + kModelOffset, kModelLength);
  SwapByteOrder(record.data() + kFirmwareOffset, kFirmwareLength);
  SwapByteOrder(record.data() + kSerialOffset, kSerialLength);
}

// 1 read, 0 the drive did not answer, -1 no device.
int ReadDriveIdentity(uint8_t drive) {
  // Cleared before anything can fail, so a drive that cannot be read never shows the data of the
  // one before.
  identifyRecord.fill(0);
  haveRecord = false;
  kernelModel.clear();
  kernelSerial.clear();
  if (drive > kHighestDrive) return -1;
  platform::identity::DiskIdentity id;
  const auto r = platform::identity::diskSource().read(drive, id);
  if (r != platform::identity::DiskRead::Read) return static_cast<int>(r);
  // A shorter record is not used at all; the separately reported texts take its place and are not
  // byte-swapped.
  if (id.identify.size() >= kRecordBytes) {
    std::copy_n(id.identify.constData(), kRecordBytes, reinterpret_cast<char*>(identifyRecord.data()));
    FixIdentifyStrings(identifyRecord);
    haveRecord = true;
  } else {
    kernelModel = id.model;
    kernelSerial = id.serial;
  }
  return 1;
}

// Strips U+0020 only, and only at the two ends; blanks inside a model name stay.
QString trimSpaces(const QString& s) {
  qsizetype from = 0, to = s.size();
  while (from < to && s[from] == u' ') ++from;
  while (to > from && s[to - 1] == u' ') --to;
  return s.mid(from, to - from);
}

// Only characters whose code page code lies between 1 and 254; undecodable bytes have none.
QString keepSingleByteCodes(const QString& s) {
  QString out;
  for (QChar ch : s) {
    if (ch == QChar::ReplacementCharacter) continue;
    const unsigned code = platform::gbk::codeOf(ch.unicode());
    if (code >= 1 && code <= 254) out += ch;
  }
  return out;
}

QString fieldText(int offset, int length) {
  return platform::gbk::decodeLossy(QByteArray(reinterpret_cast<const char*>(identifyRecord.data()) + offset, length));
}

QString infoText(int32_t drive, int32_t kind) {
  if (drive < 0 || drive > 255) {
    platform::raiseOverflow(QStringLiteral("modGetHardDiskInfo.GetHardDiskInfo"));
  }
  if (ReadDriveIdentity(static_cast<uint8_t>(drive)) != 1) return {};
  const QString serial =
      trimSpaces(haveRecord ? fieldText(kSerialOffset, kSerialLength) : platform::gbk::decodeLossy(kernelSerial));
  const QString model =
      trimSpaces(haveRecord ? fieldText(kModelOffset, kModelLength) : platform::gbk::decodeLossy(kernelModel));
  const QString text = kind == 1 ? model : kind == 2 ? serial : model + u',' + serial;
  return keepSingleByteCodes(text);
}

}  // namespace

QString GetHardDiskInfo(int32_t drive, int32_t kind) {
  try {
    return infoText(drive, kind);
  } catch (const platform::RunError&) {
  } catch (const std::exception&) {}
  platform::ui().msg(QStringLiteral("获取本机特征信息出错，请重新运行客户端!"));
  platform::endProgram(1);
}

}  // namespace modGetHardDiskInfo
