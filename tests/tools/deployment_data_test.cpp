// The program directory the build made, against the inventory of what its readers expect; the
// resource hub over it; and the generator itself (same bytes every run, loud failure, nothing half made).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "client/foundation/Catalogues.h"
#include "client/foundation/DataFiles.h"
#include "client/foundation/PublicRes.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "tests/support/ScopedTempDir.h"
#include "tools/assets/AssetCatalogue.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
// These are build definitions: the program directory the build filled, and the list of files the
// generator wrote, one relative path per line.
const std::string kBin = ZV_PROGRAM_DIR;
const std::string kManifest = ZV_ASSET_MANIFEST;

// One inventory row: a path relative to the program directory with its braces already expanded, a
// kind that picks the decoder in Check, layout words giving the expected shape, and a reader used
// only in failure messages.
struct Entry {
    std::string path, kind, layout, reader;
};

// "a{1..3}b{x,y}" -> a1bx, a1by, a2bx, ...
std::vector<std::string> Expand(const std::string &pattern) {
    // Only the first brace group is expanded here; the text after its closing brace goes through
    // Expand again, so groups multiply out from left to right. A pattern without braces comes back
    // as its own only result.
    const size_t open = pattern.find('{');
    if (open == std::string::npos) return {pattern};
    const size_t close = pattern.find('}', open);
    const std::string inner = pattern.substr(open + 1, close - open - 1), head = pattern.substr(0, open);
    std::vector<std::string> items;
    // A ".." inside the braces is an inclusive numeric range read with stoi, so "{08..10}" gives
    // 8, 9, 10 and the leading zero is lost; any other content is a comma list, kept as written.
    if (const size_t dots = inner.find(".."); dots != std::string::npos) {
        for (int i = std::stoi(inner.substr(0, dots)); i <= std::stoi(inner.substr(dots + 2)); ++i)
            items.push_back(std::to_string(i));
    } else {
        std::stringstream s(inner);
        for (std::string item; std::getline(s, item, ',');) items.push_back(item);
    }
    std::vector<std::string> out;
    for (const auto &item : items)
        for (const auto &rest : Expand(pattern.substr(close + 1))) out.push_back(head + item + rest);
    return out;
}

// Reads the markdown table in ZV_INVENTORY. Only lines that start with "| `" count as rows, so
// headers, separator lines and prose are skipped; an unreadable file yields an empty list.
std::vector<Entry> Inventory() {
    std::ifstream in(ZV_INVENTORY);
    std::vector<Entry> out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cols;
        // Dropping the leading "| " makes the first cell the backticked path; cells are split on
        // '|' and trimmed of spaces, and rows with fewer than four cells are ignored.
        std::stringstream s(line.substr(2));
        for (std::string col; std::getline(s, col, '|');) {
            col.erase(0, col.find_first_not_of(' '));
            col.erase(col.find_last_not_of(' ') + 1);
            cols.push_back(col);
        }
        if (cols.size() < 4) continue;
        // The backticks are stripped, so "`a/{1..2}.gif`" becomes "a/{1..2}.gif", and each
        // expansion gets its own Entry sharing the row's other cells.
        const std::string path = cols[0].substr(1, cols[0].size() - 2);
        for (const auto &p : Expand(path)) out.push_back({p, cols[1], cols[2], cols[3]});
    }
    return out;
}

