// The chat input's files without windows: the emoticon sets and the phrase lists.
#include <gtest/gtest.h>

#include "client/room/ChatPhrases.h"
#include "client/room/EmotionConfig.h"
#include "protocol/room/RoomRecords.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

using test::TempDirTest;

// Loads the picker's config from the Emotion folder under the temporary directory, where each test
// writes the ini first.
class EmotionConfigTest : public TempDirTest {
protected:
    TEmotionConfig Load() { return TEmotionConfig::Load(P("Emotion")); }
};

TEST_F(EmotionConfigTest, ReadsTheCommonAndVipSetsWithTheirDefaults) {
    // The lower-case section is still read as the common set, and its missing Count and StartId
    // take 1 and 0. VIP set 2 is counted by Count=2 but has no section of its own.
    PutGbk("Emotion/EmConfig.Ini",
           "[sysemotion]\r\nName=默认\r\nEndId=104\r\n"
           "[VipEmotion]\r\nCount=2\r\n"
           "[VipEmotion1]\r\nName=会员\r\nCount=31\r\nStartId=200\r\nEndId=230\r\nindex=3\r\n");
    const auto c = Load();
    ASSERT_EQ(c.Tabs().size(), 3u);
    const auto &sys = c.Tabs()[0], &vip = c.Tabs()[1], &bare = c.Tabs()[2];
    EXPECT_EQ(sys.Name, "默认");
    EXPECT_EQ(sys.Count, 1);
    EXPECT_EQ(sys.StartId, 0);
    EXPECT_EQ(sys.EndId, 104);
    EXPECT_EQ(sys.Picture, P("Emotion/image/SysEmotion.bmp"));
    EXPECT_EQ(vip.Name, "会员");
    EXPECT_EQ(vip.Count, 31);
    EXPECT_EQ(vip.StartId, 200);
    EXPECT_EQ(vip.EndId, 230);
    EXPECT_EQ(vip.Index, 3);
    EXPECT_EQ(vip.Picture, P("Emotion/image/VipEm1.bmp"));
    // a set named by the count but missing from the file is there with every default
    EXPECT_EQ(bare.Name, "");
    EXPECT_EQ(bare.Count, 1);
    EXPECT_EQ(bare.StartId, 0);
    EXPECT_EQ(bare.EndId, 0);
    EXPECT_EQ(bare.Index, 0);
    EXPECT_EQ(bare.Picture, P("Emotion/image/VipEm2.bmp"));
    // A gif path is the id plus .gif, directly in the Emotion folder.
    EXPECT_EQ(c.GifPath(90), P("Emotion/90.gif"));

    struct Case {
        size_t tab;
        int x, y;
        std::optional<int64_t> id;
    } cases[] = {
        {0, 0, 0, 0},       {0, 29, 29, 0}, {0, 30, 0, 1},  {0, 449, 0, 14}, {0, 450, 0, {}}, {0, 0, 30, 15},
        {0, 420, 180, 104},  // last cell of the set
        {0, 0, 210, {}},    {0, -1, 0, {}}, {1, 0, 0, 200}, {1, 0, 60, 230}, {1, 30, 60, {}}, {3, 0, 0, {}},
    };
    // IdAt maps a pixel to StartId plus row times 15 plus column, with 30-pixel cells. (420,180)
    // is column 14, row 6, so 0+90+14 = 104, the last id. (0,210) would be 105, past EndId, and x
    // 450 is a sixteenth column, so both give none. So do negative pixels and a tab index past the
    // last.
    for (const auto &k : cases)
        EXPECT_EQ(c.IdAt(k.tab, k.x, k.y), k.id) << "tab " << k.tab << " at " << k.x << "," << k.y;
}

