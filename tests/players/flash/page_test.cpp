// The page: the movie's address only as escaped text, the player only from the program directory,
// and the scheme answering nothing but the page, the player's files and the one movie.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "players/flash/Page.h"
#include "tests/support/ScopedTempDir.h"

namespace zv::flash {
namespace {

namespace fs = std::filesystem;

// Only the relative part of the ConfinedMovie appears in the address. Slashes stay as they are,
// while other unsafe bytes are escaped one by one; for example, the three UTF-8 bytes of 礼 become
// %E7%A4%BC.
TEST(KestioPage, MovieAddressIsPercentEncoded) {
    const struct {
        std::string relative, want;
    } cases[] = {
        {"GiftImage/412.swf", "zvflash://app/GiftImage/412.swf"},
        {"GiftImage/a b.swf", "zvflash://app/GiftImage/a%20b.swf"},
        {"MigFace/\"x'<&>#?%.swf", "zvflash://app/MigFace/%22x%27%3C%26%3E%23%3F%25.swf"},
        {"Images/礼.swf", "zvflash://app/Images/%E7%A4%BC.swf"},
    };
    for (const auto &c : cases) EXPECT_EQ(MovieAddress({"/p/" + c.relative, c.relative}), c.want);
}

TEST(KestioPage, AddressIsTextOnlyAndPlayerComesFromTheProgramDirectory) {
    // The address closes the attribute, opens a tag, and adds an apostrophe and an ampersand. The
    // page must hold it only entity-escaped in the data-movie attribute.
    const std::string hostile = "zvflash://app/GiftImage/\"><script>alert(1)</script>'&.swf";
    const std::string page = BuildPage(hostile);
    EXPECT_EQ(page.find(hostile), std::string::npos);
    EXPECT_NE(
        page.find("data-movie=\"zvflash://app/GiftImage/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&#39;"
                  "&amp;.swf\""),
        std::string::npos);
    // No raw closing tag may follow the injected call anywhere in the page.
    EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);

    // every script and every address of the page is the program directory's own
    const std::regex src("src=\"([^\"]*)\"");
    // Counts every src attribute: there must be exactly one, and it must be the player script
    // under the scheme's ruffle folder.
    int scripts = 0;
    for (std::sregex_iterator it(page.begin(), page.end(), src), end; it != end; ++it, ++scripts)
        EXPECT_EQ((*it)[1].str(), "zvflash://app/ruffle/ruffle.js");
    EXPECT_EQ(scripts, 1);
    // Any remote scheme, protocol-relative address or CDN name would let the page load code from
    // outside the program directory.
    for (const char *remote : {"http:", "https:", "//cdn", "unpkg", "file:"})
        EXPECT_EQ(page.find(remote), std::string::npos) << remote;
    // publicPath points the player's own loader at the scheme's ruffle folder. The content policy
    // limits loads to the scheme, blob: and data:.
    EXPECT_NE(page.find("publicPath:\"zvflash://app/ruffle/\""), std::string::npos);
    EXPECT_NE(page.find("default-src zvflash://app blob: data:"), std::string::npos);
    // the player may neither reach out nor open addresses, and draws on a see-through stage
    for (const char *setting :
         {"allowNetworking:\"none\"", "openUrlMode:\"deny\"", "wmode:\"transparent\"", "contextMenu:\"off\"",
          "autoplay:\"on\"", "background:transparent", "overflow:hidden", "width:800px;height:500px;"})
        EXPECT_NE(page.find(setting), std::string::npos) << setting;
}

// The fixture uses a canonical temporary program directory with a player folder containing a
// subfolder, two movies and a secret file at the top. A link inside the player folder points to
// that secret.
class KestioScheme : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        program_ = fs::canonical(temp_.path());
        for (const char *f : {"ruffle/sub", "GiftImage"}) fs::create_directories(program_ / f);
        for (const char *f : {"ruffle/ruffle.js", "ruffle/core.ruffle.1.js", "ruffle/a.wasm",
                              "ruffle/sub/x.js", "GiftImage/1 a.swf", "GiftImage/2.swf", "secret.txt"})
            std::ofstream(program_ / f) << "x";
        fs::create_symlink(program_ / "secret.txt", program_ / "ruffle/link.js");
        movie_ = {(program_ / "GiftImage/1 a.swf").string(), "GiftImage/1 a.swf"};
    }
    // Every request is checked against this program directory and the single movie chosen in
    // SetUp.
    std::optional<Served> Ask(std::string_view path) {
        return ResolveRequest(program_.string() + "/", movie_, path);
    }

    test::ScopedTempDir temp_{"zv_kestio_scheme"};
    fs::path program_;
    ConfinedMovie movie_;
};

// Only the chosen movie is served, not its sibling 2.swf. The path is matched as given, so the %20
// spelling fails. Player files must be direct, real files of ruffle, so subfolders, .. and the
// .js-named link are all refused. The MIME type follows the extension.
TEST_F(KestioScheme, AnswersOnlyThePagePlayerFilesAndTheMovie) {
    const struct {
        const char *path;
        const char *want_file;  // relative to the program directory; "" page; nullptr refused
        const char *mime;
    } cases[] = {
        {"/kestio.html", "", "text/html"},
        {"/ruffle/ruffle.js", "ruffle/ruffle.js", "text/javascript"},
        {"/ruffle/core.ruffle.1.js", "ruffle/core.ruffle.1.js", "text/javascript"},
        {"/ruffle/a.wasm", "ruffle/a.wasm", "application/wasm"},
        {"/GiftImage/1 a.swf", "GiftImage/1 a.swf", "application/x-shockwave-flash"},
        {"/GiftImage/2.swf", nullptr, nullptr},
        {"/GiftImage/1%20a.swf", nullptr, nullptr},
        {"/ruffle/missing.js", nullptr, nullptr},
        {"/ruffle/sub/x.js", nullptr, nullptr},
        {"/ruffle/../secret.txt", nullptr, nullptr},
        {"/ruffle/..", nullptr, nullptr},
        {"/ruffle/", nullptr, nullptr},
        {"/ruffle/sub", nullptr, nullptr},
        {"/ruffle/link.js", nullptr, nullptr},
        {"/secret.txt", nullptr, nullptr},
        {"/", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const auto got = Ask(c.path);
        if (!c.want_file) {
            EXPECT_FALSE(got) << got->file;
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->mime, c.mime);
        // An empty want_file marks the page itself, which has no file behind it.
        if (*c.want_file) {
            EXPECT_EQ(got->kind, Served::File);
            EXPECT_EQ(got->file, (program_ / c.want_file).string());
        } else {
            EXPECT_EQ(got->kind, Served::Page);
        }
    }
}

// Without a ruffle folder the player script is refused, but the page is still served.
TEST_F(KestioScheme, NoPlayerFolderServesNoPlayer) {
    fs::remove_all(program_ / "ruffle");
    EXPECT_FALSE(Ask("/ruffle/ruffle.js"));
    EXPECT_TRUE(Ask("/kestio.html"));
}

}  // namespace
}  // namespace zv::flash
