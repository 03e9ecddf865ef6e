#pragma once
// The workstation's network adapters, listed the way the system expects its adapter list: the
// adapter that identifies the workstation comes first and the loopback interface last.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

namespace platform::identity {

struct Adapter {
  QString name;
  unsigned index = 0;                // interface index
  std::array<uint8_t, 8> address{};  // physical-address field; zeros past its length
  unsigned addressLength = 0;
  bool loopback = false;
  bool physical = false;  // backed by a device, not a virtual interface
  bool up = false;        // up and with carrier
  QStringList ipv4;       // dotted addresses, primary first
};

// Order: adapters with a hardware address backed by a device, then virtual ones with a
// hardware address (bridges, veth, ...), then those without one (tunnels), then loopback;
// interface-index order within each group. Linux numbers loopback 1, and a virtual interface's
// address is often made up at each boot; neither must become the workstation's identity.
void orderAdapters(std::vector<Adapter>& adapters);

// Every interface the kernel reports a link-layer entry for, ordered. Empty when none can be read.
std::vector<Adapter> adapters();

// Tests put a list of their own in place of the kernel's (nullptr restores it); adapters()
// returns it ordered.
void setAdapterList(const std::vector<Adapter>* list);

// The first IPv4 address of the first adapter, in that order, that is up and has one; "" if none.
QString localIPv4(const std::vector<Adapter>& ordered);

}  // namespace platform::identity
