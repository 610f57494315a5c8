/*
 * Lists the entries under the sysfs block root, sorts them by name and stops at the first one that
 * passes IsPhysicalDisk. Its serial comes from device/serial, or else from the udev database
 * record named by the disk's major:minor numbers. Only that first physical disk is consulted.
 */
#include "platform/DiskId.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace zv {
namespace {

namespace fs = std::filesystem;

bool IsPhysicalDisk(const std::string &name, const fs::path &dir) {
    // A name starting with any of these prefixes is rejected before the filesystem is touched.
    // Otherwise the name counts only when a device entry exists: "sda" with sda/device passes,
    // while "loop0" never does.
    static const char *const kVirtual[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
    for (const char *prefix : kVirtual)
        if (name.rfind(prefix, 0) == 0) return false;
    std::error_code ec;
    return fs::exists(dir / "device", ec);
}

std::string FirstLine(const fs::path &p) {
    std::ifstream in(p);
    std::string line;
    if (!std::getline(in, line)) return {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string FromUdev(const fs::path &dev_file, const std::string &udev_data) {
    std::string majmin = FirstLine(dev_file);
    if (majmin.empty()) return {};
    // The udev record is named "b" plus the dev file's major:minor text, so "8:0" reads b8:0.
    std::ifstream in(fs::path(udev_data) / ("b" + majmin));
    std::string line;
    std::string serial;
    while (std::getline(in, line)) {
        // ID_SERIAL_SHORT returns at once. The first ID_SERIAL is kept only for when no short form
        // appears; 18 and 12 are the prefix lengths.
        if (line.rfind("E:ID_SERIAL_SHORT=", 0) == 0) return line.substr(18);
        if (line.rfind("E:ID_SERIAL=", 0) == 0 && serial.empty()) serial = line.substr(12);
    }
    return serial;
}

}  // namespace

std::string ReadFirstDiskSerial(const std::string &sys_block, const std::string &udev_data) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(sys_block, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto &name : names) {
        fs::path dir = fs::path(sys_block) / name;
        if (!IsPhysicalDisk(name, dir)) continue;
        // the first disk decides; one without a readable serial gives nothing
        std::string serial = FirstLine(dir / "device" / "serial");
        if (serial.empty()) serial = FromUdev(dir / "dev", udev_data);
        return serial;
    }
    return {};
}

}  // namespace zv
