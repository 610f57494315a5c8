// A GIF89a writer: Qt reads GIFs but cannot write them, and the animated pictures of the program
// directory (badges, emoticons, loading animations) must be GIFs.
#pragma once

#include <QImage>
#include <string>
#include <vector>

namespace zv::assets {

// Same-size frames, shown delay_cs hundredths of a second each and looped forever. Pixels with
// alpha below 128 become transparent; the rest share one palette of at most 255 colours (median cut
// when the frames hold more). Empty when the frames are empty or differ in size.
std::string EncodeGif(const std::vector<QImage> &frames, int delay_cs);

}  // namespace zv::assets