TEST_F(EmotionConfigTest, AMissingOrGarbledFileGivesNoTabs) {
    EXPECT_TRUE(Load().Tabs().empty());
    // Malformed bytes with an embedded NUL give no tabs rather than an error.
    PutRaw("Emotion/EmConfig.Ini", std::string("\xff\xfe\x00[[=\x81\r\nCount=\n", 16));
    EXPECT_TRUE(Load().Tabs().empty());
    // The non-numeric EndId leaves only id 0, so (30,0), which would be id 1, gives none; the huge
    // Count must not be honoured in full.
    PutGbk("Emotion/EmConfig.Ini", "[SysEmotion]\r\nEndId=x\r\n[VipEmotion]\r\nCount=2147483647\r\n");
    const auto c = Load();
    ASSERT_FALSE(c.Tabs().empty());
    EXPECT_LE(c.Tabs().size(), 64u) << "a garbled count must not build endless tabs";
    EXPECT_EQ(c.IdAt(0, 0, 0), 0);
    EXPECT_EQ(c.IdAt(0, 30, 0), std::nullopt);
}

TEST(EmotionRights, EmoticonsAbove89NeedTheVipFacesRight) {
    // Ids up to 89 are free. From 90 the rights key must carry right 21, and the VIP room right
    // does not count.
    EXPECT_TRUE(MayUseEmotion(89, 0));
    EXPECT_FALSE(MayUseEmotion(90, 0));
    EXPECT_FALSE(MayUseEmotion(90, room::WithRight(0, room::kRightVipRoom)));
    EXPECT_TRUE(MayUseEmotion(90, room::WithRight(0, 21)));
}

class ChatPhrasesTest : public TempDirTest {};

TEST_F(ChatPhrasesTest, AutoReplyOkCleansTheTextAndPutsANewOneOnTopOfTheList) {
    // The list file name is built from the member number inside the given folder.
    const std::string path = AutoReplyListPath(P("Setting"), 10002);
    EXPECT_EQ(path, P("Setting/AutoReply10002.58"));
    struct Case {
        bool enabled;
        std::string text;
        TAutoReply want;
        std::vector<std::string> list;
    } cases[] = {
        {true, "<b>我在忙</b>", {true, "(b)我在忙(/b)"}, {"(b)我在忙(/b)", "马上回来", "不在"}},
        {true, "", {false, ""}, {"马上回来", "不在"}},
        {true, "不在", {true, "不在"}, {"马上回来", "不在"}},
        {false, "稍等", {false, "稍等"}, {"稍等", "马上回来", "不在"}},
    };
    // Each case starts from the same two-line list. Angle brackets become round ones, and empty
    // text disables the reply and leaves the list alone. Text already listed keeps the order as it
    // was, and a disabled reply still goes on top of the list.
    for (const auto &k : cases) {
        PutGbk("Setting/AutoReply10002.58", "马上回来\r\n不在\r\n");
        const auto r = AcceptAutoReply(path, k.enabled, k.text);
        EXPECT_EQ(r.Enabled, k.want.Enabled) << k.text;
        EXPECT_EQ(r.Text, k.want.Text) << k.text;
        EXPECT_EQ(LoadPhraseList(path), k.list) << k.text;
    }
    // a member's first reply makes the list file
    const std::string fresh = AutoReplyListPath(P("Other"), 7);
    // With no file yet, accepting creates it, holding the one reply in GBK with a CRLF ending.
    AcceptAutoReply(fresh, true, "你好");
    EXPECT_EQ(ReadWholeFile(fresh), ToGbk("你好\r\n"));
}

TEST_F(ChatPhrasesTest, QuickPhrasesAreSavedOneALineAndNeverWithAnEmptyOne) {
    const std::string path = HotSayPath(P("Setting/"));
    EXPECT_EQ(path, P("Setting/HotSay.58"));
    PutGbk("Setting/HotSay.58", "旧的\r\n");
    // One empty phrase makes the whole save fail and leaves the old file as it was.
    EXPECT_FALSE(SaveHotSay(path, {"大家好", ""}));
    EXPECT_EQ(LoadPhraseList(path), std::vector<std::string>{"旧的"});
    // A newline inside a phrase is saved as a space, keeping one phrase per line.
    EXPECT_TRUE(SaveHotSay(path, {"大家好", "第一行\n第二行"}));
    EXPECT_EQ(LoadPhraseList(path), (std::vector<std::string>{"大家好", "第一行 第二行"}));
}

}  // namespace
}  // namespace zv
