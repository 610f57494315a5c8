// What the deployment data offers: the gifts, seals, magic emotions, cars, games, acclaims and emoticon
// tabs, once. The generator draws a picture for every entry and writes the catalogue files from these
// tables; the reference web server publishes its gift list from the same table, so a published
// catalogue never names a picture that the program directory lacks. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::assets {

struct GiftEntry {
    int32_t id;
    const char *name, *unit;
    int32_t price;
    int32_t group;  // gift panel tab 1..6
    bool notick;
    int32_t exchange_percent;
    bool effect;  // has a GiftImage/<id>.swf effect movie
};
struct SealEntry {
    int32_t id;
    const char *name;
    int32_t price, group, show_minutes;
};
struct MagicEntry {
    int32_t id, price, page;  // page 2 = second tab
    const char *name, *message;
};
struct CarEntry {
    int32_t id;
    const char *name;
    int32_t price, show_seconds;
};
struct GameEntry {
    int32_t id;
    const char *name;
    bool movie;  // has a GameItem/<id>.swf
};
struct AcclaimEntry {
    int32_t index;
    const char *name, *picture;  // picture: file name in Accalim/
};
struct EmoticonTab {
    const char *section, *name;
    int32_t first_id, last_id;
};

const std::vector<GiftEntry> &Gifts();
const std::vector<SealEntry> &Seals();
const std::vector<MagicEntry> &MagicEmotions();
const std::vector<CarEntry> &Cars();
const std::vector<GameEntry> &Games();
const std::vector<AcclaimEntry> &Acclaims();
const std::vector<EmoticonTab> &EmoticonTabs();  // the first is the system tab

// Gifts whose notice plays sound/<id>.wav, and the gift whose banner has GiftImage/<id>_bg.gif.
const std::vector<int32_t> &SoundGifts();
inline constexpr int32_t kBannerGift = 511;
// Pictures the readers fall back to when an entry's own is missing.
inline constexpr int32_t kFallbackGift = 101, kFallbackSeal = 101, kFallbackMagic = 100, kFallbackGame = 101;

// The catalogue documents as UTF-8 XML text declared as such (the generator stores them in GBK).
std::string GiftListXml();
std::string SealListXml();
std::string MagicEmotionXml();
std::string CarListXml();
std::string GameListXml();
std::string AcclaimXml();

// The pictures the reference web server serves, relative to its document folder "web/".
std::string CarPicture(int32_t car_id);  // images/car/<id>_s.gif, where the chat pane loads it from
inline constexpr int kRoomPictures = 12;
std::string RoomPicture(uint32_t room_id);  // images/room/<n>.png, one of kRoomPictures

}  // namespace zv::assets
