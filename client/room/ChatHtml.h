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

// A received chat text is "font name|message"; the name is cut to 30 bytes on a character boundary.
// Without a "|" the whole text is the message.
struct TChatText {
    std::string FontName, Message;
};
TChatText SplitChatText(std::string_view text);

// The header of a chat line: sender and addressee are member links already built; public lines are
// in the name-link colour, whispers in red.
enum class TChatAddressee { All, Me, Other };
std::string ChatHeader(std::string_view sender, TChatAddressee to, std::string_view addressee,
                       bool is_public);
// A whole line of a pane: header, the message's HTML and the time "hh:mm:ss".
std::string ChatLine(std::string_view header, std::string_view message_html, std::string_view time);

// Pseudo links of the panes: never fetched; the link handler reads what follows the prefix.
inline constexpr std::string_view kChatLinkPrefix = "zvlink://cmd/";
static_assert(kChatLinkPrefix.size() == 13);

// A colour text from a catalogue or a caller: "#RGB"/"#RRGGBB" or a colour word, else black.
std::string CleanColourText(std::string_view colour);

// Builders of the room's own fragments. Parameters named html are the client's own markup; every
// other text is escaped here. dir: the program directory with a trailing slash.
std::string FileAddress(std::string_view path);
std::string TipLine(std::string_view html);
std::string IconLine(std::string_view html, bool system, std::string_view dir);
std::string RedLine(std::string_view html);
std::string ColourSpan(std::string_view html, uint32_t colour);
std::string BoardLine(std::string_view text, std::string_view dir);
std::string ThanksLink(std::string_view text);
std::string WelcomeLink(uint32_t user_id, std::string_view colour);
std::string PlayLink(uint32_t emotion_id);

// The clickable member names. name: the member's nickname (or number) as plain text.
std::string UserLink(uint32_t id, std::string_view name, uint32_t colour);
std::string UserLinkWithSeal(uint32_t id, std::string_view name, std::string_view colour, uint32_t seal,
                             std::string_view dir);
std::string UserLinkWithBadge(uint32_t id, std::string_view name, uint32_t colour, uint32_t seal,
                              uint32_t badge, std::string_view dir);
std::string UserLinkColoured(uint32_t id, std::string_view name, std::string_view colour, bool linked,
                             uint32_t seal, std::string_view dir);
std::string PrivateMicOfferLink(uint32_t id, std::string_view name, uint32_t colour);
// decision: 1 accept, 2 refuse
std::string PrivateMicDecisionLink(uint32_t id, std::string_view name, uint32_t colour, int decision);

}  // namespace zv
