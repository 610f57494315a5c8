// The room server's rules where a fault would hide: every request that moves money from a forged
// sender, both sides of every time limit the server keeps, and the word filter on every text others see.
#include <functional>
#include <map>
#include <tuple>

#include "RoomCoreFixture.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGames.h"
#include "protocol/room/RoomGifts.h"

namespace zv::server {
namespace {

constexpr uint32_t kA = 33001, kB = 33002, kC = 33003, kD = 33004, kBasic = 33005, kAway = 33006,
                   kStaff = 20009;
constexpr int64_t kGold = 1'000'000, kPoints = 50'000;
constexpr uint32_t kRose = 101, kWideGift = 402;  // 100 and 10000 gold
constexpr uint32_t kGame = 5, kSeal = 11, kEmotion = 1;

const std::vector<assets::GameEntry> kGames = {{1, "兑点", false}, {kGame, "游戏", true}};
const std::vector<assets::SealEntry> kSeals = {{kSeal, "好人", 500, 1, 15}};
const std::vector<assets::MagicEntry> kEmotions = {{kEmotion, 500, 1, "花", "送你花"}};

// Everything money touches: every account's gold, points and game points, and the ledger's length.
struct Books {
    std::map<uint32_t, std::tuple<int64_t, int64_t, uint32_t>> accounts;
    size_t ledger = 0;
    bool operator==(const Books &) const = default;
};

class RoomRulesTest : public RoomCoreTest {
protected:
    RoomRulesTest() {
        for (uint32_t id : {kA, kB, kC, kD, kBasic, kAway}) {
            AccountFields f;
            f.password_md5 = Md5("pw");
            f.group = id == kBasic ? 6 : 3;
            f.nickname = "n" + std::to_string(id);
            f.gold = kGold;
            f.points = kPoints;
            store_->AddAccount(id, f);
        }
        AccountFields rich;
        rich.gold = kGold;
        store_->UpdateAccount(kStaff, rich);
        options_.games = &kGames;
        options_.seals = &kSeals;
        options_.magic_emotions = &kEmotions;
        options_.filtered_words = {"坏话"};
        options_.keepalive_timeout_ms = 24 * 3600 * 1000;  // minutes pass here; nobody times out
    }

    Who In(uint32_t id) { return Join(id, id == kStaff ? "pw-staff" : "pw", uint16_t(id % 1000 + 100)); }
    Who Guest(uint16_t port) {
        const EnterReply r = Enter(ChatLogin(0, "", Peer(port)), "", Peer(port));
        EXPECT_EQ(r.Result, kEntered);
        return {r.UserId, r.EntryId, r.ServerTicket, Peer(port)};
    }
    std::vector<Outgoing> From(const Body &body, Endpoint from) {
        return Room().Handle(body[0], body.data(), body.size(), from);
    }
    // The result of the answer of type T to the request (-1: none).
    template <class T>
    int Result(const Body &body, const Who &w) {
        for (const auto &d : From(body, w.peer))
            if (d.answer && d.type() == T::kType && d.to == w.peer) return Decode<T>(d.body)->Result;
        return -1;
    }
    Books Snapshot() {
        Books b;
        for (const auto &a : store_->Accounts())
            b.accounts[a.id] = {a.gold, a.points, store_->GamePoints(a.id)};
        b.ledger = store_->Ledger().size();
        return b;
    }

    static Body Gift(uint32_t id, uint32_t entry, uint32_t receiver, uint32_t gift, uint32_t quantity,
                     const std::string &message = "") {
        SendGift q;
        q.UserId = id;
        q.EntryId = entry;
        q.ReceiverId = receiver;
        q.GiftId = gift;
        q.Quantity = quantity;
        q.Message = message;
        return Encode(q);
    }
    static Body Fire(uint32_t id, uint32_t entry, uint8_t type, const std::string &message) {
        room::Fireworks q;
        q.UserId = id;
        q.EntryId = entry;
        q.Type = type;
        q.Style = 1;
        q.RoomId = kRoom;
        q.Message = message;
        return Encode(q);
    }
    static Body Speaker(uint32_t id, uint32_t entry, uint32_t ticket, const std::string &text) {
        ChatMessage m;
        m.ServerTicket = ticket;
        m.SenderId = id;
        m.EntryId = entry;
        m.RoomId = kRoom;
        m.TargetId = 1;
        m.Public = 1;
        m.Kind = kSpeaker;
        m.Text = text;
        return Encode(m);
    }
    static Body Acclaims(const Who &w, uint32_t target) {
        room::Acclaim q;
        q.UserId = w.id;
        q.EntryId = w.entry;
        q.AcclaimId = 2;
        q.Value = target;
        return Encode(q);
    }

