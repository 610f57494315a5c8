/*
 * Builds the HTML fragments the chat panes display. Plain text parameters go through
 * AppendEscaped, either directly through EscapeHtml or by way of AppendBreaks and ChatTextToHtml,
 * and the client's own markup is put together around them. The fixed-layout builders pass their
 * result through Breaks, so CR LF becomes <br>. The member-link builders share Link, which writes
 * kChatLinkPrefix, the id and a tail into the href. Colours arrive either as 0x00BBGGRR numbers,
 * turned into hex by HtmlColour, or as text checked by CleanColourText.
 */
#include "client/room/ChatHtml.h"

#include "client/foundation/Emotion.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zv {

namespace {

// Drops C0 control bytes other than tab, LF and CR, and drops DEL; bytes from 0x80 up are kept, so
// UTF-8 multibyte sequences pass whole.
bool IsDropped(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f; }

void AppendEscaped(std::string &out, std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Works byte by byte: the five escaped characters are all ASCII, so no byte of a UTF-8
        // sequence matches a case, and each one reaches the default branch.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                if (!IsDropped(c)) out += ch;
        }
    }
}

// Escapes first and converts line breaks afterwards, because escaping leaves CR and LF untouched
// and the added <br> must not be escaped itself.
void AppendBreaks(std::string &out, std::string_view text) {
    std::string escaped;
    AppendEscaped(escaped, text);
    for (size_t i = 0; i < escaped.size(); ++i) {
        // A CR directly followed by LF is skipped, so the pair yields one <br>; a lone CR or LF
        // yields one each. Example: a CR LF b CR c becomes a<br>b<br>c.
        if (escaped[i] == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') continue;
        if (escaped[i] == '\n' || escaped[i] == '\r')
            out += "<br>";
        else
            out += escaped[i];
    }
}

// Font names come from the sender: letters, digits, blanks and anything beyond ASCII (CJK names),
// at most 64 bytes cut on a character boundary.
std::string CleanFontName(std::string_view name) {
    std::string out;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // Every other ASCII byte is dropped, quotes and angle brackets included, so the name
        // cannot end the face attribute it is placed in.
        if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == ' ' || c == '-' || c == '_')
            out += ch;
    }
    // Cuts at byte 64, moving back while out[cut] is a UTF-8 continuation byte (10xxxxxx).
    // Example: a three-byte character at bytes 63 to 65 gives cut 63, so that character is removed
    // whole.
    if (out.size() > 64) {
        size_t cut = 64;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    // An empty name, including one whose bytes were all dropped, falls back to the fixed font name
    // the other builders use.
    return out.empty() ? "宋体" : out;
}

}  // namespace

// Byte 0 of the number is red and byte 2 is blue: 255 (0x0000FF) gives #FF0000. The 8-byte buffer
// holds the seven characters plus the terminator, and bits above 24 are ignored.
std::string HtmlColour(uint32_t colour) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF,
                  (colour >> 16) & 0xFF);
    return buf;
}

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscaped(out, text);
    return out;
}

std::string ChatTextToHtml(std::string_view text, std::string_view emotion_dir) {
    std::string out;
    out.reserve(text.size() + 16);
    // Plain pieces go through AppendBreaks. Each name handed to the second callback becomes an IMG
    // whose source is the escaped emotion_dir followed by that name.
    ForEachEmotion(
        text, IsEmotionName, [&](std::string_view piece) { AppendBreaks(out, piece); },
        [&](std::string_view name) {
            out.append("<IMG src=\"");
            AppendEscaped(out, emotion_dir);
            out.append(name).append("\">");
        });
    return out;
}

std::string FontSpan(std::string_view html, const TChatFont &font) {
    std::string inner(html);
    // Bold is wrapped first and underline last, so all three flags give <u><i><b>html</b></i></u>.
    if (font.Bold) inner = "<b>" + inner + "</b>";
    if (font.Italic) inner = "<i>" + inner + "</i>";
    if (font.Underline) inner = "<u>" + inner + "</u>";
    // the font panel offers 8 to 36 points; a record without a size means 10
    const int size = font.Size == 0 ? 10 : std::clamp(font.Size, 8, 36);
    // Examples of the size rule: 0 gives 10pt, 4 gives 8pt, 50 gives 36pt. The name goes through
    // CleanFontName and the colour through HtmlColour, so no field of the font record is inserted
    // raw.
    return "<font face=\"" + CleanFontName(font.Name) + "\" style=\"font-size:" + std::to_string(size) +
           "pt\" color=\"" + HtmlColour(font.Colour) + "\">" + inner + "</font>";
}

