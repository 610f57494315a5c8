// What identifies this machine to the chat and room servers.
#pragma once

#include <string>

namespace zv {

// Six upper-case hexadecimal pairs joined by "-" of the primary network adapter; empty when none.
std::string GetAdapterAddress();
// The first physical disk's serial number, at most 20 characters, blanks kept; empty when unreadable.
std::string GetDiskSerial();

}  // namespace zv
