// Turning what members send into what the chat panes show. A member's text never becomes markup: it
// is escaped, and only the client's own pieces are added — line breaks, pictures of the program's
// Emotion folder, and the font of the sender's font record with every value held to what the font
// panel can produce.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// The font record that travels with every chat line.
struct TChatFont {
    std::string Name;     // UTF-8
    int Size = 10;        // points
    uint32_t Colour = 0;  // 0x00BBGGRR
    bool Bold = false, Italic = false, Underline = false;
};

// "#RRGGBB" of a 0x00BBGGRR colour
std::string HtmlColour(uint32_t colour);

// & < > " ' as entities; control characters other than tab and line breaks dropped
std::string EscapeHtml(std::string_view text);

// A member's text as pane HTML: escaped, "[name.gif]" as a picture of emotion_dir when the name is a
// plain file name, CR LF and LF as <br>.
std::string ChatTextToHtml(std::string_view text, std::string_view emotion_dir);

// html wrapped in the font record's formatting; the font's own values are cleaned, not trusted.
std::string FontSpan(std::string_view html, const TChatFont &font);

}  // namespace zv
