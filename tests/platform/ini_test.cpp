/*
 * Tests IniFile against files written atomically in a per-test temporary directory. It covers the
 * reading rules, in-place writes that preserve the other lines, file creation and refused writes,
 * GBK text in the file with ASCII-only name folding, and arbitrary input bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/IniFile.h"

namespace zv {
namespace {

class IniTest : public ::testing::Test {
protected:
    // The directory name joins the process id and the test name, so concurrent runs and tests do
    // not share a file.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zvini" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "test.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Put(const std::string &bytes) { ASSERT_TRUE(WriteFileAtomic(path_, bytes)); }
    std::string Get() { return ReadWholeFile(path_).value_or("<missing>"); }

    std::filesystem::path dir_;
    std::string path_;
};

// Keys before any section are ignored, as are comment lines and lines without '='. " main " folds
// to Main, but only the first section of that name is searched. LF-only lines also parse.
TEST_F(IniTest, ReadsByTheProfileRules) {
    Put("top=ignored\r\n"
        "; comment=1\r\n"
        "[Main]\r\n"
        "  Name  =  value with blanks  \r\n"
        "name=second\r\n"
        "Quoted=\"  kept  \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "Empty=\r\n"
        "NoEquals\r\n"
        "Num=42abc\r\n"
        "Neg=-7\r\n"
        "Hex=0x1F\r\n"
        "Word=abc\r\n"
        "[ main ]\r\n"
        "Name=from second section\r\n"
        "Other=only here\r\n"
        "[Unix]\n"
        "k=v\n");
    IniFile ini(path_);
    struct Case {
        const char *section, *key;
        std::optional<std::string> expect;
    } cases[] = {
        {"Main", "Name", "value with blanks"},  // trimmed
        {"MAIN", "NAME", "value with blanks"},  // case folds; first match wins
        {"Main", "Quoted", "  kept  "},         // one pair of quotes dropped
        {"Main", "Single", "x"},
        {"Main", "Half", "\"open"},
        {"Main", "Empty", ""},
        {"Main", "NoEquals", std::nullopt},
        {"Main", "Other", std::nullopt},  // only the first section of a name counts
        {"", "top", std::nullopt},
        {"Main", "; comment", std::nullopt},
        {"Unix", "k", "v"},  // LF-only lines read too
        {"Nope", "Name", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini.ReadRaw(c.section, c.key), c.expect) << c.section << "/" << c.key;
    // Integers take leading digits ("42abc" gives 42), accept a sign and 0x hex ("0x1F" gives 31),
    // read a non-number as 0, and use the default only when the key is missing.
    EXPECT_EQ(ini.ReadInteger("Main", "Num", 5), 42);
    EXPECT_EQ(ini.ReadInteger("Main", "Neg", 5), -7);
    EXPECT_EQ(ini.ReadInteger("Main", "Hex", 5), 31);
    EXPECT_EQ(ini.ReadInteger("Main", "Word", 5), 0);
    EXPECT_EQ(ini.ReadInteger("Main", "Missing", 5), 5);
    EXPECT_TRUE(ini.ReadBool("Main", "Num", false));
    // The duplicate section is not listed again, so the names come back in first-appearance order.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Unix"}));
}

// A matching key is replaced in place with the caller's spelling. A new key goes after the
// section's last key line, before the blank line. A new section is appended after a blank
// separator line.
TEST_F(IniTest, WritesInPlaceAndKeepsEverythingElse) {
    Put("; settings\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
    IniFile ini(path_);
    EXPECT_TRUE(ini.WriteRaw("a", "X", "10"));   // replaces the first match in place
    EXPECT_TRUE(ini.WriteRaw("A", "new", "n"));  // appended after the section's last line
    EXPECT_TRUE(ini.WriteRaw("C", "w", "4"));    // new section at the end
    EXPECT_EQ(Get(), "; settings\r\n[A]\r\nX=10\r\ny=2\r\nnew=n\r\n\r\n[B]\r\nz=3\r\n\r\n[C]\r\nw=4\r\n");
    // Deleting a key or a whole section leaves the comment, the blank lines and the other sections
    // as they were.
    EXPECT_TRUE(ini.DeleteKey("A", "y"));
    EXPECT_TRUE(ini.EraseSection("B"));
    EXPECT_EQ(Get(), "; settings\r\n[A]\r\nX=10\r\nnew=n\r\n\r\n[C]\r\nw=4\r\n");
    EXPECT_EQ(ini.ReadKeys("A"), (std::vector<std::string>{"X", "new"}));
}

// A missing file yields the default. The first write creates the file. A value containing a line
// break, a key containing '=', or an empty section is refused, and the file is left unchanged.
TEST_F(IniTest, CreatesTheFileAndRefusesWhatWouldBreakIt) {
    IniFile ini(path_);
    EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
    EXPECT_TRUE(ini.WriteInteger("S", "k", 7));
    EXPECT_EQ(Get(), "[S]\r\nk=7\r\n");
    EXPECT_FALSE(ini.WriteRaw("S", "k", "two\r\nlines"));
    EXPECT_FALSE(ini.WriteRaw("S", "a=b", "v"));
    EXPECT_FALSE(ini.WriteRaw("", "k", "v"));
    EXPECT_EQ(Get(), "[S]\r\nk=7\r\n");
    // a write never leaves its temporary file behind
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// Names and values are stored as GBK bytes and read back as UTF-8. Name comparison folds ASCII
// case only.
TEST_F(IniTest, ChineseTextIsGbkInTheFileAndNamesFoldOnlyAscii) {
    IniFile ini(path_);
    EXPECT_TRUE(ini.WriteString("用户", "昵称", "小明"));
    EXPECT_EQ(Get(), ToGbk("[用户]\r\n昵称=小明\r\n"));
    EXPECT_EQ(ini.ReadString("用户", "昵称"), "小明");
    // 0xC4 0x61 and 0xC4 0x41 are two different characters: folding the trail byte would merge them
    EXPECT_FALSE(IniNameEquals("\xC4\x61", "\xC4\x41"));
    EXPECT_TRUE(IniNameEquals("Ab\xC4\x61", "aB\xC4\x61"));
}

// Fourteen bytes with a NUL, stray brackets, a bare '=' and a lone lead byte at the end. The reads
// must return without crashing, and a lookup finds nothing.
TEST_F(IniTest, AnyBytesAreReadWithoutHarm) {
    Put(std::string("\0[\xFF]\n=\n[\n]=]\n\xC4", 14));
    IniFile ini(path_);
    EXPECT_FALSE(ini.ReadRaw("x", "y").has_value());
    ini.ReadSections();
    ini.ReadKeys("[");
}

}  // namespace
}  // namespace zv
