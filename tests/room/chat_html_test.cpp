/*
 * Checks the pure HTML builders behind the chat pane by comparing whole output strings. Message
 * text is escaped and its emoticon tags become images, and font records become spans with bounded
 * values. Members become command links, and received lines are split into font and message, then
 * framed by a header and a timestamp. The hostile inputs show that markup, quotes and control
 * bytes stay inside their own text or attribute.
 */
#include <gtest/gtest.h>

#include "client/room/ChatHtml.h"

namespace zv {
namespace {

constexpr std::string_view kDir = "/opt/zv/Emotion/";

TEST(ChatHtml, HostileTextsBecomeHarmlessText) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"你好[12.gif]!", "你好<IMG src=\"/opt/zv/Emotion/12.gif\">!"},
        {"a\r\nb\nc", "a<br>b<br>c"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"<a href=\"javascript:alert(1)\">x</a>",
         "&lt;a href=&quot;javascript:alert(1)&quot;&gt;x&lt;/a&gt;"},
        {"file:///etc/passwd & 'q'", "file:///etc/passwd &amp; &#39;q&#39;"},
        // emotion names that would leave the folder or the attribute stay text
        {"[../../etc/x.gif]", "[../../etc/x.gif]"},
        {"[\" onload=\"alert(1).gif]", "[&quot; onload=&quot;alert(1).gif]"},
        {"[a/b.gif][7.gif]", "[a/b.gif]<IMG src=\"/opt/zv/Emotion/7.gif\">"},
        {"[.gif][gif]", "[.gif][gif]"},
        {std::string_view("a\0b\x01\x7f"
                          "c\td",
                          8),
         "abc\td"},
        {"\xff\xfe<", "\xff\xfe&lt;"},  // broken bytes pass as bytes; the pane shows replacement marks
    };
    // Tags stay text when the name has a slash, an empty stem or no .gif suffix. NUL, 0x01 and
    // 0x7F are dropped but tab is kept, and the explicit length 8 keeps the embedded NUL in the
    // input.
    for (const auto &c : cases) EXPECT_EQ(ChatTextToHtml(c.in, kDir), c.out) << c.in;

    const std::string long_text(2000, '<');
    // Each '<' becomes the four bytes &lt;, so 2000 of them give exactly 8000 bytes: nothing is
    // cut at this length.
    EXPECT_EQ(ChatTextToHtml(long_text, kDir).size(), 2000u * 4);
}

TEST(ChatHtml, FontSpanHoldsTheRecordToWhatThePanelOffers) {
    TChatFont f;
    f.Name = "宋体";
    f.Size = 12;
    // 15181903 is 0xE7A84F, written low byte first: red 4F, green A8, blue E7, hence #4FA8E7.
    f.Colour = 15181903;
    f.Bold = f.Underline = true;
    EXPECT_EQ(FontSpan("hi", f),
              "<font face=\"宋体\" style=\"font-size:12pt\" color=\"#4FA8E7\"><u><b>hi</b></u></font>");

    f = {};
    // Quotes and '=' are stripped from the face, leaving ' onmouseoverx' inside the attribute.
    // Size 255 is held to 36pt. The top byte of 0xFF123456 is ignored and the other three are
    // reversed to #563412.
    f.Name = std::string(40, 'A') + "\" onmouseover=\"x";
    f.Size = 255;
    f.Colour = 0xFF123456;
    const std::string span = FontSpan("x", f);
    EXPECT_EQ(span, "<font face=\"" + std::string(40, 'A') +
                        " onmouseoverx\" style=\"font-size:36pt\" color=\"#563412\">x</font>");
    f.Name = "";
    f.Size = 0;
    f.Colour = 0;
    // An empty name takes the 宋体 default and size 0 takes 10pt.
    EXPECT_EQ(FontSpan("x", f), "<font face=\"宋体\" style=\"font-size:10pt\" color=\"#000000\">x</font>");
    f.Size = -3;
    // A negative size goes to the 8pt floor, not to the 10pt default.
    EXPECT_NE(FontSpan("x", f).find("font-size:8pt"), std::string::npos);
    f.Name = std::string(70, 'a') + "汉";  // cut to 64 bytes
    EXPECT_NE(FontSpan("x", f).find("face=\"" + std::string(64, 'a') + "\""), std::string::npos);
}

