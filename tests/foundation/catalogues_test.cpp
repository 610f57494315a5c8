/*
 * Checks the catalogue loaders that read XML lists of gifts, cars, seals, magic emotions, games
 * and acclaim items into THashList tables keyed by ID, along with the emoticon markup conversion
 * and SplitText. Each fixture test writes a file into a temporary directory with PutGbk or PutRaw,
 * calls a loader on the path from P, and checks the returned count, the key order and chosen
 * fields. The loaders differ on a bad entry: gifts and games skip it and go on, while cars, seals
 * and emotions stop there and keep only what came before.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "client/foundation/Catalogues.h"
#include "client/foundation/Emotion.h"
#include "client/foundation/TextUtils.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

class CatalogueTest : public test::TempDirTest {};

// Collects the keys in iteration order, so a single vector comparison checks both which records
// exist and the order the list keeps them in.
template <class T>
std::vector<uint32_t> Keys(const THashList<T> &list) {
    std::vector<uint32_t> keys;
    for (auto &e : list) keys.push_back(e.key);
    return keys;
}

// Gift 1 keeps its negative price, and "false" parses as a Notick value. Gift "x" fails its ID and
// is dropped, so 3 of the 4 entries count. Gift 413 is written third but must come out first, and
// its price becomes prices.WholeServer.
TEST_F(CatalogueTest, GiftsSkipBadEntriesAndPutFireworksFirst) {
    PutGbk(
        "GiftList.xml",
        "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Gifts>"
        "<G GiftID=\"1\" GiftPrice=\"-50\" GiftName=\"玫瑰\" GroupID=\"1\" Notick=\"false\" GiftUnit=\"朵\"/>"
        "<G GiftID=\"x\" GiftPrice=\"1\" GiftName=\"bad\" GroupID=\"1\" Notick=\"0\"/>"
        "<G GiftID=\"413\" GiftPrice=\"500000\" GiftName=\"全服烟花\" GroupID=\"5\" Notick=\"1\" "
        "ExchangePercent=\"80\"/>"
        "<G GiftID=\"2\" GiftPrice=\"10\" GiftName=\"a\" GroupID=\"9\" Notick=\"True\" "
        "ExchangePercent=\"?\"/>"
        "</Gifts>");
    THashList<TGift> gifts;
    TFireworksPrices prices;
    // Set away from its default so the test can see loading reset it; the file has no gift 412, so
    // CurrentRoom must return to 100000.
    prices.CurrentRoom = 1;
    EXPECT_EQ(LoadGiftList(P("GiftList.xml"), gifts, prices), 3u);
    EXPECT_EQ(Keys(gifts), (std::vector<uint32_t>{413, 1, 2}));
    EXPECT_EQ(gifts.Find(1)->GiftName, "玫瑰");
    EXPECT_EQ(gifts.Find(1)->GiftUnit, "朵");
    EXPECT_EQ(gifts.Find(1)->GiftPrice, -50);
    EXPECT_TRUE(gifts.Find(2)->Notick);
    // An ExchangePercent of "?" does not drop the entry: it keeps 100, while 413's explicit 80 is
    // kept as written. Notick "True" also reads as true.
    EXPECT_EQ(gifts.Find(2)->ExchangePercent, 100);
    EXPECT_EQ(gifts.Find(413)->ExchangePercent, 80);
    EXPECT_EQ(prices.CurrentRoom, 100000);  // back to its default: no gift 412
    EXPECT_EQ(prices.WholeServer, 500000);
}

// The car price "oops" ends the load, so car 3 after it is never read and the count is 1. The seal
// list ends at the empty SealID, leaving 7 and 8, and a missing ShowTime becomes 15. The emotion
// list ends at the price "five".
TEST_F(CatalogueTest, CarsSealsAndEmotionsStopAtTheFirstBadEntry) {
    PutGbk("CarList.xml",
           "<Cars><c CarID=\"1\" CarName=\"宝马\" CarPrice=\"100\" ShowTime=\"5\"/>"
           "<c CarID=\"2\" CarName=\"x\" CarPrice=\"oops\" ShowTime=\"5\"/>"
           "<c CarID=\"3\" CarName=\"y\" CarPrice=\"1\" ShowTime=\"5\"/></Cars>");
    THashList<TMyCar> cars;
    EXPECT_EQ(LoadCarList(P("CarList.xml"), cars), 1u);
    EXPECT_EQ(cars.Find(1)->CarName, "宝马");

    PutGbk("SealList.xml",
           "<S><s SealID=\"7\" SealPrice=\"10\" SealName=\"猪头\" GroupID=\"2\"/>"
           "<s SealID=\"8\" SealPrice=\"10\" SealName=\"b\" GroupID=\"2\" ShowTime=\"30\"/>"
           "<s SealID=\"\" SealPrice=\"10\" SealName=\"c\" GroupID=\"2\"/>"
           "<s SealID=\"9\" SealPrice=\"10\" SealName=\"d\" GroupID=\"2\"/></S>");
    THashList<TSealItem> seals;
    EXPECT_EQ(LoadSealList(P("SealList.xml"), seals), 2u);
    EXPECT_EQ(seals.Find(7)->ShowTime, 15);
    EXPECT_EQ(seals.Find(8)->ShowTime, 30);

    PutGbk("migface.xml",
           "<M><e><index>1</index><Price>5</Price><PStrName>飞吻</PStrName><FContent>么么</"
           "FContent><nType>2</nType></e>"
           "<e><index>2</index><Price>five</Price><nType>1</nType></e></M>");
    THashList<TMagicEmotion> emotions;
    EXPECT_EQ(LoadMagicEmotions(P("migface.xml"), emotions), 1u);
    EXPECT_EQ(emotions.Find(1)->FContent, "么么");
    EXPECT_EQ(emotions.Find(1)->nType, 2);
}

// A game with an empty GameID is skipped rather than ending the load, so 1 and 3 remain in file
// order. For acclaim items, every "images/" in Html, inside the img tag or in plain text, is
// replaced by the directory argument.
TEST_F(CatalogueTest, GamesSkipAndAcclaimsPointImagesAtTheProgram) {
    PutGbk("GameList.xml",
           "<G><g GameID=\"1\" GameName=\"斗地主\"/><g GameID=\"\"/><g GameID=\"3\" GameName=\"c\"/></G>");
    THashList<TGame> games;
    EXPECT_EQ(LoadGameList(P("GameList.xml"), games), 2u);
    EXPECT_EQ(Keys(games), (std::vector<uint32_t>{1, 3}));

    PutGbk("Accalim.xml",
           "<A><i><Index>4</Index><Name>鼓掌</Name><Html>&lt;img "
           "src=\"images/a.gif\"&gt;images/b</Html></i></A>");
    THashList<TAccalimItem> items;
    EXPECT_EQ(LoadAccalim(P("Accalim.xml"), "/opt/zv/Accalim/", items), 1u);
    EXPECT_EQ(items.Find(4)->Html, "<img src=\"/opt/zv/Accalim/a.gif\">/opt/zv/Accalim/b");
}

// A record is added before the first load so the test can see a missing file still empties the
// table. A document cut inside its second element still yields the first car.
TEST_F(CatalogueTest, BrokenMissingOrEmptyFilesKeepWhatWasRead) {
    THashList<TMyCar> cars;
    cars.Add(99, std::make_unique<TMyCar>());
    EXPECT_EQ(LoadCarList(P("none.xml"), cars), 0u);
    EXPECT_TRUE(cars.Empty());  // cleared even when the file is missing
    // a document cut short keeps the entries before the cut
    PutRaw("cut.xml", "<Cars><c CarID=\"1\" CarName=\"a\" CarPrice=\"1\" ShowTime=\"1\"/><c Car");
    EXPECT_EQ(LoadCarList(P("cut.xml"), cars), 1u);
    // Empty text, a lone '<', a long run of '<' and a few binary bytes with an embedded NUL must
    // each give a count of 0 rather than an error or a crash.
    const std::string inputs[] = {"", "<", std::string(100000, '<'), std::string("\xFF\xFE<\x00", 4)};
    for (const auto &in : inputs) {
        PutRaw("bad.xml", in);
        EXPECT_EQ(LoadCarList(P("bad.xml"), cars), 0u);
    }
}

// The number 7 becomes "7-1.png" in every index1 and "7-2.png" in every index2 under "second",
// even when index1 repeats. The "first" element and the name child stay unchanged.
TEST_F(CatalogueTest, FireworksPicturesAreSetInTheSecondChild) {
    PutGbk("Fireworks.xml",
           "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<root><first><index1>keep</index1></first>"
           "<second><index1>a</index1><index2>b</index2><index1>c</index1><name>烟花</name></second></root>");
    EXPECT_TRUE(SetFireworksImages(P("Fireworks.xml"), 7));
    pugi::xml_document doc;
    ASSERT_TRUE(LoadXmlFile(P("Fireworks.xml"), doc));
    auto second = doc.document_element().child("second");
    EXPECT_STREQ(doc.document_element().child("first").child("index1").text().get(), "keep");
    std::vector<std::string> values;
    for (auto c : second.children()) values.push_back(c.text().get());
    EXPECT_EQ(values, (std::vector<std::string>{"7-1.png", "7-2.png", "7-1.png", "烟花"}));
    // The rewritten file must still hold the GBK bytes of the name, not UTF-8. A missing file
    // makes SetFireworksImages return false.
    EXPECT_NE(ReadWholeFile(P("Fireworks.xml"))->find(ToGbk("烟花")), std::string::npos);  // still GBK
    EXPECT_FALSE(SetFireworksImages(P("missing.xml"), 1));
}

// EmotionTextToHtml turns each [name.gif] into an IMG tag under the given folder, and
// EmotionHtmlToText reverses it. Only the file name after the last slash or backslash is kept, so
// a file URL and a Windows path both come back as bracketed names.
TEST(Emotion, MarkupRoundTrips) {
    const std::string dir = "/opt/zv/Emotion/";
    const std::string text = "hi [smile.gif] and [cry.gif]!";
    const std::string html = EmotionTextToHtml(text, dir);
    EXPECT_EQ(html, "hi <IMG src=\"/opt/zv/Emotion/smile.gif\"> and <IMG src=\"/opt/zv/Emotion/cry.gif\">!");
    EXPECT_EQ(EmotionHtmlToText(html), text);
    EXPECT_EQ(EmotionHtmlToText("<IMG src=\"file:///C:/x/Emotion/a.gif\">"), "[a.gif]");
    EXPECT_EQ(EmotionHtmlToText("<IMG src=\"C:\\x\\b.gif\">"), "[b.gif]");
}

// '[a.gif]gif]' ends at the first ".gif]", and '[x [y.gif]' starts at the last '[' before it.
// Names holding a slash, backslash, ".." or a quote stay plain text, so no tag points outside dir
// and no name can close the src attribute. Unclosed or empty markup is left as is.
TEST(Emotion, ShortestMatchAndNothingThatEscapesTheAttribute) {
    const std::string dir = "E/";
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"[a.gif]gif]", "<IMG src=\"E/a.gif\">gif]"},
        {"[x [y.gif]", "[x <IMG src=\"E/y.gif\">"},
        // nothing outside the emoticon folder
        {"[../../x.gif]", "[../../x.gif]"},
        {"[a/b.gif] [c\\d.gif] [/etc/e.gif]", "[a/b.gif] [c\\d.gif] [/etc/e.gif]"},
        {"[\"><script>.gif] [ok.gif]", "[\"><script>.gif] <IMG src=\"E/ok.gif\">"},
        {"no markup [here", "no markup [here"},
        {"[.gif", "[.gif"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(EmotionTextToHtml(c.in, dir), c.out) << c.in;
}

// One trailing empty piece is dropped, but inner ones are kept. So "a|b|" gives two pieces and
// "a||b" gives three. An empty string gives none, and a lone '|' gives one empty piece.
TEST(SplitText, PiecesBetweenSeparators) {
    struct Case {
        const char *in;
        std::vector<std::string> out;
    } cases[] = {{"a|b|c", {"a", "b", "c"}},
                 {"a|b|", {"a", "b"}},
                 {"a||b", {"a", "", "b"}},
                 {"", {}},
                 {"|", {""}},
                 {"abc", {"abc"}}};
    for (const auto &c : cases) EXPECT_EQ(SplitText(c.in, '|'), c.out) << c.in;
}

}  // namespace
}  // namespace zv
