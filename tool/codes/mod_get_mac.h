#pragma once
// The workstation's first network adapter (platform/identity/adapters.h gives the order).
#include <QString>
#include <array>
#include <cstdint>

namespace ModGetMac {

// The MAC text of the first adapter, "0A-1B-00-FF-5C-3D". Raises error 9 when there is no
// adapter at all.
QString GetMacAddress();

// The local IPv4 address as dotted text; "" when no adapter is up with one.
QString GetLocalIP();

// Six groups of two upper-case digits from the first six bytes of an 8-byte address field.
QString FormatMacAddress(const std::array<uint8_t, 8>& address);

}  // namespace ModGetMac
