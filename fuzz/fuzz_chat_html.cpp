// Chat texts and font records come from other members. Whatever they hold, the pane HTML built from
// them has only the client's own tags; anything else aborts.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "client/room/ChatHtml.h"

namespace {

constexpr std::string_view kDir = "/opt/zv/Emotion/";

bool StartsWith(std::string_view s, size_t at, std::string_view p) { return s.substr(at, p.size()) == p; }

// <br> and <IMG src="dir NAME.gif"> with a plain name are the only markup allowed in a text.
void CheckText(std::string_view html) {
    for (size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '"' || c == '\'' || c == '>') std::abort();  // outside a tag of ours
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) std::abort();
        if (c != '<') continue;
        if (StartsWith(html, i, "<br>")) {
            i += 3;
            continue;
        }
        const std::string_view open = "<IMG src=\"/opt/zv/Emotion/";
        if (!StartsWith(html, i, open)) std::abort();
        size_t j = i + open.size();
        while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '_' ||
                                   html[j] == '-' || html[j] == '.'))
            ++j;
        if (!StartsWith(html, j, "\">") || html.substr(j - 4, 4) != ".gif") std::abort();
        i = j + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    CheckText(zv::ChatTextToHtml(in, kDir));
    const zv::TChatText split = zv::SplitChatText(in);
    if (split.FontName.size() > 30 || split.FontName.find('|') != std::string::npos) std::abort();
    CheckText(zv::ChatTextToHtml(split.Message, kDir));
    // nicknames and colour texts inside a member's link stay inside it
    const std::string link = zv::UserLinkColoured(7, in, in, true, 0, "/opt/zv/");
    const std::string_view head = "<a id=7 href=\"zvlink://cmd/7/\"><Font Color=\"";
    if (link.compare(0, head.size(), head) != 0) std::abort();
    const size_t name_at = link.find("\">", head.size()) + 2;
    const std::string_view name = std::string_view(link).substr(name_at, link.size() - name_at - 11);
    if (name.find_first_of("<>\"'") != std::string_view::npos ||
        link.substr(link.size() - 11) != "</Font></a>")
        std::abort();

    // the first bytes as a font record, the rest as its name
    if (size >= 6) {
        zv::TChatFont f;
        f.Size = static_cast<int8_t>(data[0]) * 3;
        std::memcpy(&f.Colour, data + 1, 4);
        f.Bold = data[5] & 1;
        f.Italic = data[5] & 2;
        f.Underline = data[5] & 4;
        f.Name.assign(in.substr(6, 80));
        const std::string span = zv::FontSpan("x", f);
        const size_t face = span.find("face=\"") + 6;
        const std::string_view name = std::string_view(span).substr(face, span.find('"', face) - face);
        if (name.find_first_of("<>&'=;") != std::string_view::npos || name.size() > 64) std::abort();
        if (span.find("\" style=\"font-size:") != face + name.size()) std::abort();
    }
    return 0;
}
