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

}  // namespace zv