namespace {

// every CR LF of a builder's result is a line break
std::string Breaks(std::string s) {
    // Each search restarts at the inserted <br>, which holds no CR or LF, so each pair is replaced
    // once; a lone CR or LF stays as it is.
    for (size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at))
        s.replace(at, 2, "<br>");
    return s;
}

// Shared shape of the member links: the href is kChatLinkPrefix + id + tail, the name is escaped,
// and the colour goes into a Font Color attribute, either quoted or bare.
std::string Link(uint32_t id, std::string_view tail, std::string_view colour, std::string_view name,
                 bool quoted) {
    const std::string n = std::to_string(id);
    std::string out =
        "<a id=" + n + " href=\"" + std::string(kChatLinkPrefix) + n + std::string(tail) + "\"><Font Color=";
    // The bare form is used only by UserLink, whose colour comes from HtmlColour and so contains
    // no blanks or quotes.
    out += quoted ? "\"" + std::string(colour) + "\"" : std::string(colour);
    return out + ">" + EscapeHtml(name) + "</Font></a>";
}

std::string SealPicture(uint32_t seal, std::string_view dir) {
    // dir is escaped because it goes into the src attribute.
    return "&nbsp;<img src=\"" + EscapeHtml(dir) + "seal/" + std::to_string(seal) + "_2.png\" />";
}

}  // namespace

