// The first physical disk's serial number, from sysfs and the udev database.
#pragma once

#include <string>

namespace zv {

// Empty when no disk or no serial can be read. The roots are parameters so tests can lay out a tree.
std::string ReadFirstDiskSerial(const std::string &sys_block = "/sys/block",
                                const std::string &udev_data = "/run/udev/data");

}  // namespace zv
