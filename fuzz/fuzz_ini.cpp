// INI files come from disk and may hold anything.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/Files.h"
#include "platform/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One file per process, named by its id, so parallel runs do not share it.
    static const std::string path = "/tmp/zvfuzz_ini_" + std::to_string(::getpid()) + ".ini";
    zv::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char *>(data), size));
    zv::IniFile ini(path);
    // Every section and key found is read back both raw and as an integer with default 0.
    for (const auto &section : ini.ReadSections())
        for (const auto &key : ini.ReadKeys(section)) {
            ini.ReadRaw(section, key);
            ini.ReadInteger(section, key, 0);
        }
    ini.ReadString("Setting", "Name");
    // The write and erase paths then run against the same parsed file.
    ini.WriteRaw("Setting", "Name", "v");
    ini.DeleteKey("Setting", "Name");
    ini.EraseSection("Setting");
    return 0;
}