std::string CleanColourText(std::string_view colour) {
    // Accepts # followed by exactly 3 or 6 hex digits; colour[0] is read only after the size test
    // has passed.
    const bool hex = colour.size() >= 2 && colour[0] == '#' && (colour.size() == 4 || colour.size() == 7) &&
                     std::all_of(colour.begin() + 1, colour.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    // A word of 1 to 20 ASCII letters is also accepted. Anything else, e.g. #12G or light-blue,
    // becomes #000000. The unsigned char casts keep isxdigit and isalpha defined for bytes above
    // 0x7F.
    const bool word = !colour.empty() && colour.size() <= 20 &&
                      std::all_of(colour.begin(), colour.end(),
                                  [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    return hex || word ? std::string(colour) : "#000000";
}

std::string FileAddress(std::string_view path) {
    // an absolute path brings its own first slash
    std::string out = !path.empty() && (path[0] == '/' || path[0] == '\\') ? "file://" : "file:///";
    for (char c : path) out += c == '\\' ? '/' : c;
    return out;
}

std::string TipLine(std::string_view html) {
    return Breaks("<font name=\"宋体\" color=\"#7982C1\" style=\"font-size:10pt\">" + std::string(html) +
                  "</font><br>");
}

std::string IconLine(std::string_view html, bool system, std::string_view dir) {
    // system picks one of two fixed icons under dir/images; only dir comes from outside, so only
    // dir is escaped.
    const std::string picture = EscapeHtml(dir) + (system ? "images/xitong.gif" : "images/guangbo.gif");
    return Breaks("<img border=\"0\" src=\"" + picture +
                  "\" /><font name=\"宋体\" color=\"#7982C1\" style=\"font-size:10pt\">&nbsp;" +
                  std::string(html) + "</font>");
}

std::string RedLine(std::string_view html) {
    return Breaks("<font name=\"宋体\" color=\"red\" style=\"font-size:10pt\">" + std::string(html) +
                  "<br><br></font>");
}

std::string ColourSpan(std::string_view html, uint32_t colour) {
    return Breaks("<font face=\"宋体\" color=\"" + HtmlColour(colour) + "\"  style=\"font-size:10pt\">" +
                  std::string(html) + "</font>");
}

std::string BoardLine(std::string_view text, std::string_view dir) {
    // The board text goes through ChatTextToHtml with dir + Emotion/, which already converts its
    // line breaks, so this result is not passed through Breaks.
    return "<font face=\"宋体\" color=balck  style=\"font-size:10pt\"><img src=\"" + EscapeHtml(dir) +
           "images/roomBoard.gif\" />【房间公告】:</font><font face=\"宋体\" color=red  "
           "style=\"font-size:10pt\">" +
           ChatTextToHtml(text, std::string(dir) + "Emotion/") + "</font><br><br>";
}

std::string ThanksLink(std::string_view text) {
    // text is escaped into the href, and the link handler receives it after DTGive/.
    return Breaks("<a href=\"" + std::string(kChatLinkPrefix) + "DTGive/" + EscapeHtml(text) + "\">感谢</a>");
}

std::string WelcomeLink(uint32_t user_id, std::string_view colour) {
    // Only the numeric id follows Trans/; the colour arrives as text, so CleanColourText checks
    // it.
    return "<a href=\"" + std::string(kChatLinkPrefix) + "Trans/" + std::to_string(user_id) +
           "\"><Font Color=\"" + CleanColourText(colour) + "\">欢迎</Font></a>";
}

std::string PlayLink(uint32_t emotion_id) {
    return "<a href=\"" + std::string(kChatLinkPrefix) + "Magic/" + std::to_string(emotion_id) +
           "\">播放</a>";
}

std::string UserLink(uint32_t id, std::string_view name, uint32_t colour) {
    return Link(id, "/", HtmlColour(colour), name, false);
}

std::string UserLinkWithSeal(uint32_t id, std::string_view name, std::string_view colour, uint32_t seal,
                             std::string_view dir) {
    const std::string link = Link(id, "/", CleanColourText(colour), name, true);
    // With seal 0 no seal picture is added and the link is returned alone.
    return seal == 0 ? link : SealPicture(seal, dir) + "&nbsp" + link;
}

std::string UserLinkWithBadge(uint32_t id, std::string_view name, uint32_t colour, uint32_t seal,
                              uint32_t badge, std::string_view dir) {
    // The badge picture under dir/Images/UserGroup/<badge>.gif is always added; the seal picture
    // is added only when seal is not 0.
    std::string out = seal ? SealPicture(seal, dir) : "";
    out += "&nbsp;<img src=\"" + EscapeHtml(dir) + "Images/UserGroup/" + std::to_string(badge) +
           ".gif\" />&nbsp;";
    return out + Link(id, "/", HtmlColour(colour), name, true);
}

std::string UserLinkColoured(uint32_t id, std::string_view name, std::string_view colour, bool linked,
                             uint32_t seal, std::string_view dir) {
    // When linked is false, the name is shown coloured but not clickable, and id and seal play no
    // part.
    if (linked) return UserLinkWithSeal(id, name, colour, seal, dir);
    return "<Font Color=\"" + CleanColourText(colour) + "\">" + EscapeHtml(name) + "</Font>";
}

std::string PrivateMicOfferLink(uint32_t id, std::string_view name, uint32_t colour) {
    return Link(id, "/PrivateMic", HtmlColour(colour), name, true);
}

std::string PrivateMicDecisionLink(uint32_t id, std::string_view name, uint32_t colour, int decision) {
    // The tail repeats the id followed by 1 or 2: id 42 with decision 1 gives
    // 42/MicPrivateSure/421. Any decision other than 1 yields 2.
    return Link(id, "/MicPrivateSure/" + std::to_string(id) + (decision == 1 ? "1" : "2"), HtmlColour(colour),
                name, true);
}

TChatText SplitChatText(std::string_view text) {
    // Only the first | separates; any later bars stay in the message.
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos) return {{}, std::string(text)};
    // A name longer than 30 bytes is cut at byte 30, then moved back while that byte is a
    // continuation byte. Example: bar at 40 and a three-byte character at bytes 29 to 31 give cut
    // 29. A bar within the first 30 bytes ends the name at the bar with no adjustment.
    size_t cut = std::min<size_t>(bar, 30);
    if (cut < bar)
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return {std::string(text.substr(0, cut)), std::string(text.substr(bar + 1))};
}

std::string ChatHeader(std::string_view sender, TChatAddressee to, std::string_view addressee,
                       bool is_public) {
    // A whisper adds a fixed word before each phrasing; the addressee text goes in unescaped, as
    // it is expected to be a ready-made link.
    const std::string how = is_public ? "" : "悄悄";
    std::string pattern(sender);
    switch (to) {
        case TChatAddressee::All: pattern += how + " 对所有人说 "; break;
        case TChatAddressee::Me: pattern += how + "对 您 说"; break;
        case TChatAddressee::Other: pattern += how + " 对 " + std::string(addressee) + " 说"; break;
    }
    // 255 goes through HtmlColour as #FF0000. ColourSpan also turns any CR LF into <br>.
    return ColourSpan(pattern + ": ", is_public ? 15181903 : 255);
}

std::string ChatLine(std::string_view header, std::string_view message_html, std::string_view time) {
    // header and message_html are inserted as built; only time is escaped.
    return "<Div Class=\"ChatMsg\">" + std::string(header) + std::string(message_html) +
           "<font style=\"font-size:9pt\"> (" + EscapeHtml(time) + ")</font></Div>";
}

}  // namespace zv
