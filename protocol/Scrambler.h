// The settings scrambler: hides the sensitive settings entries and the server list file.
#pragma once

#include <string>
#include <string_view>

namespace zv {

class IniFile;

// Byte level (GBK text in, text of the 64-character alphabet out).
std::string Scramble(std::string_view text);
// Empty on any character outside the alphabet.
std::string Unscramble(std::string_view text);
// A whole scrambled file's text (the server list); surrounding blanks and line breaks are ignored.
std::string UnscrambleText(std::string_view text);

// Settings entries with scrambled section, key and value. The value is UTF-8 in the program and GBK
// under the scrambling.
void WriteScrambled(IniFile &ini, std::string_view section, std::string_view key, std::string_view value);
std::string ReadScrambled(const IniFile &ini, std::string_view section, std::string_view key);

}  // namespace zv
