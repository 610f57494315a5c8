// INI files with the profile rules the settings files were written for: section and key names
// compare without regard to ASCII case, the first matching section and key win, names and values are
// trimmed of blanks, one pair of surrounding quotes is dropped from a value, lines starting with ';'
// are comments. Bytes are kept as they are; the *String calls convert between UTF-8 and GBK.
// Every call reads the file afresh and every write replaces it atomically, so a value written is at
// once visible to any other reader and a killed program never leaves a half-written file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// INI text held in memory, read only (a file that must never reach the disk in clear).
struct IniDoc;

class IniText {
public:
    explicit IniText(std::string bytes);
    std::optional<std::string> ReadRaw(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {}) const;
    int64_t ReadInteger(std::string_view section, std::string_view key, int64_t def) const;
    bool SectionExists(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadKeys(std::string_view section) const;

private:
    std::shared_ptr<const IniDoc> doc_;  // parsed once
};

class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}
    const std::string &path() const { return path_; }

    // raw bytes
    std::optional<std::string> ReadRaw(std::string_view section, std::string_view key) const;
    bool WriteRaw(std::string_view section, std::string_view key, std::string_view value);

    // UTF-8 in the program, GBK in the file
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {}) const;
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);

    // absent: def; present: its leading decimal number (0 when it has none)
    int64_t ReadInteger(std::string_view section, std::string_view key, int64_t def) const;
    bool WriteInteger(std::string_view section, std::string_view key, int64_t value);
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    bool WriteBool(std::string_view section, std::string_view key, bool value);

    bool DeleteKey(std::string_view section, std::string_view key);
    bool EraseSection(std::string_view section);
    bool SectionExists(std::string_view section) const;
    bool KeyExists(std::string_view section, std::string_view key) const;
    // raw names in file order (a name repeated in the file is listed once)
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadKeys(std::string_view section) const;

private:
    std::string path_;
};

// Name comparison of the profile rules: ASCII letters fold, double-byte GBK characters compare as bytes.
bool IniNameEquals(std::string_view a, std::string_view b);

}  // namespace zv
