// The emoticon picker's tabs, read from Emotion/EmConfig.Ini: tab 0 is the common set, the further tabs
// are the VIP sets. Each tab shows one grid picture of 30 x 30 cells, 15 to a row; a cell stands for
// the emoticon numbered from the tab's first id, row by row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv {

inline constexpr int kEmotionCellSize = 30;
inline constexpr int kEmotionColumns = 15;
// Emoticons above this id are for members with the VIP-faces right.
inline constexpr int64_t kLastFreeEmotionId = 89;

struct TEmotionTab {
    std::string Name;
    int64_t Count = 1;
    int64_t StartId = 0;
    int64_t EndId = 0;
    int64_t Index = 0;
    std::string Picture;  // the grid picture's path
};

class TEmotionConfig {
public:
    TEmotionConfig() = default;
    // emotion_dir: the program directory + "Emotion/" (with or without the trailing slash). A missing
    // file, or one without the common set, gives no tabs.
    static TEmotionConfig Load(const std::string &emotion_dir);

    const std::vector<TEmotionTab> &Tabs() const { return tabs_; }
    // The emoticon under pixel (x, y) of a tab's grid picture; none outside the grid or past the
    // tab's last id.
    std::optional<int64_t> IdAt(size_t tab, int x, int y) const;
    // the animated picture of an emoticon: the Emotion folder + id + ".gif"
    std::string GifPath(int64_t id) const;

private:
    std::string dir_;
    std::vector<TEmotionTab> tabs_;
};

bool MayUseEmotion(int64_t id, uint32_t rights_key);

// What the room prints when a member without the right picks a VIP emoticon.
std::string VipEmotionRefusal(const std::string &upgrade_link);

}  // namespace zv
