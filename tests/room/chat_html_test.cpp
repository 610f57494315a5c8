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
    for (const auto &c : cases) EXPECT_EQ(ChatTextToHtml(c.in, kDir), c.out) << c.in;

    const std::string long_text(2000, '<');
    EXPECT_EQ(ChatTextToHtml(long_text, kDir).size(), 2000u * 4);
}

TEST(ChatHtml, FontSpanHoldsTheRecordToWhatThePanelOffers) {
    TChatFont f;
    f.Name = "宋体";
    f.Size = 12;
    f.Colour = 15181903;
    f.Bold = f.Underline = true;
    EXPECT_EQ(FontSpan("hi", f),
              "<font face=\"宋体\" style=\"font-size:12pt\" color=\"#4FA8E7\"><u><b>hi</b></u></font>");

    f = {};
    f.Name = std::string(40, 'A') + "\" onmouseover=\"x";
    f.Size = 255;
    f.Colour = 0xFF123456;
    const std::string span = FontSpan("x", f);
    EXPECT_EQ(span, "<font face=\"" + std::string(40, 'A') +
                        " onmouseoverx\" style=\"font-size:36pt\" color=\"#563412\">x</font>");
    f.Name = "";
    f.Size = 0;
    f.Colour = 0;
    EXPECT_EQ(FontSpan("x", f), "<font face=\"宋体\" style=\"font-size:10pt\" color=\"#000000\">x</font>");
    f.Size = -3;
    EXPECT_NE(FontSpan("x", f).find("font-size:8pt"), std::string::npos);
    f.Name = std::string(70, 'a') + "汉";  // cut to 64 bytes
    EXPECT_NE(FontSpan("x", f).find("face=\"" + std::string(64, 'a') + "\""), std::string::npos);
}

}  // namespace
}  // namespace zv
