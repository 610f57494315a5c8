// Emotion markup of chat texts: "[name.gif]" in a text is a picture of the Emotion folder in HTML.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// emotion_dir: the program directory + "Emotion/"
std::string EmotionTextToHtml(std::string_view text, std::string_view emotion_dir);
std::string EmotionHtmlToText(std::string_view html);

}  // namespace zv
