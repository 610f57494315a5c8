#include "platform/Gbk.h"
#include "protocol/Digest.h"
#include "server/Store.h"
#include "server/room/RoomSettings.h"

namespace zv::server {
namespace {

// What the client sends for a typed password.
std::string Md5Of(const std::string &password) { return MD5Hex(ToGbk(password)); }

}  // namespace

// Keep in step with the table printed by `zvserver --help`.
void SeedDemo(Store &store) {
    struct DemoAccount {
        uint32_t id;
        const char *nickname, *password, *safe_password;
        int group;
        int64_t gold, points, safe_gold, safe_points;
        bool banned;
    } const accounts[] = {
        {10001, "站长", "admin10001", "safe10001", 1, 1000000, 50000, 200000, 10000, false},
        {10002, "小雨", "vip10002", "safe10002", 3, 50000, 8000, 0, 0, false},
        {10003, "阿明", "user10003", "", 6, 1000, 200, 0, 0, false},
        {10004, "封禁账号", "ban10004", "", 6, 0, 0, 0, 0, true},
    };
    for (const auto &d : accounts) {
        AccountFields f;
        f.nickname = d.nickname;
        f.password_md5 = Md5Of(d.password);
        // An empty safe_password string leaves safe_password_md5 untouched, so accounts 10003 and
        // 10004 get no safe password at all.
        if (*d.safe_password) f.safe_password_md5 = Md5Of(d.safe_password);
        f.group = d.group;
        f.gold = d.gold;
        f.points = d.points;
        f.safe_gold = d.safe_gold;
        f.safe_points = d.safe_points;
        f.banned = d.banned;
        store.AddAccount(d.id, f);
    }

    struct DemoRoom {
        uint32_t id;
        const char *name;
        int64_t district, port, charge;
        const char *password;
    } const rooms[] = {
        {1001, "欢乐大厅", 1, 8201, 0, ""},
        {1002, "音乐之声", 1, 8202, 0, "8888"},
        {1003, "VIP包厢", 2, 8203, -6000, ""},  // 10 points every 60 s
    };
    for (const auto &d : rooms) {
        RoomFields f;
        f.name = d.name;
        f.district = d.district;
        f.server_addr = "127.0.0.1";
        f.server_port = d.port;
        f.entry_charge = d.charge;
        f.password = d.password;
        store.AddRoom(d.id, f);
    }
    // a room with an owner, so its staff's commands can be tried at once
    RoomSettings hall = LoadRoomSettings(store, 1001);
    hall.record.OwnerId = 10002;
    SaveRoomSettings(store, 1001, hall);
}

}  // namespace zv::server
