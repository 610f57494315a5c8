/*
 * Tests how the player's comma-separated command line becomes PlayerArgs (description path, two
 * keys, display time in milliseconds and two text lines), and how program arguments join into that
 * line.
 */
#include <gtest/gtest.h>

#include "players/fireworks/Arguments.h"

namespace zv::fireworks {
namespace {

// An input line paired with the PlayerArgs it should produce.
struct ArgsCase {
    const char *line;
    PlayerArgs want;
};

TEST(BraxelArguments, CommandLines) {
    const PlayerArgs d;
    // The defaults are keys /qr and /qq and 2500 ms. An empty, non-numeric, negative or partly
    // numeric time keeps 2500, empty text fields stay empty, and a seventh field is ignored.
    const ArgsCase cases[] = {
        {"", d},
        {"A\\b.xml,/x,/y,100,L1,L2", {"A\\b.xml", "/x", "/y", 100, "L1", "L2"}},
        // fewer fields: the missing trailing ones keep their defaults
        {"my.xml", {"my.xml", "/qr", "/qq", 2500, "", ""}},
        {"my.xml,/k", {"my.xml", "/k", "/qq", 2500, "", ""}},
        {"p,e,f,0", {"p", "e", "f", 0, "", ""}},
        // present fields are taken as they are
        {",,,,,", {"", "", "", 2500, "", ""}},
        {"p,e,f,0,,", {"p", "e", "f", 0, "", ""}},
        {"p,e,f,abc,l1,l2", {"p", "e", "f", 2500, "l1", "l2"}},
        {"p,e,f,-5,l1,l2", {"p", "e", "f", 2500, "l1", "l2"}},
        {"p,e,f,12x,l1,l2", {"p", "e", "f", 2500, "l1", "l2"}},
        {"C:\\a b\\F.xml,e,f,7,第一行 文字,l2,extra", {"C:\\a b\\F.xml", "e", "f", 7, "第一行 文字", "l2"}},
    };
    for (const ArgsCase &c : cases) {
        SCOPED_TRACE(c.line);
        const PlayerArgs got = ParseCommandLine(c.line);
        EXPECT_EQ(got.description_path, c.want.description_path);
        EXPECT_EQ(got.extend_key, c.want.extend_key);
        EXPECT_EQ(got.fireworks_key, c.want.fireworks_key);
        EXPECT_EQ(got.display_time_ms, c.want.display_time_ms);
        EXPECT_EQ(got.line1, c.want.line1);
        EXPECT_EQ(got.line2, c.want.line2);
    }
}

TEST(BraxelArguments, ProgramArgumentsJoinIntoOneLine) {
    const char *none[] = {"Braxel"};
    // argv[0] is dropped and the rest join with single spaces, so "x" and "y,z" rebuild "x y,z".
    EXPECT_EQ(JoinArguments(1, none), "");
    const char *split[] = {"Braxel", "/a b/F.xml,/qr,/qq,0,x", "y,z"};
    EXPECT_EQ(JoinArguments(3, split), "/a b/F.xml,/qr,/qq,0,x y,z");
}

}  // namespace
}  // namespace zv::fireworks
