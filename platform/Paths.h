// The program directory and the platform's names for the files the program refers to by their
// Windows names.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Folder of the running program, with a trailing '/'.
const std::string &ProgramDir();
// Tests point the program at a folder of their own.
void SetProgramDirForTesting(std::string dir);

// "Sorvik.dll" -> "libSorvik.so"; "Game\Jorund.exe" -> "Game/Jorund"; other names get only the
// separator change.
std::string PlatformFileName(std::string_view windows_name);
// "Setting\ClientSetting.ini" -> "Setting/ClientSetting.ini"
std::string LocalPath(std::string_view windows_path);
// ProgramDir() + PlatformFileName(relative)
std::string ProgramPath(std::string_view relative);

// The program directory is only read. What belongs to the user (settings, lists, remembered secrets,
// downloads, logs) lives in the user's own folders.
enum class UserFolder {
    Config,  // $XDG_CONFIG_HOME/zavira/ (~/.config/zavira/)
    Data,    // $XDG_DATA_HOME/zavira/ (~/.local/share/zavira/)
    Cache,   // $XDG_CACHE_HOME/zavira/ (~/.cache/zavira/)
};
// With a trailing '/'; made for the owner only when missing.
std::string UserDir(UserFolder which);
// UserDir(which) + LocalPath(relative)
std::string UserPath(UserFolder which, std::string_view windows_relative);
// Tests keep the user's folders below root (root/config, root/data, root/cache); empty: the
// environment again.
void SetUserDirsForTesting(std::string root);

}  // namespace zv