    // Another room of the server with kAway in it, and what it sends of its own accord.
    struct OtherRoom {
        std::unique_ptr<RoomCore> room;
        std::vector<Outgoing> sent;
    };
    std::unique_ptr<OtherRoom> Elsewhere() {
        RoomFields fields;
        fields.name = "别的房间";
        fields.server_port = 8701;
        store_->AddRoom(701, fields);
        auto other = std::make_unique<OtherRoom>();
        other->room = std::make_unique<RoomCore>(701, core_, clock_, random_, options_);
        other->room->SetSend([o = other.get()](const std::vector<Outgoing> &out) {
            o->sent.insert(o->sent.end(), out.begin(), out.end());
        });
        EnterRequest q;
        q.UserId = ChatLogin(kAway, "pw", Peer(400));
        q.PasswordHash = Md5("pw");
        const Body enter = Encode(q);
        const auto out = other->room->Handle(enter[0], enter.data(), enter.size(), Peer(400));
        EXPECT_EQ(Decode<EnterReply>(out.at(0).body)->Result, kEntered);
        return other;
    }
    // The latest gift event a room gives a member who asks.
    static GiftEvent Latest(RoomCore &room, Endpoint member) {
        Body ask(270, 0);
        ask[0] = msg::kGiftHistory;
        const auto out = room.Handle(ask[0], ask.data(), ask.size(), member);
        if (out.empty()) return {};
        return Decode<GiftHistoryReply>(out[0].body)->Current;
    }
};

// Every request that moves money, sent with a member's identity from somewhere else or with one of its
// identifiers wrong, is nobody's: unanswered, and nothing moves. The same request sent by the member
// itself moves money, so each refusal is the sender check's.
TEST_F(RoomRulesTest, RequestsThatMoveMoneyFromForgedSendersAreNobodys) {
    const Who a = In(kA), b = In(kB), c = In(kC), d = In(kD);
    // a seal on b for a to clear
    ASSERT_EQ(Result<SealPutReply>(Encode(PutSeal{{c.id, c.entry, b.id, 1, kSeal}}), c), kGiftDone);

    struct Request {
        const char *what;
        std::function<Body(uint32_t id, uint32_t entry, uint32_t ticket)> make;
        bool names_entry, names_ticket;
    };
    const Request requests[] = {
        {"gift", [&](uint32_t id, uint32_t e, uint32_t) { return Gift(id, e, b.id, kRose, 1); }, true, false},
        {"fireworks", [&](uint32_t id, uint32_t e, uint32_t) { return Fire(id, e, kSmallFireworks, "x"); },
         true, false},
        {"magic emotion",
         [&](uint32_t id, uint32_t e, uint32_t) {
             return Encode(MagicEmotion{id, e, b.id, kEmotion});
         },
         true, false},
        {"seal",
         [&](uint32_t id, uint32_t e, uint32_t) {
             return Encode(PutSeal{{id, e, c.id, 1, kSeal}});
         },
         true, false},
        {"clearing a seal",
         [&](uint32_t id, uint32_t e, uint32_t) {
             return Encode(ClearSeal{{id, e, b.id, 0, kSeal}});
         },
         true, false},
        {"speaker", [&](uint32_t id, uint32_t e, uint32_t t) { return Speaker(id, e, t, "宋体|大家好"); },
         true, true},
        {"dice",
         [&](uint32_t id, uint32_t, uint32_t) {
             return Encode(ThrowDice{{id, {6, 6, 6}}});
         },
         false, false},
        {"points exchange",
         [&](uint32_t id, uint32_t e, uint32_t) {
             return Encode(ExchangePoints{id, e, 2000});
         },
         true, false},
        {"buying game points",
         [&](uint32_t id, uint32_t, uint32_t) {
             return Encode(BuyGamePoints{id, 2});
         },
         false, false},
        {"a game",
         [&](uint32_t id, uint32_t, uint32_t) {
             return Encode(GameStart{id, kGame});
         },
         false, false},
    };
    struct Forgery {
        const char *what;
        Endpoint from;
        uint32_t id, entry, ticket;
        bool needs_entry = false, needs_ticket = false;
    };
    const Forgery forgeries[] = {
        {"from another address", {0x0200007f, a.peer.port}, a.id, a.entry, a.ticket},
        {"from another port", Peer(uint16_t(a.peer.port + 500)), a.id, a.entry, a.ticket},
        {"from another member's address", d.peer, a.id, a.entry, a.ticket},
        {"with another member's identity", a.peer, d.id, d.entry, d.ticket},
        {"with a wrong entry id", a.peer, a.id, a.entry + 1, a.ticket, true},
        {"with a wrong ticket", a.peer, a.id, a.entry, a.ticket ^ 1, false, true},
    };
    for (const auto &r : requests) {
        for (const auto &f : forgeries) {
            if ((f.needs_entry && !r.names_entry) || (f.needs_ticket && !r.names_ticket)) continue;
            const Books before = Snapshot();
            EXPECT_TRUE(From(r.make(f.id, f.entry, f.ticket), f.from).empty()) << r.what << " " << f.what;
            EXPECT_EQ(Snapshot(), before) << r.what << " " << f.what;
        }
        const Books before = Snapshot();
        const auto out = From(r.make(a.id, a.entry, a.ticket), a.peer);
        EXPECT_TRUE(!out.empty() && out[0].to == a.peer && out[0].answer) << r.what << " answered";
        EXPECT_NE(Snapshot(), before) << r.what << " sent by its member moves money";
    }
}

// Each limit of time the server keeps, a millisecond before its edge and at it. Chat allows for the
// network's jitter as the dice do: a tenth of the client's wait, at most half a second.
TEST_F(RoomRulesTest, EveryTimeLimitHoldsToItsEdgeAndNoFurther) {
    const Who vip = In(kA), b = In(kB), basic = In(kBasic), guest = Guest(900), giver = In(kC);
    const RoomRecord record = Room().Record();
    ASSERT_EQ(record.ChatIntervalMs, 1000u);
    ASSERT_EQ(record.GiftIntervalMs, 1000u);
    const int64_t chat_interval = record.ChatIntervalMs - record.ChatIntervalMs / 10;
    const int64_t guest_spacing = options_.guest_chat_interval_ms - 500;
    int step = 0;
    const auto fresh = [&](const Who &w, const std::string &text) {
        ChatMessage m = Line(w, text + std::to_string(++step));
        return Encode(m);
    };

    struct Limit {
        const char *what;
        std::function<int()> request;
        int done;
        int64_t refused_at, allowed_at;  // ms after a request that was done
    };
    const Limit limits[] = {
        {"chat interval", [&] { return Result<ChatReply>(fresh(vip, "a"), vip); }, kChatSent,
         chat_interval - 1, chat_interval},
        {"a guest's public chat spacing", [&] { return Result<ChatReply>(fresh(guest, "g"), guest); },
         kChatSent, guest_spacing - 1, guest_spacing},
        {"a VIP's acclaims", [&] { return Result<AcclaimReply>(Acclaims(vip, b.id), vip); }, kAcclaimDone,
         1000, 1001},
        {"a basic member's acclaims", [&] { return Result<AcclaimReply>(Acclaims(basic, b.id), basic); },
         kAcclaimDone, 119999, 120000},
        {"dice",
         [&] {
             return Result<DiceReply>(Encode(ThrowDice{{vip.id, {1, 1, 1}}}), vip);
         },
         0, options_.dice_interval_ms - 1, options_.dice_interval_ms},
        {"gifts of more than one",
         [&] { return Result<GiftReply>(Gift(giver.id, giver.entry, b.id, kRose, 2), giver); }, kGiftDone,
         record.GiftIntervalMs - 1, record.GiftIntervalMs},
    };
    for (const auto &l : limits) {
        clock_.Advance(200000);  // every earlier limit is long over
        ASSERT_EQ(l.request(), l.done) << l.what;
        clock_.Advance(l.refused_at);
        EXPECT_NE(l.request(), l.done) << l.what << " at " << l.refused_at << " ms";
        clock_.Advance(l.allowed_at - l.refused_at);
        EXPECT_EQ(l.request(), l.done) << l.what << " at " << l.allowed_at << " ms";
    }
}

// A filtered word in a gift's or a firework's message, a speaker line or a bulletin shows as "*" wherever
// others see it: the kept event, the gift history, the notices here and in every other room. A room that
// shows its own words unfiltered does not lift the filter of the rooms that keep it.
class WordFilterTest : public RoomRulesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WordFilterTest, HoldsOnEveryTextOthersSee) {
    const bool filtered_here = GetParam();
    {
        if (!filtered_here) SetRecord([](RoomRecord &r) { SetBit(r.Options, kOptChatNotFiltered); });
        const Who a = In(kA), b = In(kB), staff = In(kStaff);
        const auto other = Elsewhere();
        const std::string here = filtered_here ? "好*" : "好坏话";

        // a gift for the whole server
        const auto gift = From(Gift(a.id, a.entry, b.id, kWideGift, 1, "好坏话"), a.peer);
        size_t told = 0;
        for (const auto &d : gift)
            if (d.type() == msg::kGiftBroadcast) {
                ++told;
                EXPECT_EQ(Decode<GiftBroadcast>(d.body)->Current.Message, here);
            }
        EXPECT_EQ(told, 3u) << "every member here";
        EXPECT_EQ(Latest(Room(), a.peer).Message, here) << "the gift history";
        ASSERT_EQ(other->sent.size(), 1u);
        EXPECT_EQ(Decode<GiftBroadcast>(other->sent[0].body)->Current.Message, "好*") << "another room";
        EXPECT_EQ(Latest(*other->room, Peer(400)).Message, "好*") << "another room's gift history";

        // fireworks: the blooms and the kept event here, and the big ones everywhere
        other->sent.clear();
        for (const uint8_t type : {kSmallFireworks, kBigFireworks}) {
            const auto fired = From(Fire(a.id, a.entry, type, "好坏话"), a.peer);
            size_t blooms = 0;
            for (const auto &d : fired)
                if (d.type() == msg::kFireworksBloom) {
                    ++blooms;
                    EXPECT_EQ(Decode<FireworksBloom>(d.body)->Message, here) << int(type);
                }
            EXPECT_EQ(blooms, 3u) << int(type);
            EXPECT_EQ(Latest(Room(), b.peer).Message, here) << int(type);
        }
        ASSERT_EQ(other->sent.size(), 1u) << "the big fireworks";
        EXPECT_EQ(Decode<GiftBroadcast>(other->sent[0].body)->Current.Message, "好*");
        EXPECT_EQ(Latest(*other->room, Peer(400)).Message, "好*");

        // a speaker line, here and elsewhere
        other->sent.clear();
        const auto spoke = From(Speaker(a.id, a.entry, a.ticket, "宋体|好坏话"), a.peer);
        size_t heard = 0;
        for (const auto &d : spoke)
            if (d.type() == msg::kChat && !d.answer) {
                ++heard;
                EXPECT_TRUE(Decode<ChatMessage>(d.body)->Text.ends_with("|" + here));
            }
        EXPECT_EQ(heard, 3u);
        ASSERT_EQ(other->sent.size(), 1u);
        EXPECT_TRUE(Decode<ChatMessage>(other->sent[0].body)->Text.ends_with("宋体|好*"))
            << Decode<ChatMessage>(other->sent[0].body)->Text;

        // a bulletin
        ChatMessage bulletin = Line(staff, "好坏话");
        bulletin.Kind = kBulletin;
        const Said said = Say(bulletin, staff.peer);
        EXPECT_EQ(said.result, kChatSent);
        EXPECT_EQ(said.heard.size(), 3u);
        EXPECT_EQ(said.text, "宋体|" + here);
    }
}
INSTANTIATE_TEST_SUITE_P(RoomRules, WordFilterTest, ::testing::Values(true, false), [](const auto &info) {
    return info.param ? std::string("InAFilteringRoom") : std::string("FromARoomShowingItsWords");
});

}  // namespace
}  // namespace zv::server
