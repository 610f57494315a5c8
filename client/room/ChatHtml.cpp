#include "client/room/ChatHtml.h"

#include <algorithm>
#include <cstdio>

namespace zv {

namespace {

bool IsDropped(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f; }

void AppendEscaped(std::string &out, std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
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

// Emoticons are named by number ("12.gif"); anything with a path in it stays text.
bool IsEmotionName(std::string_view name) {
    if (name.size() < 5 || name.size() > 64 || name.substr(name.size() - 4) != ".gif") return false;
    const std::string_view stem = name.substr(0, name.size() - 4);
    return std::all_of(stem.begin(), stem.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
               c == '-';
    });
}

void AppendBreaks(std::string &out, std::string_view text) {
    std::string escaped;
    AppendEscaped(escaped, text);
    for (size_t i = 0; i < escaped.size(); ++i) {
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
        if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == ' ' || c == '-' || c == '_')
            out += ch;
    }
    if (out.size() > 64) {
        size_t cut = 64;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out.empty() ? "宋体" : out;
}

}  // namespace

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
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('[', pos);
        if (open == std::string_view::npos) break;
        const size_t close = text.find("gif]", open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view name = text.substr(open + 1, close + 3 - open - 1);
        if (!IsEmotionName(name)) {
            AppendBreaks(out, text.substr(pos, open + 1 - pos));
            pos = open + 1;
            continue;
        }
        AppendBreaks(out, text.substr(pos, open - pos));
        out.append("<IMG src=\"");
        AppendEscaped(out, emotion_dir);
        out.append(name).append("\">");
        pos = close + 4;
    }
    AppendBreaks(out, text.substr(pos));
    return out;
}

std::string FontSpan(std::string_view html, const TChatFont &font) {
    std::string inner(html);
    if (font.Bold) inner = "<b>" + inner + "</b>";
    if (font.Italic) inner = "<i>" + inner + "</i>";
    if (font.Underline) inner = "<u>" + inner + "</u>";
    // the font panel offers 8 to 36 points; a record without a size means 10
    const int size = font.Size == 0 ? 10 : std::clamp(font.Size, 8, 36);
    return "<font face=\"" + CleanFontName(font.Name) + "\" style=\"font-size:" + std::to_string(size) +
           "pt\" color=\"" + HtmlColour(font.Colour) + "\">" + inner + "</font>";
}

}  // namespace zv
