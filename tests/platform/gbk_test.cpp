/*
 * Tests conversion between UTF-8 and GBK. Chinese round-trips exactly; unmappable or broken input
 * becomes '?' toward GBK and U+FFFD toward UTF-8; and GbkCut truncates to a byte limit without
 * splitting a double-byte character.
 */
#include <gtest/gtest.h>

#include "platform/Gbk.h"

namespace zv {
namespace {

TEST(Gbk, ChineseRoundTripsThroughGbkBytes) {
    const std::string text = "Zavira视频社区【提示】：您上次登陆的时间为";
    const std::string gbk = ToGbk(text);
    EXPECT_EQ(gbk.substr(0, 6), "Zavira");
    EXPECT_EQ(gbk.substr(6, 4), "\xCA\xD3\xC6\xB5");  // 视频
    EXPECT_EQ(FromGbk(gbk), text);
}

TEST(Gbk, UnmappableAndBrokenInputIsReplacedNotDropped) {
    EXPECT_EQ(ToGbk("a\xF0\x9F\x98\x80"
                    "b"),
              "a?b");  // emoji has no GBK form
    EXPECT_EQ(ToGbk("a\xE4\xB8"
                    "b"),
              "a?b");  // cut UTF-8 sequence
    EXPECT_EQ(FromGbk("a\xFF"
                      "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(FromGbk("ab\xC4"), "ab\xEF\xBF\xBD");  // lead byte at the very end
    EXPECT_EQ(ToGbk(""), "");
}

// With a limit of 2 the result is only "a", because byte 2 would cut 中 in half. With 5 the result
// is "a中b", for the same reason at 文.
TEST(Gbk, CutNeverSplitsADoubleByteCharacter) {
    const std::string gbk = ToGbk("a中b文");  // 1 + 2 + 1 + 2 bytes
    struct Case {
        size_t max;
        std::string expect;
    } cases[] = {{0, ""},  {1, "a"},  {2, "a"}, {3, ToGbk("a中")}, {4, ToGbk("a中b")}, {5, ToGbk("a中b")},
                 {6, gbk}, {100, gbk}};
    for (const auto &c : cases) EXPECT_EQ(GbkCut(gbk, c.max), c.expect) << c.max;
}

}  // namespace
}  // namespace zv
