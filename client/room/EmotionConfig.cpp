/*
 * Loads the emoticon picker's tabs from EmConfig.Ini and maps a pixel on a tab's grid picture to
 * an emoticon id. Load must run first, as IdAt and GifPath use the folder and tabs it fills.
 * MayUseEmotion and VipEmotionRefusal decide and word the VIP limit.
 */
#include "client/room/EmotionConfig.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "protocol/room/RoomRecords.h"

namespace zv {

namespace {
// A garbled count must not make the picker build thousands of empty tabs.
constexpr int64_t kMaxVipTabs = 32;

TEmotionTab ReadTab(const IniText &ini, const std::string &section, std::string picture) {
    TEmotionTab t;
    t.Name = ini.ReadString(section, "Name");
    t.Count = ini.ReadInteger(section, "Count", 1);
    t.StartId = ini.ReadInteger(section, "StartId", 0);
    t.EndId = ini.ReadInteger(section, "EndId", 0);
    t.Index = ini.ReadInteger(section, "index", 0);
    t.Picture = std::move(picture);
    return t;
}
}  // namespace

TEmotionConfig TEmotionConfig::Load(const std::string &emotion_dir) {
    TEmotionConfig c;
    c.dir_ = emotion_dir.empty() || emotion_dir.back() == '/' ? emotion_dir : emotion_dir + "/";
    const auto bytes = ReadWholeFile(c.dir_ + "EmConfig.Ini");
    // An unreadable file or a missing SysEmotion section leaves tabs_ empty, but dir_ is already
    // set, so GifPath still works.
    if (!bytes) return c;
    const IniText ini(*bytes);
    if (!ini.SectionExists("SysEmotion")) return c;
    c.tabs_.push_back(ReadTab(ini, "SysEmotion", c.dir_ + "image/SysEmotion.bmp"));
    // The VIP count is clamped to 0 to 32; tab n reads section VipEmotion<n> and picture
    // image/VipEm<n>.bmp.
    const int64_t vip = std::clamp<int64_t>(ini.ReadInteger("VipEmotion", "Count", 0), 0, kMaxVipTabs);
    for (int64_t n = 1; n <= vip; ++n)
        c.tabs_.push_back(ReadTab(ini, "VipEmotion" + std::to_string(n),
                                  c.dir_ + "image/VipEm" + std::to_string(n) + ".bmp"));
    return c;
}

std::optional<int64_t> TEmotionConfig::IdAt(size_t tab, int x, int y) const {
    if (tab >= tabs_.size() || x < 0 || y < 0) return std::nullopt;
    // Example: StartId 100, x 65, y 35 gives column 2 and row 1, so id 100 + 2 + 15 = 117, which
    // is rejected if above EndId. A column of 15 or more lies outside the grid.
    const int column = x / kEmotionCellSize, row = y / kEmotionCellSize;
    if (column >= kEmotionColumns) return std::nullopt;
    const int64_t id = tabs_[tab].StartId + column + int64_t(kEmotionColumns) * row;
    // a negative id has no picture file, whatever the file says
    if (id > tabs_[tab].EndId || id < 0) return std::nullopt;
    return id;
}

// The id is formatted from a number, so the path stays inside the Emotion folder.
std::string TEmotionConfig::GifPath(int64_t id) const { return dir_ + std::to_string(id) + ".gif"; }

bool MayUseEmotion(int64_t id, uint32_t rights_key) {
    // Ids up to 89 are open to everyone; higher ids need the VIP-faces right in rights_key.
    return id <= kLastFreeEmotionId || room::TestRight(rights_key, room::kRightVipFaces);
}

std::string VipEmotionRefusal(const std::string &upgrade_link) {
    return "<font color=red>【系统提示】：您不能使用VIP表情，点击<a href=\"" + upgrade_link +
           "\" target=\"_blank\"> 升级成高级会员 </a>后才可以使用！</font>";
}

}  // namespace zv
