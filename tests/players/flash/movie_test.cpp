// Which command lines name a movie the player may show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "players/flash/Movie.h"
#include "tests/support/ScopedTempDir.h"

namespace zv::flash {
namespace {

namespace fs = std::filesystem;

// Only argv[1] is read. One pair of quotes is stripped, and only when the value both starts and
// ends with a quote; quotes inside are kept.
TEST(KestioArguments, FirstArgumentWithoutItsQuotes) {
    struct Case {
        std::vector<const char *> argv;
        std::string want;
    };
    const Case cases[] = {
        {{"Kestio"}, ""},
        {{"Kestio", ""}, ""},
        {{"Kestio", "\"\""}, ""},
        {{"Kestio", "/p/GiftImage/1.swf"}, "/p/GiftImage/1.swf"},
        {{"Kestio", "\"/p/GiftImage/1.swf\""}, "/p/GiftImage/1.swf"},
        {{"Kestio", "\"/p q/Gift Image/a b.swf\""}, "/p q/Gift Image/a b.swf"},
        // one pair only, and only a pair
        {{"Kestio", "\"\"/p/x.swf\"\""}, "\"/p/x.swf\""},
        {{"Kestio", "\"/p/x.swf"}, "\"/p/x.swf"},
        {{"Kestio", "\""}, "\""},
        // later arguments are not the movie
        {{"Kestio", "/p/a", "b.swf"}, "/p/a"},
    };
    for (const Case &c : cases) {
        // Guards argv[1] for the case where only the program name is passed.
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
        EXPECT_EQ(MovieArgument(int(c.argv.size()), c.argv.data()), c.want);
    }
}

// The fixture builds a canonical root holding "prog dir" with the four movie folders plus Other, a
// file beside them, one file outside the program directory, and four links: out to root, across to
// MigFace, up to root itself, and to a folder outside.
class KestioConfinement : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        // Expected paths are built from program_ and compared as strings, so program_ must already
        // be the resolved form of a temporary path that may itself pass through a link.
        root_ = fs::canonical(temp_.path());
        program_ = root_ / "prog dir";
        for (const char *f : {"GiftImage", "MigFace", "GameItem", "Images", "Other"})
            fs::create_directories(program_ / f);
        for (const char *f : {"GiftImage/412.swf", "MigFace/3.swf", "GameItem/g.swf", "Images/Dice.swf",
                              "GiftImage/a b 礼物.swf", "Other/x.swf", "outside.swf"})
            Touch(program_ / f);
        Touch(root_ / "elsewhere.swf");
        fs::create_directories(root_ / "shared faces");
        Touch(root_ / "shared faces/7.swf");
        // Each link is named like an ordinary movie or folder, so only resolving it shows where it
        // leads.
        fs::create_symlink(root_ / "elsewhere.swf", program_ / "GiftImage/link out.swf");
        fs::create_symlink(program_ / "MigFace/3.swf", program_ / "GiftImage/link in.swf");
        fs::create_symlink(root_, program_ / "GiftImage/up");
        fs::create_symlink(root_ / "shared faces", program_ / "Images/faces");
    }
    static void Touch(const fs::path &p) { std::ofstream(p) << "FWS"; }

    test::ScopedTempDir temp_{"zv_kestio"};
    fs::path root_, program_;
};

TEST_F(KestioConfinement, OnlyFilesOfTheMovieFolders) {
    const std::string p = program_.string();
    struct Case {
        std::string argument;
        std::string want_relative;  // empty: refused
    };
    // 999.swf does not exist but is accepted, so the location is judged rather than the file's
    // existence. The folder names must match exactly, case included. For the missing/.. case,
    // GiftImage/missing/.. is GiftImage, and two more .. reach root, which lies outside.
    const Case cases[] = {
        {p + "/GiftImage/412.swf", "GiftImage/412.swf"},
        {p + "/MigFace/3.swf", "MigFace/3.swf"},
        {p + "/GameItem/g.swf", "GameItem/g.swf"},
        {p + "/Images/Dice.swf", "Images/Dice.swf"},
        {p + "/GiftImage/a b 礼物.swf", "GiftImage/a b 礼物.swf"},
        // a missing movie still gets its (empty) window
        {p + "/GiftImage/999.swf", "GiftImage/999.swf"},
        {p + "/GiftImage/./412.swf", "GiftImage/412.swf"},
        {p + "/MigFace/../GiftImage/412.swf", "GiftImage/412.swf"},
        // a link may point within the movie folders
        {p + "/GiftImage/link in.swf", "MigFace/3.swf"},
        // other folders, the program directory itself, the folders themselves
        {p + "/Other/x.swf", ""},
        {p + "/outside.swf", ""},
        {p + "/GiftImage", ""},
        {p + "/GiftImage/", ""},
        {p + "/GiftImageX/412.swf", ""},
        {p + "/giftimage/412.swf", ""},
        // ".." out of the folders
        {p + "/GiftImage/../outside.swf", ""},
        {p + "/GiftImage/../../elsewhere.swf", ""},
        {p + "/GiftImage/missing/../../../elsewhere.swf", ""},
        // links out of the folders
        {p + "/GiftImage/link out.swf", ""},
        {p + "/GiftImage/up/elsewhere.swf", ""},
        {p + "/Images/faces/7.swf", ""},
        {(root_ / "elsewhere.swf").string(), ""},
        {"/etc/passwd", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument);
        // The program directory is passed with a trailing slash here, and without one in the
        // relative-path test, so both forms are exercised.
        const auto got = ConfineMovie(p + "/", c.argument);
        if (c.want_relative.empty()) {
            EXPECT_FALSE(got) << got->path;
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->relative, c.want_relative);
            EXPECT_EQ(got->path, (program_ / c.want_relative).string());
        }
    }
}

// A link to the whole program directory is still accepted, while the same kind of link from inside
// GiftImage ("up") is refused.
TEST_F(KestioConfinement, ProgramDirectoryReachedThroughALink) {
    // the program may be started through a link to its folder; the movie folders are still found
    fs::create_symlink(program_, root_ / "via link");
    const auto got =
        ConfineMovie((root_ / "via link/").string(), (root_ / "via link/GiftImage/412.swf").string());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->relative, "GiftImage/412.swf");
    EXPECT_FALSE(ConfineMovie((root_ / "via link/").string(), (root_ / "via link/outside.swf").string()));
}

TEST_F(KestioConfinement, RelativeArgumentsResolveAgainstTheCurrentFolder) {
    const fs::path before = fs::current_path();
    // The relative argument is read against the current folder, so "412.swf" here means
    // GiftImage/412.swf and "../outside.swf" leaves the movie folders.
    fs::current_path(program_ / "GiftImage");
    const auto inside = ConfineMovie(program_.string(), "412.swf");
    const auto outside = ConfineMovie(program_.string(), "../outside.swf");
    // The folder is restored before any ASSERT can return early, so later tests never run inside
    // GiftImage.
    fs::current_path(before);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->relative, "GiftImage/412.swf");
    EXPECT_FALSE(outside);
}

}  // namespace
}  // namespace zv::flash
