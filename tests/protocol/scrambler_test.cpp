#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "protocol/Scrambler.h"
#include "protocol/ScramblerConstants.h"

namespace zv {
namespace {

TEST(Scrambler, RoundTripsEveryText) {
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
    const std::string texts[] = {"",
                                 "a",
                                 "ab",
                                 "abc",
                                 "abcdef",
                                 "127.0.0.1:8190",
                                 all_bytes,
                                 std::string(1000, '\0'),
                                 "\xD6\xD0\xCE\xC4"};
    for (const auto &t : texts) {
        const std::string s = Scramble(t);
        EXPECT_EQ(Unscramble(s), t) << t.size();
        for (char c : s) EXPECT_NE(std::string_view(scrambler::kAlphabet).find(c), std::string_view::npos);
    }
}

TEST(Scrambler, LengthFollowsTheSixBitGroups) {
    // n bytes + the 6-byte word: full groups of 3 give 4 characters, a last group of 1 or 2 gives 2 or 3
    EXPECT_EQ(Scramble("").size(), 8u);
    EXPECT_EQ(Scramble("x").size(), 10u);
    EXPECT_EQ(Scramble("xy").size(), 11u);
    EXPECT_EQ(Scramble("xyz").size(), 12u);
}

TEST(Scrambler, TheKeyStreamChainsOnScrambledBytes) {
    // the same byte at different places scrambles differently, and one changed byte changes the rest
    const std::string a = Scramble("aaaaaa"), b = Scramble("aaaaab");
    EXPECT_NE(a.substr(0, 4), a.substr(4, 4));
    EXPECT_EQ(a.substr(0, 4), b.substr(0, 4));
    EXPECT_NE(a.substr(8), b.substr(8));
}

TEST(Scrambler, BadInputGivesEmptyOrBytesNeverACrash) {
    EXPECT_EQ(Unscramble(""), "");
    EXPECT_EQ(Unscramble("="), "");  // outside the alphabet
    EXPECT_EQ(Unscramble("F2Y P"), "");
    EXPECT_EQ(Unscramble("\xFF\x80"), "");
    EXPECT_EQ(Unscramble("F").size(), 0u);    // a lone character decodes to nothing
    EXPECT_EQ(Unscramble("F2Y").size(), 2u);  // too short for the word: the bytes as decoded
    EXPECT_EQ(UnscrambleText("\r\n  " + Scramble("<Servers/>") + "\r\n"), "<Servers/>");
}

TEST(Scrambler, SettingsEntriesAreScrambledWholly) {
    const auto dir = std::filesystem::temp_directory_path() / ("zvscr" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "ClientSetting.ini").string();
    IniFile ini(path);
    WriteScrambled(ini, "UserID", "Password", "秘密pass");
    const std::string file = ReadWholeFile(path).value_or("");
    EXPECT_EQ(file.find("UserID"), std::string::npos);
    EXPECT_EQ(file.find("pass"), std::string::npos);
    EXPECT_EQ(ini.ReadRaw(Scramble("UserID"), Scramble("Password")), Scramble("\xC3\xD8\xC3\xDC"
                                                                              "pass"));
    EXPECT_EQ(ReadScrambled(ini, "UserID", "Password"), "秘密pass");
    EXPECT_EQ(ReadScrambled(ini, "UserID", "Missing"), "");

    // an empty section or key never touches the file
    std::filesystem::remove(path);
    WriteScrambled(ini, "", "k", "v");
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(ReadScrambled(ini, "UserID", ""), "");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zv
