#include "server/room/RoomSettings.h"

#include <algorithm>
#include <initializer_list>

namespace zv::server {
namespace {

using room::RoomRecord;

std::string RecordBytes(const RoomRecord &r) {
    WireWriter w(RoomRecord::kSize);
    wire::Out out(w);
    Fields(out, r);
    return std::string(w.bytes().begin(), w.bytes().end());
}

std::optional<RoomRecord> RecordFromBytes(const std::string &bytes) {
    if (bytes.size() != RoomRecord::kSize) return std::nullopt;
    WireReader r(bytes.data(), bytes.size());
    wire::In in(r);
    RoomRecord record;
    Fields(in, record);
    if (!r.ok()) return std::nullopt;
    return record;
}

bool IsStaffType(unsigned type) { return type == 1 || type == 2 || type == 29; }

}  // namespace

RoomSettings LoadRoomSettings(Store &store, uint32_t room_id) {
    RoomSettings s;
    const auto row = store.FindRoomSettings(room_id);
    const auto saved = row ? RecordFromBytes(row->record) : std::nullopt;
    if (saved) {
        s.record = *saved;
        s.welcome = row->welcome;
        s.rights = row->rights;
    } else {
        s.record.VideoChannels = 3;
        s.record.MaxUsers = 500;
        s.record.OwnerShare = 10;
        s.record.VideoBitRate = 1;
        s.record.VideoSize = 2;
        s.record.VideoFrameRate = 10;
        s.record.KickMs = 10 * 60 * 1000;
        s.record.MicGrabIntervalMs = 5000;
        s.record.GiftIntervalMs = 1000;
        s.record.MicTimeMs = 5 * 60 * 1000;
        s.record.ChatIntervalMs = 1000;
        s.welcome = "欢迎来到本房间+请文明聊天";
        s.rights = DefaultRightsTable();
    }
    s.record.RoomId = room_id;
    s.record.PointsExchange = std::min(s.record.PointsExchange, kMaxExchangePercent);
    if (const auto room = store.FindRoom(room_id)) {
        s.record.Name = room->name;
        s.record.Password = room->password;
        // an entry charge is presence that costs points (10 points every -charge / 100 s)
        if (!saved && room->entry_charge < 0) s.record.MsPerPoint = room->entry_charge;
    }
    return s;
}

void SaveRoomSettings(Store &store, uint32_t room_id, const RoomSettings &settings) {
    room::RoomRecord record = settings.record;
    record.PointsExchange = std::min(record.PointsExchange, kMaxExchangePercent);
    store.PutRoomSettings(room_id, {RecordBytes(record), settings.welcome, settings.rights});
}

std::string DefaultLevelNames() {
    // user types 0..22, then 26..30 (23..25 have no name)
    return "游客|系统管理员|超级管理员|VIP会员|金卡会员|钻石会员|注册会员|一级主播|二级主播|三级主播|"
           "四级主播|五级主播|六级主播|七级主播|银卡会员|皇冠会员|铂金会员|紫钻会员|黄钻会员|红钻会员|"
           "蓝钻会员|至尊会员|荣誉会员|形象代言|明星主播|超级主播|巡管|客服";
}

std::string DefaultRightsTable() {
    auto mask = [](std::initializer_list<unsigned> actions) {
        uint32_t m = 0;
        for (unsigned a : actions) m = room::WithRight(m, a);
        return m;
    };
    const uint32_t all = mask({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    const uint32_t deputy = mask({1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 13});
    std::string text;
    auto line = [&](unsigned x, unsigned y, uint32_t a, uint32_t b) {
        text += std::to_string(x) + "|" + std::to_string(y) + "|" + std::to_string(a) + "|" +
                std::to_string(b) + "\r\n";
    };
    for (unsigned y = 0; y <= 30; ++y) {
        // the staff: system and super administrators and patrols
        for (unsigned staff : {1u, 2u, 29u}) line(staff, y, all, all);
        if (IsStaffType(y)) continue;
        line(3, y, all, all);
        // class 3 is the owner as well as type 3 (VIP members): mask A of 4|3 is what a deputy may do
        // to the owner, which is nothing; mask B what it may do to VIP members
        line(4, y, y == 3 ? 0 : deputy, deputy);
    }
    line(3, 4, all, all);
    // room managers have no class of their own: they act through their user type's row, here the
    // registered members' (their rights key decides which commands they have). Types 3 and 4 share
    // the owner's and deputies' classes and stay out of reach. Other member types get no row.
    const uint32_t manager = mask({1, 4, 5, 6, 9, 10, 13});
    for (unsigned y = 0; y <= 30; ++y)
        if (!IsStaffType(y) && y != 3 && y != 4) line(6, y, 0, manager);
    return text;
}

}  // namespace zv::server