TEST(ChatHtml, NameLinksCarryTheMemberAndEscapeTheNickname) {
    constexpr std::string_view dir = "/opt/zv/";
    EXPECT_EQ(UserLink(10002, "小雨", 15181903),
              "<a id=10002 href=\"zvlink://cmd/10002/\"><Font Color=#4FA8E7>小雨</Font></a>");
    EXPECT_EQ(UserLinkWithSeal(10002, "小雨(10002)", "#4D0028", 7, dir),
              "&nbsp;<img src=\"/opt/zv/seal/7_2.png\" />&nbsp<a id=10002 href=\"zvlink://cmd/10002/\"><Font "
              "Color=\"#4D0028\">小雨(10002)</Font></a>");
    // 61695 is 0x00F0FF, read low byte first as #FFF000; badge 33 names its gif under
    // Images/UserGroup.
    EXPECT_EQ(
        UserLinkWithBadge(5, "a", 61695, 0, 33, dir),
        "&nbsp;<img src=\"/opt/zv/Images/UserGroup/33.gif\" />&nbsp;<a id=5 href=\"zvlink://cmd/5/\"><Font "
        "Color=\"#FFF000\">a</Font></a>");
    // The id 9 and the last argument 2 are joined in the command path as 92.
    EXPECT_EQ(PrivateMicDecisionLink(9, "b", 0, 2),
              "<a id=9 href=\"zvlink://cmd/9/MicPrivateSure/92\"><Font Color=\"#000000\">b</Font></a>");
    EXPECT_EQ(WelcomeLink(9, "#fff000"),
              "<a href=\"zvlink://cmd/Trans/9\"><Font Color=\"#fff000\">欢迎</Font></a>");

    // a nickname or colour text that tries to leave its place stays text
    const std::string hostile =
        UserLinkColoured(9, "<img src=x onerror=alert(1)>", "red\" onclick=\"x", false, 0, dir);
    // The colour text is not a # colour, so black replaces it; this call gives no anchor, only the
    // escaped name in a font tag.
    EXPECT_EQ(hostile, "<Font Color=\"#000000\">&lt;img src=x onerror=alert(1)&gt;</Font>");
    EXPECT_EQ(ThanksLink("a\"><script>"),
              "<a href=\"zvlink://cmd/DTGive/a&quot;&gt;&lt;script&gt;\">感谢</a>");
    EXPECT_EQ(TipLine("a\r\nb"),
              "<font name=\"宋体\" color=\"#7982C1\" style=\"font-size:10pt\">a<br>b</font><br>");
}

TEST(ChatHtml, ReceivedLinesSplitTheirFontAndCarryTheirHeader) {
    const struct {
        std::string_view in, font, message;
    } splits[] = {
        {"宋体|你好|再见", "宋体", "你好|再见"},
        {"no bar", "", "no bar"},
        {"|", "", ""},
        // 31 bytes before the bar: cut to 30, and a character is never cut in two
        {"0123456789012345678901234567890|m", "012345678901234567890123456789", "m"},
        {"0123456789012345678901234567汉|m", "0123456789012345678901234567", "m"},
    };
    // The font part ends at the first bar only, so later bars stay in the message. In the last
    // case 汉 occupies bytes 29 to 31, so a cut after byte 30 would split it; it is dropped whole
    // instead.
    for (const auto &c : splits) {
        const TChatText t = SplitChatText(c.in);
        EXPECT_EQ(t.FontName, c.font) << c.in;
        EXPECT_EQ(t.Message, c.message) << c.in;
    }

    const std::string a = "<a>A</a>", b = "<a>B</a>";
    // Lines to everyone and to another member use #4FA8E7, while a whisper to the reader uses red.
    EXPECT_EQ(
        ChatHeader(a, TChatAddressee::All, "", true),
        "<font face=\"宋体\" color=\"#4FA8E7\"  style=\"font-size:10pt\"><a>A</a> 对所有人说 : </font>");
    EXPECT_EQ(
        ChatHeader(a, TChatAddressee::Me, "", false),
        "<font face=\"宋体\" color=\"#FF0000\"  style=\"font-size:10pt\"><a>A</a>悄悄对 您 说: </font>");
    EXPECT_EQ(
        ChatHeader(a, TChatAddressee::Other, b, true),
        "<font face=\"宋体\" color=\"#4FA8E7\"  style=\"font-size:10pt\"><a>A</a> 对 <a>B</a> 说: </font>");
    EXPECT_EQ(ChatLine("H", "M", "12:00:01"),
              "<Div Class=\"ChatMsg\">HM<font style=\"font-size:9pt\"> (12:00:01)</font></Div>");
}

}  // namespace
}  // namespace zv
