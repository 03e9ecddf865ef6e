/*
 * Takes one getifaddrs snapshot and builds the adapter list from it in two passes: link-layer
 * entries create the adapters, then IPv4 entries attach their addresses to the adapter of the same
 * name. The list is sorted before it is returned. localIPv4 takes the first match, so its result
 * depends on being given that sorted list.
 */
#include "platform/identity/adapters.h"

#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace platform::identity {
namespace {

int group(const Adapter& a) {
  // Loopback is tested first because Linux gives it a six-byte zero address, so the length test
  // below would not catch it.
  if (a.loopback) return 3;
  if (a.addressLength == 0) return 2;
  return a.physical ? 0 : 1;
}

// IPv4 labels such as "eth0:1" belong to the interface before the colon.
QString baseName(const char* label) {
  QString name = QString::fromLocal8Bit(label);
  const qsizetype colon = name.indexOf(u':');
  return colon < 0 ? name : name.left(colon);
}

// sysfs shows the interfaces of the namespace that mounted it; the index must match too.
bool backedByDevice(const QString& name, unsigned index) {
  const QString dir = QStringLiteral("/sys/class/net/") + name;
  if (!QFile::exists(dir + QStringLiteral("/device"))) return false;
  QFile f(dir + QStringLiteral("/ifindex"));
  // Text that does not parse becomes 0, which no interface has as its index, so the adapter then
  // counts as virtual.
  return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().toUInt() == index;
}

}  // namespace

void orderAdapters(std::vector<Adapter>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Adapter& x, const Adapter& y) {
    const int gx = group(x), gy = group(y);
    return gx != gy ? gx < gy : x.index < y.index;
  });
}

std::vector<Adapter> adapters() {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return {};
  std::vector<Adapter> list;
  for (ifaddrs* i = head; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || !i->ifa_name) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    Adapter a;
    a.name = QString::fromLocal8Bit(i->ifa_name);
    a.index = static_cast<unsigned>(ll->sll_ifindex);
    a.addressLength = ll->sll_halen;
    // The copy stops at 8 bytes while addressLength keeps the reported length: a 20-byte
    // InfiniBand address leaves 8 bytes here and a length of 20.
    std::copy_n(ll->sll_addr, std::min<size_t>(ll->sll_halen, a.address.size()), a.address.begin());
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    a.up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
    a.physical = backedByDevice(a.name, a.index);
    list.push_back(a);
  }
  // A separate pass lets an address find its adapter whatever the order of the entries; one whose
  // name has no link-layer entry is dropped.
  for (ifaddrs* i = head; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
    const QString name = baseName(i->ifa_name);
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    for (Adapter& a : list)
      if (a.name == name) a.ipv4.append(QString::fromLatin1(text));
  }
  freeifaddrs(head);
  orderAdapters(list);
  return list;
}

QString localIPv4(const std::vector<Adapter>& ordered) {
  for (const Adapter& a : ordered)
    if (a.up && !a.ipv4.isEmpty()) return a.ipv4.front();
  return {};
}

}  // namespace platform::identity