// Blank lines are dropped, so a manifest that ends in a newline adds no empty path.
std::vector<std::string> Lines(const std::string &file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Little-endian reads; the top byte is widened to uint32_t before the 24-bit shift so it does not
// overflow int. Callers keep at+3 (or at+1) inside the string.
uint32_t U32(const std::string &b, size_t at) {
    return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t U16(const std::string &b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// Width and height are in pixels; frames is the count the header declares, shown is the number of
// ShowFrame tags met, and ended says whether the End tag closes the file exactly.
struct Swf {
    int width = 0, height = 0, frames = 0, shown = 0;
    bool ended = false;
};
// Header, stage size, and a walk over the tags to the end tag, counting frames shown.
std::optional<Swf> ReadSwf(const std::string &b) {
    // Only uncompressed "FWS" files are accepted, and the header's length field must equal the
    // real size; shorter input is refused before any fixed offset is read.
    if (b.size() < 21 || b.compare(0, 3, "FWS") != 0 || U32(b, 4) != b.size()) return std::nullopt;
    // The stage rectangle starts at byte 8, and its top five bits give the bit width of each of
    // its four signed fields.
    const int nbits = uint8_t(b[8]) >> 3;
    // Reads n bits most significant first, starting `from` bits into the rectangle, then
    // sign-extends: with n=4, the bits 1111 read as 15 and become 15-16 = -1.
    auto bits = [&](int from, int n) {
        int64_t v = 0;
        for (int i = 0; i < n; ++i) {
            const int bit = from + i;
            v = (v << 1) | ((uint8_t(b[8 + bit / 8]) >> (7 - bit % 8)) & 1);
        }
        if (v & (int64_t(1) << (n - 1))) v -= int64_t(1) << n;
        return v;
    };
    Swf swf;
    // The fields are Xmin, Xmax, Ymin and Ymax in twips. Only the maxima are read, so the size
    // assumes the minima are zero: with nbits=15 and Xmax=11000, the width is 550.
    swf.width = int(bits(5 + nbits, nbits) / 20);
    swf.height = int(bits(5 + 3 * nbits, nbits) / 20);
    // Skips the rectangle, rounded up to whole bytes (nbits=15 gives 65 bits, so 9 bytes and
    // at=17), then the two-byte frame rate, which puts the frame count at at+2.
    size_t at = 8 + (5 + 4 * nbits + 7) / 8;
    swf.frames = U16(b, at + 2);
    at += 4;
    while (at + 2 <= b.size()) {
        // A tag header is 16 bits, with the code in the upper ten and the length in the lower six;
        // a length of 0x3F means a 32-bit length follows.
        const int code = U16(b, at) >> 6;
        size_t len = U16(b, at) & 0x3F;
        at += 2;
        if (len == 0x3F) len = U32(b, at), at += 4;
        // A tag that runs past the end makes the whole file unreadable rather than merely cut
        // short.
        if (at + len > b.size()) return std::nullopt;
        at += len;
        if (code == 1) ++swf.shown;
        // Code 1 is ShowFrame and 0 is End; bytes left after End, or a file with no End tag, leave
        // ended false.
        if (code == 0) {
            swf.ended = at == b.size();
            break;
        }
    }
    return swf;
}

// Checks one file against its row; empty when it holds.
std::string Check(const Entry &e) {
    const std::string file = kBin + "/" + e.path;
    const auto bytes = ReadWholeFile(file);
    if (!bytes || bytes->empty()) return "missing or empty";
    // entries starts at -1 so XML rows without "entries=" skip the count; zero in the other fields
    // leaves their checks off.
    int want_w = 0, want_h = 0, frames = 0, squares = 0, entries = -1;
    double seconds = 0;
    std::stringstream words(e.layout);
    // The layout words are "WxH" for an exact size, "frames>=N", "squares=N", "entries=N",
    // "seconds>=S", and "-" for none; any other word fails the row, so a typo in the inventory
    // cannot quietly drop a check.
    for (std::string w; words >> w;) {
        std::smatch m;
        if (std::regex_match(w, m, std::regex(R"((\d+)x(\d+))")))
            want_w = std::stoi(m[1]), want_h = std::stoi(m[2]);
        else if (w.rfind("frames>=", 0) == 0)
            frames = std::stoi(w.substr(8));
        else if (w.rfind("squares=", 0) == 0)
            squares = std::stoi(w.substr(8));
        else if (w.rfind("entries=", 0) == 0)
            entries = std::stoi(w.substr(8));
        else if (w.rfind("seconds>=", 0) == 0)
            seconds = std::stod(w.substr(9));
        else if (w != "-")
            return "unknown layout word " + w;
    }
    const QString qfile = QString::fromStdString(file);
    if (e.kind == "bmp" || e.kind == "gif" || e.kind == "png" || e.kind == "jpg") {
        QImageReader reader(qfile);
        // Qt names the JPEG format "jpeg", so "jpg" rows are compared under that name.
        if (reader.format().toStdString() != (e.kind == "jpg" ? "jpeg" : e.kind))
            return "is " + reader.format().toStdString() + ", not " + e.kind;
        const QImage img = reader.read();
        if (img.isNull()) return "does not decode: " + reader.errorString().toStdString();
        if (want_w && img.size() != QSize(want_w, want_h))
            return "is " + std::to_string(img.width()) + "x" + std::to_string(img.height());
        // A strip of N square pictures must be exactly N heights wide: 64x16 with squares=4 holds,
        // 60x16 does not.
        if (squares && (img.width() / img.height() != squares || img.width() % img.height() != 0))
            return "strip is not " + std::to_string(squares) + " squares";
        if (e.kind == "gif") {
            QMovie movie(qfile);
            // A GIF needs at least one frame even without a frames>= word, and every frame must
            // decode.
            if (!movie.isValid() || movie.frameCount() < std::max(1, frames))
                return "has " + std::to_string(movie.frameCount()) + " frames";
            for (int f = 0; f < movie.frameCount(); ++f)
                if (!movie.jumpToFrame(f) || movie.currentImage().isNull())
                    return "frame " + std::to_string(f) + " is bad";
        }
    } else if (e.kind == "wav") {
        const std::string &b = *bytes;
        // These are fixed offsets of the 44-byte canonical header; the RIFF size plus 8 must equal
        // the file size.
        if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 8, "WAVEfmt ") != 0 ||
            U32(b, 4) + 8 != b.size())
            return "not a RIFF/WAVE file";
        // Format 1 (PCM), one channel and 16 bits per sample, with the data chunk directly after
        // the fmt chunk.
        if (U16(b, 20) != 1 || U16(b, 22) != 1 || U16(b, 34) != 16 || b.compare(36, 4, "data") != 0)
            return "not 16-bit mono PCM";
        // The duration is the data size divided by 2 bytes per sample times the sample rate at
        // offset 24: 88200 bytes at 22050 Hz is 2 s.
        if (double(U32(b, 40)) / (2.0 * U32(b, 24)) < seconds)
            return "shorter than " + std::to_string(seconds) + " s";
    } else if (e.kind == "swf") {
        const auto swf = ReadSwf(*bytes);
        if (!swf || !swf->ended) return "not a whole SWF file";
        // Every declared frame needs its ShowFrame tag, and the declared count must reach the
        // row's minimum.
        if (swf->shown != swf->frames || swf->frames < frames) return "frame count does not hold";
        if (want_w && (swf->width != want_w || swf->height != want_h)) return "stage size differs";
    } else if (e.kind == "xml") {
        pugi::xml_document doc;
        if (!LoadXmlFile(file, doc) || !doc.document_element()) return "does not parse";
        // All child nodes of the root element are counted against entries=N.
        if (entries >= 0 && std::distance(doc.document_element().children().begin(),
                                          doc.document_element().children().end()) != entries)
            return "entry count differs";
    } else if (e.kind == "ini" || e.kind == "txt" || e.kind == "html" || e.kind == "skn") {
        // text kinds: readable, nothing more to decode here (the hub test reads them)
    } else {
        // An unknown kind fails the row, so a new kind in the inventory needs its own branch here.
        return "unknown kind " + e.kind;
    }
    return {};
}

class DeploymentDataTest : public ::testing::Test {
protected:
    // Points ProgramPath at the build's program directory, with a trailing slash, before each
    // test.
    void SetUp() override { SetProgramDirForTesting(kBin + "/"); }
};

TEST_F(DeploymentDataTest, EveryListedFileDecodesWithItsLayout) {
    const auto inventory = Inventory();
    // More than 500 rows also shows that the inventory was found and parsed, since a missing file
    // yields no rows.
    ASSERT_GT(inventory.size(), 500u);
    for (const auto &e : inventory) {
        const std::string problem = Check(e);
        EXPECT_TRUE(problem.empty()) << e.path << " (" << e.reader << "): " << problem;
    }
}

TEST_F(DeploymentDataTest, TheGeneratorMakesExactlyTheListedFiles) {
    std::set<std::string> listed;
    for (const auto &e : Inventory())
        if (e.kind != "skn") listed.insert(e.path);
    const auto made = Lines(kManifest);
    const std::set<std::string> made_set(made.begin(), made.end());
    for (const auto &f : made) EXPECT_TRUE(listed.contains(f)) << f << " is made but not in the inventory";
    for (const auto &f : listed) EXPECT_TRUE(made_set.contains(f)) << f << " is listed but not made";
    // Equal sizes mean the manifest names no file twice.
    EXPECT_EQ(made.size(), made_set.size());
}

TEST_F(DeploymentDataTest, TheResourceHubFindsEveryPictureItsCataloguesName) {
    TPublicRes res("Zavira");
    EXPECT_EQ(res.AVSendImages.Count(), 4u);
    EXPECT_EQ(res.AVRecvImages.Count(), 4u);
    EXPECT_EQ(res.MicStateImages.Count(), 8u);
    EXPECT_EQ(res.MicStateImages.Width(), 16);
    EXPECT_EQ(res.FaceImages.Count(), size_t(TPublicRes::kFaces));
    for (int n = 0; n < TPublicRes::kUserGroupPictures; ++n)
        EXPECT_TRUE(res.UserGroupPictures[n] && res.UserGroupPictures[n]->isValid()) << "badge " << n;
    // the strips' corners are clear and their middles are not
    EXPECT_EQ(qAlpha(res.MicStateImages.At(1).pixel(0, 0)), 0);
    // Point (8,8) lies inside the 16-pixel-wide picture checked above, while its corner (0,0) must
    // be transparent.
    EXPECT_GT(qAlpha(res.MicStateImages.At(1).pixel(8, 8)), 0);

    const auto exists = [](const std::string &rel) { return FileExists(ProgramPath(rel)); };
    EXPECT_EQ(res.Gifts.Count(), assets::Gifts().size());
    EXPECT_EQ(res.FireworksPrices.CurrentRoom, 100000);
    EXPECT_EQ(res.FireworksPrices.WholeServer, 300000);
    for (const auto &g : assets::Gifts()) {
        // ASSERT ends the test at the first gift the hub cannot find; each gift's group must be
        // between 1 and 6.
        ASSERT_TRUE(res.Gifts.Find(uint32_t(g.id))) << g.id;
        EXPECT_TRUE(exists("GiftImage/" + std::to_string(g.id) + ".bmp")) << g.id;
        EXPECT_TRUE(exists("GiftImage/" + std::to_string(g.id) + ".gif")) << g.id;
        EXPECT_GE(g.group, 1);
        EXPECT_LE(g.group, 6);
    }
    for (int32_t id : assets::SoundGifts()) EXPECT_TRUE(exists("sound/" + std::to_string(id) + ".wav")) << id;
    EXPECT_TRUE(res.Gifts.Find(assets::kFallbackGift) && res.Gifts.Find(412) && res.Gifts.Find(413) &&
                res.Gifts.Find(1000));

    // Seals, magic emotions and games are counted only after the calls that fill them here.
    res.EnsureSeals();
    EXPECT_EQ(res.Seals.Count(), assets::Seals().size());
    for (const auto &s : assets::Seals()) {
        EXPECT_TRUE(exists("seal/" + std::to_string(s.id) + ".bmp") &&
                    exists("seal/" + std::to_string(s.id) + "_2.png"));
        ASSERT_TRUE(res.Seals.Find(uint32_t(s.id)));
        EXPECT_EQ(res.Seals.Find(uint32_t(s.id))->SealName, s.name);  // GBK on disk, UTF-8 in memory
    }
    res.EnsureMagicEmotions();
    EXPECT_EQ(res.MagicEmotions.Count(), assets::MagicEmotions().size());
    for (const auto &m : assets::MagicEmotions())
        EXPECT_TRUE(exists("MigFace/" + std::to_string(m.id) + ".bmp") &&
                    exists("MigFace/" + std::to_string(m.id) + ".swf"));
    EXPECT_TRUE(res.MagicEmotions.Find(assets::kFallbackMagic));
    res.LoadGames();
    EXPECT_EQ(res.Games.Count(), assets::Games().size());
    for (const auto &g : assets::Games()) {
        EXPECT_TRUE(exists("GameItem/" + std::to_string(g.id) + ".bmp")) << g.id;
        EXPECT_EQ(exists("GameItem/" + std::to_string(g.id) + ".swf"), g.movie) << g.id;
    }
    EXPECT_EQ(res.Cars.Count(), assets::Cars().size());
    ASSERT_EQ(res.Acclaims.Count(), assets::Acclaims().size());
    // the kinds a video window's cheer sends
    for (uint32_t kind = 1; kind <= 9; ++kind) EXPECT_NE(res.Acclaims.Find(kind), nullptr) << kind;
    for (const auto &a : assets::Acclaims()) {
        // Find's result is used directly; each acclaim's HTML must name its picture by the full
        // path ProgramPath gives, not a relative one.
        const std::string html = res.Acclaims.Find(uint32_t(a.index))->Html;
        const std::string picture = ProgramPath(std::string("Accalim/") + a.picture);
        EXPECT_NE(html.find("src=\"" + picture + "\""), std::string::npos) << html;
        EXPECT_TRUE(FileExists(picture));
    }
    EXPECT_EQ(res.GroupColor(1), "#d0021b");
    EXPECT_FALSE(res.MessageFilter.empty());
    EXPECT_EQ(res.MessageFilter.front(), "傻瓜");
}

TEST_F(DeploymentDataTest, EmoticonTabsAndFireworksNameFilesThatExist) {
    IniFile ini(ProgramPath("Emotion/EmConfig.Ini"));
    const int vip = ini.ReadInteger("VipEmotion", "Count", 0);
    ASSERT_EQ(vip, 2);
    // Section 0 is SysEmotion and sections 1..Count are VipEmotion1, VipEmotion2 and so on, each
    // naming an inclusive range of GIF ids.
    for (int t = 0; t <= vip; ++t) {
        const std::string section = t == 0 ? "SysEmotion" : "VipEmotion" + std::to_string(t);
        const int first = ini.ReadInteger(section, "StartId", -1),
                  last = ini.ReadInteger(section, "EndId", -1);
        // Missing keys read -1 for both, which passes here and then looks for "Emotion/-1.gif", so
        // the row fails there instead.
        ASSERT_LE(first, last) << section;
        for (int id = first; id <= last; ++id)
            EXPECT_TRUE(FileExists(ProgramPath("Emotion/" + std::to_string(id) + ".gif")));
        if (t > 0) {
            EXPECT_GT(first, 89) << "VIP emoticons are those above 89";
        }
    }

    // the client points the player's second resource at a style; every style's frames are there
    test::ScopedTempDir dir("zv_assets");
    const std::string xml = dir.File("Fireworks.xml");
    // The XML is copied into a temporary folder so that SetFireworksImages edits the copy and not
    // the program directory.
    ASSERT_TRUE(WriteFileAtomic(xml, *ReadWholeFile(ProgramPath("Fireworks/Fireworks.xml"))));
    for (int style = 1; style <= 6; ++style) {
        ASSERT_TRUE(SetFireworksImages(xml, style));
        pugi::xml_document doc;
        ASSERT_TRUE(LoadXmlFile(xml, doc));
        for (const char *path : {"//FireworksAnimationResources", "//ExtendAnimationResource"}) {
            const pugi::xml_node r = doc.select_node(path).node();
            ASSERT_TRUE(r) << path;
            // Each resource lists ImageCount file names as children index1..indexN, all expected
            // under Fireworks/.
            const int count = r.child("ImageCount").text().as_int();
            ASSERT_GT(count, 0);
            for (int i = 1; i <= count; ++i) {
                const std::string name = r.child(("index" + std::to_string(i)).c_str()).text().get();
                EXPECT_TRUE(FileExists(ProgramPath("Fireworks/" + name))) << name;
            }
        }
        EXPECT_STREQ(doc.select_node("//FireworksAnimationResources/HK").node().text().get(), "/qq");
        EXPECT_STREQ(doc.select_node("//ExtendAnimationResource/HK").node().text().get(), "/qr");
    }
    // The deployed file must still contain that exact text.
    EXPECT_NE(ReadWholeFile(ProgramPath("Common/WebData.dat"))->find("repalce code here"), std::string::npos);
}

// the tool shares the build's sanitizers; what the toolkit keeps until exit is not the tool's fault
int Shell(const std::string &command) {
    // The variables are set through the shell for the tool's process only; a nonzero result means
    // the command failed.
    return std::system(("ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=report_bugs=0 " + command).c_str());
}

TEST_F(DeploymentDataTest, TheGeneratorIsRepeatableAndFailsWithoutLeavingHalfAFolder) {
    test::ScopedTempDir dir("zv_assets");
    const fs::path a = dir.File("a/bin"), b = dir.File("b/bin"), bad = dir.File("bad/bin");
    for (const auto &p : {a, b, bad}) fs::create_directories(p);
    // Two runs into separate folders must list the same files in the same order, with identical
    // bytes.
    ASSERT_EQ(
        Shell(std::string(ZV_ASSETS_TOOL) + " " + a.string() + " " + dir.File("a.list") + " >/dev/null 2>&1"),
        0);
    ASSERT_EQ(
        Shell(std::string(ZV_ASSETS_TOOL) + " " + b.string() + " " + dir.File("b.list") + " >/dev/null 2>&1"),
        0);
    const auto made = Lines(dir.File("a.list"));
    ASSERT_EQ(made, Lines(dir.File("b.list")));
    for (const auto &f : made)
        EXPECT_EQ(ReadWholeFile((a / f).string()), ReadWholeFile((b / f).string())) << f;
    // the build's own run made the same files
    ASSERT_EQ(made, Lines(kManifest));
    // One sample file is also compared with the build's own copy.
    EXPECT_EQ(ReadWholeFile((a / "GiftImage/511.swf").string()), ReadWholeFile(kBin + "/GiftImage/511.swf"));

    // a file where a folder must go: the run fails, names it, and moves nothing in
    ASSERT_TRUE(WriteFileAtomic((bad / "GiftImage").string(), "in the way"));
    const std::string err = dir.File("bad.err");
    EXPECT_NE(
        Shell(std::string(ZV_ASSETS_TOOL) + " " + bad.string() + " " + dir.File("bad.list") + " 2>" + err),
        0);
    EXPECT_NE(ReadWholeFile(err)->find("GiftImage/"), std::string::npos) << *ReadWholeFile(err);
    EXPECT_FALSE(fs::exists(dir.File("bad.list")));
    // "bad/bin" must hold only the blocking file and "bad" only "bin", so neither the tool's
    // output nor a staging folder is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(bad), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("bad")), fs::directory_iterator()),
              1);  // no stage left
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) {
    // Forced offscreen so that no display is needed; the application object exists before any
    // image or movie is read.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
