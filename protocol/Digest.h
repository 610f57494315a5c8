#pragma once

#include <string>
#include <string_view>

namespace zv {

// MD5 of the bytes as 32 upper-case hexadecimal digits (the form the servers expect for passwords;
// callers pass the GBK bytes of a text).
std::string MD5Hex(std::string_view bytes);

}  // namespace zv
