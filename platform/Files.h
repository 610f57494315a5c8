// Whole-file reads and writes. A write never leaves a half-written file behind: the bytes go to a
// temporary file beside the target, which is then renamed over it. Missing folders are made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

enum class FileAccess {
    Default,  // a new file as the user's umask allows; an existing one keeps its permissions
    Private,  // only the owner may read or write (anything holding a credential)
};

std::optional<std::string> ReadWholeFile(const std::string &path);
bool WriteFileAtomic(const std::string &path, std::string_view bytes,
                     FileAccess access = FileAccess::Default);
bool FileExists(const std::string &path);
// Makes the folder and its parents; new folders are for the owner only when private is set.
bool MakeFolders(const std::string &path, bool private_folder = false);

}  // namespace zv
