// Network adapters of this machine: the hardware address that identifies it to the servers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv {

using MacAddress = std::array<uint8_t, 6>;

struct NetInterface {
    std::string name;
    MacAddress mac{};
    bool loopback = false;
    bool up = false;
    bool default_route = false;  // carries the IPv4 default route
};

// Every interface with a hardware address (from getifaddrs and /proc/net/route).
std::vector<NetInterface> ListInterfaces();

// The primary adapter: the one with the default route, else the first one up, else any; loopback
// and all-zero addresses never count.
std::optional<MacAddress> ChoosePrimaryMac(const std::vector<NetInterface> &interfaces);
std::optional<MacAddress> PrimaryMac();

// The last four bytes of the primary MAC read big-endian; 0 when there is none.
uint32_t AdapterId();
uint32_t AdapterIdFromMac(const MacAddress &mac);

}  // namespace zv
