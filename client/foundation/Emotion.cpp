/*
 * Converts chat text between its "[name.gif]" markup and the IMG tags used in HTML, in both
 * directions.
 */
#include "client/foundation/Emotion.h"

namespace zv {

std::string EmotionTextToHtml(std::string_view text, std::string_view emotion_dir) {
    std::string out;
    out.reserve(text.size());
    // Names that IsEmotionName refuses stay as text; "[12.gif]" with emotion_dir "Emotion/"
    // becomes <IMG src="Emotion/12.gif">.
    ForEachEmotion(
        text, IsEmotionName, [&](std::string_view piece) { out.append(piece); },
        [&](std::string_view name) {
            out.append("<IMG src=\"").append(emotion_dir).append(name).append("\">");
        });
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
