/*
 * Takes the adapter list anew on each call and turns its first entry's address, or the local IPv4
 * address, into text.
 */
#include "tool/codes/mod_get_mac.h"

#include "platform/current_error.h"
#include "platform/identity/adapters.h"

namespace ModGetMac {

QString FormatMacAddress(const std::array<uint8_t, 8>& address) {
  QStringList groups;
  // Padding keeps a byte such as 0x0A at two digits, so the text has 17 characters.
  for (size_t i = 0; i < 6; ++i) groups.append(QStringLiteral("%1").arg(address[i], 2, 16, QChar(u'0')).toUpper());
  return groups.join(u'-');
}

QString GetMacAddress() {
  const auto list = platform::identity::adapters();
  // Checked first because front() on an empty list is undefined.
  if (list.empty()) {
    platform::raiseSubscriptOutOfRange(QStringLiteral("ModGetMac.GetMacAddress"));
  }
  // Whatever its kind and declared length: the whole 8-byte field, zero-filled.
  return FormatMacAddress(list.front().address);
}

QString GetLocalIP() { return platform::identity::localIPv4(platform::identity::adapters()); }

}  // namespace ModGetMac
