// The animation description file and the frames it names.
#pragma once

#include <QImage>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "players/fireworks/Arguments.h"

namespace zv::fireworks {

// One resource element as written in the file.
struct ResourceEntry {
    std::string key;  // HK
    int image_count = 0;
    std::vector<std::string> frame_files;  // index1..indexN, as written
    // extended resources only
    std::string snapshot;
    int index = 0, x = 0, y = 0, n_frame = 0;
};

// Keyed by HK with a byte comparison; the first element with a key wins.
struct Description {
    std::map<std::string, ResourceEntry> fireworks;
    std::map<std::string, ResourceEntry> extended;
};

// A hostile file cannot make the player hold more frames than this for one resource.
inline constexpr int kMaxImageCount = 1000;

// nullopt when the text is not a well-formed XML document.
std::optional<Description> ParseDescription(std::string_view xml);

struct Resource {
    int x = 0, y = 0;
    int frame_count = 0;
    std::vector<QImage> frames;  // a frame that failed to load is a null image
};

// What the player draws: both resources, or neither.
struct Chosen {
    std::optional<Resource> fireworks;
    std::optional<Resource> extended;
};

// Reads the description file and the frames of the two resources the arguments name; frame files are
// relative to the description file's folder. Any failure leaves nothing chosen.
Chosen LoadResources(const PlayerArgs &args);

}  // namespace zv::fireworks
