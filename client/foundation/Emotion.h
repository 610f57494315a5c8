// Emotion markup of chat texts: "[name.gif]" in a text is a picture of the Emotion folder in HTML.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Emoticons are named by number ("12.gif"); anything with a path in it (or a quote) stays text, so no
// markup can reach a file outside the Emotion folder.
inline bool IsEmotionName(std::string_view name) {
    if (name.size() < 5 || name.size() > 64 || name.substr(name.size() - 4) != ".gif") return false;
    for (const char c : name.substr(0, name.size() - 4))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// Walks "[name.gif]" markup (the shortest match from each "["): text(piece) for what stands between
// pictures, picture(name) for each name that accept(name) allows; a refused "[" stays text.
template <class Accept, class Text, class Picture>
void ForEachEmotion(std::string_view s, Accept accept, Text text, Picture picture) {
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t open = s.find('[', pos);
        if (open == std::string_view::npos) break;
        const size_t close = s.find("gif]", open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view name = s.substr(open + 1, close + 3 - open - 1);
        if (!accept(name)) {
            text(s.substr(pos, open + 1 - pos));
            pos = open + 1;
            continue;
        }
        text(s.substr(pos, open - pos));
        picture(name);
        pos = close + 4;
    }
    text(s.substr(pos));
}

// emotion_dir: the program directory + "Emotion/"
std::string EmotionTextToHtml(std::string_view text, std::string_view emotion_dir);
std::string EmotionHtmlToText(std::string_view html);

}  // namespace zv
