/*
 * Keeps the deployment tables as function-local statics, each built once on first call and
 * returned by const reference, so every caller sees the same entries in the same order. The *Xml
 * functions turn those tables into catalogue text. Each one starts from the shared UTF-8
 * declaration, opens a root element, appends one line per entry built from Attr and Element, and
 * closes the root. Free text goes through Escape first, while numbers go in as written. CarPicture
 * and RoomPicture map ids to relative picture paths.
 */
#include "tools/assets/AssetCatalogue.h"

namespace zv::assets {
namespace {

// Replaces the four characters that would end a quoted value or open markup, so A&B<"C" becomes
// A&amp;B&lt;&quot;C&quot;. Every other byte, including each byte of a multi-byte UTF-8 character,
// is copied unchanged. Reading stops at the first NUL, so the text must be NUL-terminated.
std::string Escape(const char *text) {
    std::string out;
    for (const char *p = text; *p; ++p) {
        switch (*p) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(*p);
        }
    }
    return out;
}

// Gives a leading space, the name and the quoted value, so Attr("GiftID", "101") yields `
// GiftID="101"`. The value is not escaped here, so text must already have passed through Escape.
std::string Attr(const char *name, const std::string &value) {
    return std::string(" ") + name + "=\"" + value + "\"";
}
std::string Attr(const char *name, int64_t value) { return Attr(name, std::to_string(value)); }

// Wraps an already-escaped value in matching tags, so Element("Price", "500") yields
// <Price>500</Price>.
std::string Element(const char *name, const std::string &value) {
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

const std::vector<GiftEntry> &Gifts() {
    // Fields follow GiftEntry's order: id, name, unit, price, group, notick, exchange_percent,
    // effect. MakeMovies writes a GiftImage/<id>.swf for each entry whose last field is true.
    static const std::vector<GiftEntry> kGifts = {
        // the two fireworks head the catalogue (their prices set the fireworks dialog's)
        {412, "本房烟花", "个", 100000, 5, false, 100, false},
        {413, "全站烟花", "个", 300000, 5, false, 100, false},
        {101, "玫瑰", "朵", 100, 1, false, 80, false},
        {102, "巧克力", "盒", 200, 1, false, 80, false},
        {103, "香吻", "个", 500, 1, false, 80, true},
        {104, "钻戒", "枚", 5000, 1, false, 80, true},
        {1000, "批量赠送", "份", 100, 1, false, 80, false},
        {201, "握手", "个", 50, 2, false, 80, false},
        {202, "啤酒", "杯", 100, 2, false, 80, false},
        {203, "咖啡", "杯", 100, 2, false, 80, false},
        {204, "蛋糕", "个", 1000, 2, false, 80, true},
        {301, "鸡蛋", "个", 10, 3, false, 50, false},
        {302, "番茄", "个", 10, 3, false, 50, false},
        {303, "拖鞋", "只", 20, 3, false, 50, false},
        {510, "飞吻", "个", 1000, 3, false, 80, true},
        {520, "我爱你", "个", 5200, 3, false, 80, true},
        {401, "金币", "枚", 1000, 4, true, 90, false},
        {402, "金条", "根", 10000, 4, true, 90, true},
        {403, "元宝", "个", 50000, 4, true, 90, true},
        {501, "跑车", "辆", 50000, 5, false, 80, true},
        {502, "游艇", "艘", 100000, 5, false, 80, true},
        {511, "火箭", "枚", 200000, 5, false, 80, true},
        {522, "城堡", "座", 300000, 5, false, 80, true},
        {601, "幸运星", "颗", 100, 6, false, 50, false},
        {602, "四叶草", "片", 100, 6, false, 50, false},
        {603, "幸运骰", "个", 500, 6, false, 50, true},
    };
    return kGifts;
}

const std::vector<int32_t> &SoundGifts() {
    // Each id is an entry in Gifts(), and MakeSounds writes a sound/<id>.wav for exactly these
    // four, so a new id needs a matching sound there.
    static const std::vector<int32_t> kIds = {510, 511, 520, 522};
    return kIds;
}

const std::vector<SealEntry> &Seals() {
    // Fields are id, name, price, group, show_minutes. The leading digit of each id equals its
    // group, so 401 is in group 4.
    static const std::vector<SealEntry> kSeals = {
        {101, "大好人", 500, 1, 15},  {102, "帅哥", 500, 1, 15},      {103, "美女", 500, 1, 15},
        {201, "歌神", 1000, 2, 30},   {202, "最佳主持", 1000, 2, 30}, {203, "人气王", 1000, 2, 30},
        {301, "小气鬼", 300, 3, 10},  {302, "话痨", 300, 3, 10},      {303, "猪头", 300, 3, 10},
        {401, "贵族", 5000, 4, 60},   {402, "王子", 5000, 4, 60},     {403, "公主", 5000, 4, 60},
        {501, "金嗓子", 3000, 5, 30}, {502, "舞王", 3000, 5, 30},     {503, "段子手", 3000, 5, 30},
        {601, "新人", 200, 6, 15},    {602, "开心果", 200, 6, 15},    {603, "夜猫子", 200, 6, 15},
    };
    return kSeals;
}

const std::vector<MagicEntry> &MagicEmotions() {
    // Fields are id, price, page, name, message. MakeMovies writes MigFace/<id>.swf for every row,
    // picking the burst kind from id % 3.
    static const std::vector<MagicEntry> kMagic = {
        {100, 500, 1, "送花", "送你一朵小红花，天天开心！"},
        {101, 500, 1, "拥抱", "给你一个大大的拥抱！"},
        {102, 500, 1, "亲亲", "么么哒，亲一个！"},
        {103, 800, 1, "爱心", "满满的爱心送给你！"},
        {104, 800, 1, "鼓掌", "太棒了，为你鼓掌！"},
        {105, 800, 1, "干杯", "来，干杯！"},
        {106, 1000, 2, "闪电", "被闪电击中了吧！"},
        {107, 1000, 2, "砸蛋", "一个臭鸡蛋飞过去！"},
        {108, 1000, 2, "下雨", "给你下一场小雨，清醒一下！"},
        {109, 1500, 2, "星星", "你是今晚最亮的星！"},
    };
    return kMagic;
}

const std::vector<CarEntry> &Cars() {
    static const std::vector<CarEntry> kCars = {
        {1, "小毛驴", 1000, 5},      {2, "自行车", 5000, 5},      {3, "摩托车", 20000, 8},
        {4, "敞篷跑车", 100000, 10}, {5, "豪华轿车", 300000, 12}, {6, "直升机", 1000000, 15},
    };
    return kCars;
}

const std::vector<GameEntry> &Games() {
    // The last field decides whether MakeMovies writes GameItem/<id>.swf, and entry 1 has none.
    static const std::vector<GameEntry> kGames = {
        {1, "游戏兑点", false},
        {101, "猜数字", true},
        {102, "翻牌乐", true},
        {103, "赛马", true},
    };
    return kGames;
}

const std::vector<AcclaimEntry> &Acclaims() {
    static const std::vector<AcclaimEntry> kAcclaims = {
        {1, "鼓掌", "clap.gif"},
        {2, "欢呼", "cheer.gif"},
        {3, "献花", "flower.gif"},
        {4, "点赞", "thumb.gif"},
        {5, "加油", "fight.gif"},
        {6, "好听", "music.gif"},
        // a video window's cheer picks one of 1..9: every one of them has its line
        {7, "喝彩", "bravo.gif"},
        {8, "送吻", "kiss.gif"},
        {9, "捧场", "support.gif"},
    };
    return kAcclaims;
}

const std::vector<EmoticonTab> &EmoticonTabs() {
    // ids above 89 are the members' VIP emoticons
    static const std::vector<EmoticonTab> kTabs = {
        {"SysEmotion", "默认表情", 0, 59},
        {"VipEmotion1", "VIP表情", 90, 119},
        {"VipEmotion2", "贵宾表情", 120, 149},
    };
    return kTabs;
}

// Writes one self-closing Gift per entry in table order, such as `<Gift GiftID="101" ...
// Notick="false" ExchangePercent="80"/>`. The effect field is not written.
std::string GiftListXml() {
    std::string out = kHead;
    out += "<GiftList>\n";
    for (const auto &g : Gifts())
        out += "  <Gift" + Attr("GiftID", g.id) + Attr("GiftName", Escape(g.name)) +
               Attr("GiftUnit", Escape(g.unit)) + Attr("GiftPrice", g.price) + Attr("GroupID", g.group) +
               Attr("Notick", g.notick ? "true" : "false") + Attr("ExchangePercent", g.exchange_percent) +
               "/>\n";
    return out + "</GiftList>\n";
}

std::string SealListXml() {
    std::string out = kHead;
    out += "<SealList>\n";
    for (const auto &s : Seals())
        out += "  <Seal" + Attr("SealID", s.id) + Attr("SealPrice", s.price) +
               Attr("SealName", Escape(s.name)) + Attr("GroupID", s.group) +
               Attr("ShowTime", s.show_minutes) + "/>\n";
    return out + "</SealList>\n";
}

// Unlike the other lists, each Face carries its values as child elements, and page is written as
// nType.
std::string MagicEmotionXml() {
    std::string out = kHead;
    out += "<MigFace>\n";
    for (const auto &m : MagicEmotions())
        out += "  <Face>" + Element("index", std::to_string(m.id)) +
               Element("Price", std::to_string(m.price)) + Element("PStrName", Escape(m.name)) +
               Element("FContent", Escape(m.message)) + Element("nType", std::to_string(m.page)) +
               "</Face>\n";
    return out + "</MigFace>\n";
}

std::string CarListXml() {
    std::string out = kHead;
    out += "<CarList>\n";
    for (const auto &c : Cars())
        out += "  <Car" + Attr("CarID", c.id) + Attr("CarName", Escape(c.name)) + Attr("CarPrice", c.price) +
               Attr("ShowTime", c.show_seconds) + "/>\n";
    return out + "</CarList>\n";
}

std::string GameListXml() {
    std::string out = kHead;
    out += "<GameList>\n";
    for (const auto &g : Games())
        out += "  <Game" + Attr("GameID", g.id) + Attr("GameName", Escape(g.name)) + "/>\n";
    return out + "</GameList>\n";
}

std::string AcclaimXml() {
    std::string out = kHead;
    out += "<Accalim>\n";
    for (const auto &a : Acclaims()) {
        // the client points "images/" at its own Accalim folder
        const std::string html =
            std::string("<img src=\"images/") + a.picture + "\" align=\"absmiddle\"> " + a.name;
        // The whole picture tag is escaped so it survives as element text: `<img
        // src="images/clap.gif"` becomes `&lt;img src=&quot;images/clap.gif&quot;`.
        out += "  <Item>" + Element("Index", std::to_string(a.index)) + Element("Name", Escape(a.name)) +
               Element("Html", Escape(html.c_str())) + "</Item>\n";
    }
    return out + "</Accalim>\n";
}

std::string CarPicture(int32_t car_id) { return "images/car/" + std::to_string(car_id) + "_s.gif"; }

std::string RoomPicture(uint32_t room_id) {
    // Wraps any room onto 1..kRoomPictures. With 12 pictures, room 25 gives 25 % 12 + 1 = 2 and
    // room 0 gives 1, and MakeWebPictures draws exactly those files.
    return "images/room/" + std::to_string(room_id % kRoomPictures + 1) + ".png";
}

}  // namespace zv::assets
