/*
 * Hashes the MAC text and the serial of drive 0 into eight hexadecimal digits; the order of the
 * two parts affects the result.
 */
#include "tool/codes/workstation_fingerprint.h"

#include "platform/current_error.h"
#include "tool/codes/cmd5.h"
#include "tool/codes/mod_get_hard_disk_info.h"
#include "tool/codes/mod_get_mac.h"

namespace codes {

QString WorkstationFingerprint() {
  QString mac;
  platform::step([&] { mac = ModGetMac::GetMacAddress(); });
  const QString serial = modGetHardDiskInfo::GetHardDiskInfo(0, 2);
  return CMD5().MD5_8(mac + serial);
}

}  // namespace codes
