// Whole-file reads and writes. A write never leaves a half-written file behind: the bytes go to a
// temporary file beside the target, which is then renamed over it. Missing folders are made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

std::optional<std::string> ReadWholeFile(const std::string &path);
bool WriteFileAtomic(const std::string &path, std::string_view bytes);
bool FileExists(const std::string &path);

}  // namespace zv
