#include "client/foundation/Emotion.h"

namespace zv {

std::string EmotionTextToHtml(std::string_view text, std::string_view emotion_dir) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('[', pos);
        if (open == std::string_view::npos) break;
        // shortest "[...gif]" starting at this bracket
        size_t close = text.find("gif]", open + 1);
        if (close == std::string_view::npos) break;
        std::string_view name = text.substr(open + 1, close + 3 - open - 1);
        // a name that could leave the attribute stays plain text
        if (name.find_first_of("\"<>") != std::string_view::npos) {
            out.append(text.substr(pos, open + 1 - pos));
            pos = open + 1;
            continue;
        }
        out.append(text.substr(pos, open - pos));
        out.append("<IMG src=\"").append(emotion_dir).append(name).append("\">");
        pos = close + 4;
    }
    out.append(text.substr(pos));
    return out;
}

std::string EmotionHtmlToText(std::string_view html) {
    static constexpr std::string_view kOpen = "<IMG src=\"";
    std::string out;
    out.reserve(html.size());
    size_t pos = 0;
    while (pos < html.size()) {
        size_t open = html.find(kOpen, pos);
        if (open == std::string_view::npos) break;
        size_t close = html.find("\">", open + kOpen.size());
        if (close == std::string_view::npos) break;
        std::string_view src = html.substr(open + kOpen.size(), close - open - kOpen.size());
        if (src.substr(0, 8) == "file:///") src.remove_prefix(8);
        size_t slash = src.find_last_of("/\\");
        if (slash != std::string_view::npos) src.remove_prefix(slash + 1);
        out.append(html.substr(pos, open - pos));
        out.append("[").append(src).append("]");
        pos = close + 2;
    }
    out.append(html.substr(pos));
    return out;
}

}  // namespace zv
