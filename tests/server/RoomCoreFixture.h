// The room fixture of the room server's tests: one room over an in-memory store, members logging in to
// the chat server first, a manual clock and predictable keys.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "protocol/MessageTypes.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomSession.h"
#include "server/ServerCore.h"
#include "server/room/RoomCore.h"

namespace zv::server {
namespace {

using namespace testing;
using namespace zv::room;

const Listener kChat{kChatService, {}};
constexpr uint32_t kRoom = 700;
constexpr uint32_t kGuestBase = kGuestIdBase;

Endpoint Peer(uint16_t port) { return {0x0100007f, port}; }

// One room over an in-memory store; members log in to the chat server first, as the hall makes them.
class RoomCoreTest : public ::testing::Test {
protected:
    RoomCoreTest() {
        RoomFields room;
        room.name = "测试房间";
        room.server_addr = "127.0.0.1";
        room.server_port = 8700;
        store_->AddRoom(kRoom, room);
        AccountFields staff;
        staff.password_md5 = Md5("pw-staff");
        staff.group = 1;
        staff.nickname = "站长";
        store_->AddAccount(20009, staff);
    }

    RoomCore &Room() {
        if (!room_) room_ = std::make_unique<RoomCore>(kRoom, core_, clock_, random_, options_);
        return *room_;
    }

    // Logs in to the chat server (guests with id 0); returns the session's user id.
    uint32_t ChatLogin(uint32_t id, const std::string &password, Endpoint from) {
        hall::LoginRequest q;
        q.UserId = id;
        q.Account = id ? std::to_string(id) : "";
        q.PasswordHash = password.empty() ? "" : Md5(password);
        const Body body = hall::Encode(q);
        const auto out = core_.Handle(kChat, body[0], body.data(), body.size(), from);
        if (out.size() != 1) return 0;
        return hall::DecodeLoginAnswer(out[0].body.data(), out[0].body.size())->UserId;
    }

    std::vector<Outgoing> Send(const Body &body, Endpoint from) {
        return Room().Handle(body[0], body.data(), body.size(), from);
    }

    // The enter reply of one entry (and every notice it caused, in notices_).
    EnterReply Enter(uint32_t id, const std::string &password, Endpoint from,
                     const std::string &room_password = "") {
        EnterRequest q;
        q.UserId = id;
        q.PasswordHash = password.empty() ? "" : Md5(password);
        q.RoomPassword = room_password;
        q.Mac = mac_;
        q.DiskSerial = disk_;
        q.NoGiftMessages = no_gift_messages_;
        notices_.clear();
        EnterReply reply;
        reply.Result = 255;
        for (auto &d : Send(Encode(q), from)) {
            if (d.type() == msg::kEnterAnswer) {
                EXPECT_TRUE(d.answer);
                EXPECT_EQ(d.to, from);
                reply = *Decode<EnterReply>(d.body);
            } else {
                notices_.push_back(d);
            }
        }
        return reply;
    }

    // Logs in and enters; the member's identity for later requests.
    struct Who {
        uint32_t id, entry, ticket;
        Endpoint peer;
    };
    Who Join(uint32_t id, const std::string &password, uint16_t port) {
        const uint32_t user = ChatLogin(id, password, Peer(port));
        const EnterReply r = Enter(user, password, Peer(port));
        EXPECT_EQ(r.Result, kEntered) << id;
        return {r.UserId, r.EntryId, r.ServerTicket, Peer(port)};
    }

    ChatMessage Line(const Who &w, const std::string &text, uint32_t target = 0, bool is_public = true) {
        ChatMessage m;
        m.ServerTicket = w.ticket;
        m.SenderId = w.id;
        m.EntryId = w.entry;
        m.RoomId = kRoom;
        m.TargetId = target;
        m.Public = is_public ? 1 : 0;
        m.Text = "宋体|" + text;
        return m;
    }

    // The chat answer's result, and who got the line.
    struct Said {
        int result = -1;
        std::vector<Endpoint> heard;
        std::string text;
    };
    Said Say(const ChatMessage &m, Endpoint from) {
        Said s;
        for (auto &d : Send(Encode(m), from)) {
            if (d.type() == msg::kChatAnswer) s.result = Decode<ChatReply>(d.body)->Result;
            if (d.type() == msg::kChat && !d.answer) {
                s.heard.push_back(d.to);
                s.text = Decode<ChatMessage>(d.body)->Text;
            }
        }
        return s;
    }

    void SetRecord(const std::function<void(RoomRecord &)> &edit) {
        RoomRecord r = Room().Record();  // the room writes its settings when it starts
        auto row = *store_->FindRoomSettings(kRoom);
        edit(r);
        WireWriter w;
        wire::Out out(w);
        Fields(out, r);
        row.record.assign(w.bytes().begin(), w.bytes().end());
        store_->PutRoomSettings(kRoom, row);
        room_.reset();  // a fresh core reads the settings
    }

    StoreSwitch database_;  // a test may take the database away
    std::unique_ptr<Store> store_ = MakeStore(":memory:", &database_);
    ManualTimers clock_{kStartMs};
    CountingRandom random_;
    std::vector<std::string> log_;  // what the core and the room logged
    ServerCore core_{*store_, clock_, random_,
                     CoreOptions{.log = [this](const std::string &line) { log_.push_back(line); }}};
    RoomOptions options_ = [this] {
        RoomOptions o;
        o.log = [this](const std::string &line) { log_.push_back(line); };
        return o;
    }();
    std::unique_ptr<RoomCore> room_;
    std::vector<Outgoing> notices_;
    std::string mac_, disk_;        // the machine the next entries tell
    uint8_t no_gift_messages_ = 0;  // the next entries' saved "屏蔽礼物消息"
};

}  // namespace
}  // namespace zv::server
