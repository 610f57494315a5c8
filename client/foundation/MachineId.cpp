/*
 * Builds two machine-identifying strings: the primary adapter's MAC as six hyphen-joined
 * upper-case hex pairs, and the first disk's serial cut to 20 characters.
 */
#include "client/foundation/MachineId.h"

#include <cstdio>

#include "platform/DiskId.h"
#include "platform/NetIf.h"

namespace zv {

std::string GetAdapterAddress() {
    auto mac = PrimaryMac();
    if (!mac) return {};
    // Seventeen characters of "XX-XX-XX-XX-XX-XX" plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", (*mac)[0], (*mac)[1], (*mac)[2],
                  (*mac)[3], (*mac)[4], (*mac)[5]);
    return text;
}

std::string GetDiskSerial() { return ReadFirstDiskSerial().substr(0, 20); }

}  // namespace zv
