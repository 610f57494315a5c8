/*
 * Lists the machine's link-layer interfaces and picks one hardware address to identify it.
 * ListInterfaces walks getifaddrs for AF_PACKET entries with six-byte addresses and marks those
 * named as carrying the default route in /proc/net/route. ChoosePrimaryMac ranks them, and
 * AdapterIdFromMac packs the last four bytes into an integer.
 */
#include "platform/NetIf.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zv {
namespace {

// A row whose destination column is 00000000 is a default route; an interface with several such
// rows appears more than once, which the later find tolerates.
std::vector<std::string> DefaultRouteInterfaces() {
    std::vector<std::string> names;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest;
        if (fields >> iface >> dest && dest == "00000000") names.push_back(iface);
    }
    return names;
}

bool IsZero(const MacAddress &mac) {
    return std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

std::vector<NetInterface> ListInterfaces() {
    std::vector<NetInterface> out;
    ifaddrs *list = nullptr;
    // On failure the list is empty, so AdapterId yields 0.
    if (getifaddrs(&list) != 0) return out;
    const auto routes = DefaultRouteInterfaces();
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || !it->ifa_name) continue;
        const auto *ll = reinterpret_cast<const sockaddr_ll *>(it->ifa_addr);
        if (ll->sll_halen != 6) continue;
        NetInterface nif;
        nif.name = it->ifa_name;
        std::copy(ll->sll_addr, ll->sll_addr + 6, nif.mac.begin());
        nif.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        nif.up = (it->ifa_flags & IFF_UP) != 0;
        nif.default_route = std::find(routes.begin(), routes.end(), nif.name) != routes.end();
        out.push_back(std::move(nif));
    }
    freeifaddrs(list);
    return out;
}

std::optional<MacAddress> ChoosePrimaryMac(const std::vector<NetInterface> &interfaces) {
    const NetInterface *best = nullptr;
    // Rank 2 for the default route, 1 for up, 0 otherwise; only a strictly higher rank replaces,
    // so ties keep the earliest interface in the list.
    auto rank = [](const NetInterface &n) { return n.default_route ? 2 : n.up ? 1 : 0; };
    for (const auto &n : interfaces) {
        if (n.loopback || IsZero(n.mac)) continue;
        if (!best || rank(n) > rank(*best)) best = &n;
    }
    if (!best) return std::nullopt;
    return best->mac;
}

std::optional<MacAddress> PrimaryMac() { return ChoosePrimaryMac(ListInterfaces()); }

// Example: 00:1a:2b:3c:4d:5e gives 0x2b3c4d5e.
uint32_t AdapterIdFromMac(const MacAddress &mac) {
    return (uint32_t(mac[2]) << 24) | (uint32_t(mac[3]) << 16) | (uint32_t(mac[4]) << 8) | mac[5];
}

uint32_t AdapterId() {
    const auto mac = PrimaryMac();
    return mac ? AdapterIdFromMac(*mac) : 0;
}

}  // namespace zv
