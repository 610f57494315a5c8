// Paid effects of the room: magic emotions, seals and speaker messages against the store's books, and
// the rights of bulletins and announcements.
#include <algorithm>
#include <functional>
#include <random>

#include "RoomCoreFixture.h"
#include "platform/Gbk.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"

namespace zv::server {
namespace {

// Account ids for the tests. The constructor gives kBasic group 6, kNetAdmin group 29 and the rest
// group 3. kAdmin is not added there: only its gold is set, and it joins with the staff password.
// kAway never joins this room, only the one Elsewhere builds.
constexpr uint32_t kA = 31001, kB = 31002, kC = 31003, kBasic = 31004, kAway = 31005, kAdmin = 20009,
                   kNetAdmin = 31029;
// Every account starts with this much gold, so expected balances are written as kGold minus what
// was paid.
constexpr int64_t kGold = 100'000;
// One minute in milliseconds, the unit clock_.Advance and a seal's until_ms use.
constexpr int64_t kMinute = 60'000;

// Small catalogues, so that every rule has an entry to show it.
const std::vector<assets::MagicEntry> kEmotions = {
    {1, 500, 1, "花", "送你花"},
    {2, -300, 2, "负", "负价"},  // the dialog shows 300: that is what it costs
    {3, 2'000'000, 1, "贵", "太贵"},
};
// Seal catalogue, with the price third and the display minutes last. Seal 11 lasts 15 minutes,
// which is the until_ms checked later. Unlike emotion 2, seal 13's negative price is refused
// (result 2), not charged at its absolute value.
const std::vector<assets::SealEntry> kSeals = {
    {11, "好人", 500, 1, 15},
    {12, "无时", 700, 2, 0},  // no display time: the dialog's 15 minutes
    {13, "负价", -5, 1, 10},
    {14, "太贵", 5'000'000, 1, 10},
};

// Collects everything one Handle call returned, so a test can pick out the answer and each
// broadcast by message type.
struct Result {
    std::vector<Outgoing> out;
    // Keeps the order of out, so the first element is the earliest message of that type.
    std::vector<Outgoing> All(uint8_t type) const {
        std::vector<Outgoing> found;
        for (const auto &d : out)
            if (d.type() == type) found.push_back(d);
        return found;
    }
    // Empty when nothing of that type was sent, as for a broadcast on a refused request.
    std::optional<Outgoing> First(uint8_t type) const {
        const auto all = All(type);
        return all.empty() ? std::nullopt : std::optional(all[0]);
    }
    // Sorted, so the set of recipients can be compared with a Sorted list whatever the send order.
    // A peer sent twice would appear twice and fail the comparison.
    std::vector<Endpoint> To(uint8_t type) const {
        std::vector<Endpoint> to;
        for (const auto &d : All(type)) to.push_back(d.to);
        std::sort(to.begin(), to.end());
        return to;
    }
};

// Sorts a list of expected recipients in the same way To sorts actual ones.
std::vector<Endpoint> Sorted(std::vector<Endpoint> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Fixture with ready accounts, small catalogues, a word filter and helpers that build and send
// paid requests and read the store's books.
class EffectTest : public RoomCoreTest {
protected:
    // The catalogues are handed over by pointer, so they are the namespace-level vectors above,
    // which outlive every room.
    EffectTest() {
        for (uint32_t id : {kA, kB, kC, kBasic, kAway, kNetAdmin}) {
            AccountFields f;
            f.password_md5 = Md5("pw");
            // Group 6 is the member that the emotion test expects to be refused as "a basic
            // member" and the speaker test expects to be allowed. Group 29 is the one expected to
            // send announcements.
            f.group = id == kBasic ? 6 : id == kNetAdmin ? 29 : 3;
            f.nickname = "n" + std::to_string(id);
            f.gold = kGold;
            store_->AddAccount(id, f);
        }
        SetGold(kAdmin, kGold);
        options_.magic_emotions = &kEmotions;
        options_.seals = &kSeals;
        options_.filtered_words = {"坏话"};
        options_.keepalive_timeout_ms = 365 * 24 * 60 * kMinute;  // hours pass here; nobody times out
    }

    // Ports are derived from the id, for example 31001 gives 101 and kAdmin 20009 gives 109. They
    // stay clear of the guest's 900 and Elsewhere's 400 and 401, so each member has its own peer.
    Who In(uint32_t id) { return Join(id, id == kAdmin ? "pw-staff" : "pw", uint16_t(id % 1000 + 100)); }
    // A guest logs in with user 0 and no password. The room picks its id, so tests use the
    // returned Who.id, never a constant.
    Who Guest(uint16_t port) {
        const EnterReply r = Enter(ChatLogin(0, "", Peer(port)), "", Peer(port));
        EXPECT_EQ(r.Result, kEntered);
        return {r.UserId, r.EntryId, r.ServerTicket, Peer(port)};
    }
    // body[0] is the message type. The sequence number lets the room spot a retransmission, but
    // the tables send 0 again and again and still expect each paid request to be charged.
    Result Handle(const Body &body, const Who &w, uint32_t sequence) {
        return {Room().Handle(body[0], body.data(), body.size(), w.peer, sequence)};
    }
    // The request carries the sender's entry. A forged entry draws no answer at all, so ResultOf
    // gives -1.
    Result Emote(const Who &w, uint32_t receiver, uint32_t emotion, uint32_t sequence = 0) {
        return Handle(Encode(MagicEmotion{w.id, w.entry, receiver, emotion}), w, sequence);
    }
    // The put flag travels in the request and also chooses between a PutSeal and a ClearSeal
    // message.
    Result Seal(const Who &w, uint32_t receiver, uint32_t seal, bool put = true, uint32_t sequence = 0) {
        const SealRequest q{w.id, w.entry, receiver, uint8_t(put ? 1 : 0), seal};
        return Handle(put ? Encode(PutSeal{q}) : Encode(ClearSeal{q}), w, sequence);
    }
    // Builds a chat line of the given kind. The third argument of Line is the sender's own id for
    // an announcement, 1 for a speaker message and 0 otherwise.
    ChatMessage Said(const Who &w, uint8_t kind, const std::string &text) {
        ChatMessage m = Line(w, "", kind == kAnnouncement ? w.id : kind == kSpeaker ? 1 : 0);
        m.Kind = kind;
        m.Text = text;
        return m;
    }
    // The text follows the client's "type&name*font|words" form. The room rebuilds the part before
    // the font from the sender's own record, as the speaker test shows.
    Result Speak(const Who &w, const std::string &text, uint32_t sequence = 0) {
        return Handle(Encode(Said(w, kSpeaker, text)), w, sequence);
    }

    // Returns the Result of the first answer of any paid kind in out, or -1 when there is no
    // answer, as for a forged entry.
    static int ResultOf(const Result &r) {
        for (const auto &d : r.out) switch (d.type()) {
                case msg::kMagicEmotionAnswer: return Decode<MagicEmotionReply>(d.body)->Result;
                case msg::kSealPutAnswer: return Decode<SealPutReply>(d.body)->Result;
                case msg::kSealClearedAnswer: return Decode<SealClearedReply>(d.body)->Result;
                case msg::kChatAnswer: return Decode<ChatReply>(d.body)->Result;
            }
        return -1;  // no answer
    }
    // The gold an answer tells its sender.
    static int64_t CoinsOf(const Result &r) {
        for (const auto &d : r.out) switch (d.type()) {
                case msg::kMagicEmotionAnswer: return Decode<MagicEmotionReply>(d.body)->Coins;
                case msg::kSealPutAnswer: return Decode<SealPutReply>(d.body)->Coins;
                case msg::kSealClearedAnswer: return Decode<SealClearedReply>(d.body)->Coins;
                case msg::kChatAnswer: return Decode<ChatReply>(d.body)->Coins;
            }
        return -1;
    }

    // Read from the store, so a check can compare the gold an answer reports with the books
    // themselves.
    int64_t Gold(uint32_t id) { return store_->GetBalances(id)->gold; }
    void SetGold(uint32_t id, int64_t gold) {
        AccountFields f;
        f.gold = gold;
        store_->UpdateAccount(id, f);
    }
    // every account's gold and points, and the ledger's length
    std::pair<std::map<uint32_t, std::pair<int64_t, int64_t>>, size_t> Books() {
        // Comparing the whole snapshot before and after a refused request proves that no account's
        // gold or points moved and that no ledger line was written.
        std::map<uint32_t, std::pair<int64_t, int64_t>> accounts;
        for (const auto &a : store_->Accounts()) accounts[a.id] = {a.gold, a.points};
        return {accounts, store_->Ledger().size()};
    }
    // Adds up gold paid to the house and subtracts gold paid out of it. After the emotion test's
    // three paid cases, this is 500 + 300 + 500 = 1300.
    int64_t HouseNet() {
        int64_t net = 0;
        for (const auto &l : store_->Ledger()) {
            if (l.to_user == kHouse) net += l.gold;
            if (l.from_user == kHouse) net -= l.gold;
        }
        return net;
    }
    // Another room of the server with kAway in it, and what it sends of its own accord.
    struct OtherRoom {
        // Built over the same core_, clock_, random_ and options_ as the test's room, so
        // server-wide messages from kRoom reach it.
        std::unique_ptr<RoomCore> room;
        // Only what the room sends through its send callback, that is messages it was not asked
        // for, such as a speaker message from kRoom. Answers to its own Handle calls are not here.
        std::vector<Outgoing> sent;
        EnterReply entered;
    };
    // Adds room 701 to the store and enters one member from the given port. Each test calls this
    // once.
    std::unique_ptr<OtherRoom> Elsewhere(uint32_t who = kAway, uint16_t port = 400) {
        RoomFields fields;
        fields.name = "别处";
        fields.server_port = 8701;
        store_->AddRoom(701, fields);
        auto other = std::make_unique<OtherRoom>();
        other->room = std::make_unique<RoomCore>(701, core_, clock_, random_, options_);
        // The callback holds a raw pointer to the OtherRoom, which is valid as long as the
        // returned unique_ptr lives.
        other->room->SetSend([o = other.get()](const std::vector<Outgoing> &out) {
            o->sent.insert(o->sent.end(), out.begin(), out.end());
        });
        EnterRequest q;
        q.UserId = ChatLogin(who, "pw", Peer(port));
        q.PasswordHash = Md5("pw");
        const Body enter = Encode(q);
        const auto out = other->room->Handle(enter[0], enter.data(), enter.size(), Peer(port));
        // The enter reply is the first message returned; at(0) throws if the room answered
        // nothing.
        other->entered = *Decode<EnterReply>(out.at(0).body);
        EXPECT_EQ(other->entered.Result, kEntered);
        return other;
    }
    // Asks at the current time, so a seal whose time is up reads as absent.
    std::optional<RoomSeal> StoredSeal(uint32_t id) { return store_->FindSeal(kRoom, id, clock_.NowMs()); }
};

TEST_F(EffectTest, MagicEmotionsAreCheckedPricedFromTheCatalogueAndShownToTheRoom) {
    const Who a = In(kA), b = In(kB), basic = In(kBasic), guest = Guest(900);
    Who forged = a;
    // Flipping the low bit makes the entry differ from the one the room granted, while the id
    // stays right.
    forged.entry ^= 1;
    struct Case {
        const char *what;
        Who from;
        uint32_t receiver, emotion;
        int result;
        int64_t a_gold;  // after it
    };
    // Gold is cumulative across the rows. Emotion 1 costs 500, emotion 2 costs |-300| = 300 (800
    // in all), and the guest's emotion 500 more (1300). Emotion 3 at 2,000,000 is more than the
    // remaining 98,700, so it gives result 1. Result 3 means an unknown emotion, and result 2 a
    // refused sender or receiver.
    const Case cases[] = {
        {"paid", a, kB, 1, 0, kGold - 500},
        {"a negative price costs what the dialog shows", a, kB, 2, 0, kGold - 800},
        {"a guest receives too", a, guest.id, 1, 0, kGold - 1300},
        {"too little gold", a, kB, 3, 1, kGold - 1300},
        {"not in the catalogue", a, kB, 9, 3, kGold - 1300},
        {"oneself", a, kA, 1, 2, kGold - 1300},
        {"nobody present", a, kAway, 1, 2, kGold - 1300},
        {"a basic member", basic, kB, 1, 2, kGold - 1300},
        {"a guest", guest, kB, 1, 2, kGold - 1300},
        {"forged entry", forged, kB, 1, -1, kGold - 1300},
    };
    // Everybody present gets the emotion, including the sender and the guest. kAway is absent.
    const auto everybody = Sorted({a.peer, b.peer, basic.peer, guest.peer});
    for (const auto &c : cases) {
        const auto before = Books();
        const Result r = Emote(c.from, c.receiver, c.emotion);
        EXPECT_EQ(ResultOf(r), c.result) << c.what;
        EXPECT_EQ(Gold(kA), c.a_gold) << c.what;
        if (c.result != 0) {
            EXPECT_EQ(Books(), before) << c.what;
            EXPECT_TRUE(r.All(msg::kMagicEmotionSent).empty()) << c.what;
            continue;
        }
        EXPECT_EQ(CoinsOf(r), c.a_gold) << c.what;
        // The sender's answer must come before the broadcast.
        EXPECT_EQ(r.out.at(0).to, a.peer) << "the answer first";
        EXPECT_EQ(r.To(msg::kMagicEmotionSent), everybody) << c.what;
        const auto sent = *Decode<MagicEmotionSent>(r.First(msg::kMagicEmotionSent)->body);
        EXPECT_EQ(sent.SenderId, kA);
        EXPECT_EQ(sent.ReceiverId, c.receiver);
        EXPECT_EQ(sent.EmotionId, c.emotion);
    }
    // One ledger line per paid row. The negative-priced emotion is booked at its positive price,
    // 300.
    const auto ledger = store_->Ledger();
    ASSERT_EQ(ledger.size(), 3u);
    EXPECT_EQ(ledger[1].kind, kLedgerMagicEmotion);
    EXPECT_EQ(ledger[1].gift_id, 2u);
    EXPECT_EQ(ledger[1].gold, 300);
    EXPECT_EQ(HouseNet(), 1300);
}

TEST_F(EffectTest, ASealIsPaidToldAndOnePerMember) {
    const Who a = In(kA), b = In(kB), c = In(kC), guest = Guest(900);
    struct Case {
        const char *what;
        Who from;
        uint32_t receiver, seal;
        int result;
        int64_t from_gold;  // after it
    };
    // Rows run in order: "paid" must come before "one seal per member", which then finds kB
    // already sealed. A guest's answer reports 0 gold. Every refusal is result 2 except too little
    // gold, which is 1.
    const Case cases[] = {
        {"not in the catalogue", a, kB, 99, 2, kGold}, {"a negative price", a, kB, 13, 2, kGold},
        {"too little gold", a, kB, 14, 1, kGold},      {"a guest's", guest, kB, 11, 2, 0},
        {"on a guest", a, guest.id, 11, 2, kGold},     {"on somebody absent", a, kAway, 11, 2, kGold},
        {"paid", a, kB, 11, 0, kGold - 500},           {"one seal per member", c, kB, 12, 2, kGold},
    };
    for (const auto &k : cases) {
        const auto before = Books();
        const Result r = Seal(k.from, k.receiver, k.seal);
        EXPECT_EQ(ResultOf(r), k.result) << k.what;
        EXPECT_EQ(CoinsOf(r), k.from_gold) << k.what;
        if (k.result != 0) {
            EXPECT_EQ(Books(), before) << k.what;
            EXPECT_EQ(r.out.size(), 1u) << k.what << ": the answer alone";
            continue;
        }
        // Only the "paid" row succeeds, so the expected values below are fixed to a's seal 11 on
        // kB.
        EXPECT_EQ(Gold(kA), kGold - 500);
        const auto reply = *Decode<SealPutReply>(r.out.at(0).body);
        EXPECT_EQ(reply.ReceiverId, kB);
        EXPECT_EQ(reply.SealId, 11u);
        const auto everybody = Sorted({a.peer, b.peer, c.peer, guest.peer});
        EXPECT_EQ(r.To(msg::kSealPut), everybody);
        // The private notice goes to the receiver alone. The seal itself and the member's new
        // field value go to everyone present.
        EXPECT_EQ(r.To(msg::kSealedMe), std::vector<Endpoint>{b.peer});
        EXPECT_EQ(r.To(msg::kUserValue), everybody);
        const auto notice = *Decode<SealedMe>(r.First(msg::kSealedMe)->body);
        EXPECT_EQ(notice.SenderId, kA);
        EXPECT_EQ(notice.SealId, 11u);
        const auto field = *Decode<UserValue>(r.First(msg::kUserValue)->body);
        EXPECT_EQ(field.UserId, kB);
        // The member's field value is the seal id; a 0 later means the seal is gone.
        EXPECT_EQ(field.Value, 11u);
    }
    ASSERT_TRUE(StoredSeal(kB));
    // The clock did not move in this test, so until_ms is now plus 15 × 60,000 = 900,000 ms.
    EXPECT_EQ(StoredSeal(kB)->until_ms, clock_.NowMs() + 15 * kMinute);
    EXPECT_EQ(store_->Ledger().back().kind, kLedgerSeal);
    EXPECT_EQ(HouseNet(), 500);
}

TEST_F(EffectTest, APaidEmotionOrSealHoldsAGiftOfMoreThanOneForTheGiftInterval) {
    const Who a = In(kA);
    In(kB);
    // Sends gift 101 from a to kB and returns the gift answer's result, or -1 when there is none.
    auto give = [&](uint32_t quantity) {
        SendGift q;
        q.UserId = a.id;
        q.EntryId = a.entry;
        q.ReceiverId = kB;
        q.GiftId = 101;
        q.Quantity = quantity;
        const Result r = Handle(Encode(q), a, 0);
        const auto answer = r.First(msg::kGiftAnswer);
        return answer ? int(Decode<GiftReply>(answer->body)->Result) : -1;
    };
    const int64_t interval = Room().Record().GiftIntervalMs;
    // A zero interval would let the gifts through at once and make the test prove nothing.
    ASSERT_GT(interval, 0);
    // Order matters: clearing takes off the seal that the previous row put on kB.
    const std::pair<const char *, std::function<Result()>> paid[] = {
        {"a magic emotion", [&] { return Emote(a, kB, 1); }},
        {"a seal", [&] { return Seal(a, kB, 11); }},
        {"clearing it", [&] { return Seal(a, kB, 11, false); }},
    };
    for (const auto &[what, pay] : paid) {
        // Each round starts one full interval after the last gift, so only the paid effect of this
        // round can be what holds the gift.
        clock_.Advance(interval);
        ASSERT_EQ(ResultOf(pay()), 0) << what;
        // A quantity of 2 is used because the hold is on gifts of more than one.
        EXPECT_EQ(give(2), int(kGiftsForbidden)) << what;
        clock_.Advance(interval);
        EXPECT_EQ(give(2), int(kGiftDone)) << what;
    }
}

TEST_F(EffectTest, ASealOutlastsAReEntryInItsRoomAndComesOffWhenItsTimeIsUp) {
    const Who a = In(kA), b = In(kB), c = In(kC);
    // Seal 12 has no display time of its own, so it comes off at 15 minutes.
    ASSERT_EQ(ResultOf(Seal(a, kB, 12)), 0);  // no display time: 15 minutes
    // only in this room
    const auto other = Elsewhere(kB, 401);
    EXPECT_EQ(other->entered.User.SealId, 0u);

    // One millisecond before the seal runs out, a tick says nothing.
    clock_.Advance(15 * kMinute - 1);
    EXPECT_TRUE(Result{Room().Tick()}.All(msg::kUserValue).empty());
    // kB leaves and comes back. The re-entry's reply still carries seal 12, so the seal lives in
    // the store, not in the member's entry.
    Send(Encode(LeaveRequest{b.id, b.entry}), b.peer);
    const Who again = In(kB);
    EXPECT_EQ(Enter(kB, "pw", again.peer).User.SealId, 12u);
    EXPECT_EQ(ResultOf(Seal(c, kB, 11)), 2) << "still sealed";

    // At exactly 15 minutes the seal is up. The tick tells everyone present, including kB's new
    // peer but not its old one.
    clock_.Advance(1);
    const Result expired{Room().Tick()};
    EXPECT_EQ(expired.To(msg::kUserValue), Sorted({a.peer, again.peer, c.peer}));
    EXPECT_EQ(Decode<UserValue>(expired.First(msg::kUserValue)->body)->Value, 0u);
    EXPECT_FALSE(StoredSeal(kB));
    // A second tick at the same moment sends nothing, so the expiry is told once only.
    EXPECT_TRUE(Result{Room().Tick()}.All(msg::kUserValue).empty()) << "told once";
    EXPECT_EQ(Enter(kB, "pw", again.peer).User.SealId, 0u);
    EXPECT_EQ(ResultOf(Seal(c, kB, 11)), 0) << "free for a new seal";
}

TEST_F(EffectTest, AnybodyWhoPaysClearsTheSealTheyName) {
    const Who a = In(kA), b = In(kB), c = In(kC), poor = In(kBasic), guest = Guest(900);
    // a's seal 11 on kB costs a 500. Clearing it below costs 10,000, as the "paid" row shows.
    ASSERT_EQ(ResultOf(Seal(a, kB, 11)), 0);
    // One gold short of the 10,000 that clearing costs.
    SetGold(kBasic, 9'999);
    struct Case {
        const char *what;
        Who from;
        uint32_t receiver, seal;
        int result;
        int64_t from_gold;
    };
    // A clear must name the seal the member actually carries. "gone already" runs after "paid",
    // and shows a's gold as still down by the 500 for putting the seal.
    const Case cases[] = {
        {"another seal than the member's", c, kB, 12, 2, kGold},
        {"somebody without a seal", c, kA, 11, 2, kGold},
        {"somebody absent", c, kAway, 11, 2, kGold},
        {"a guest's", guest, kB, 11, 2, 0},
        {"too little gold", poor, kB, 11, 1, 9'999},
        {"paid", c, kB, 11, 0, kGold - 10'000},
        {"gone already", a, kB, 11, 2, kGold - 500},
    };
    for (const auto &k : cases) {
        const auto before = Books();
        const Result r = Seal(k.from, k.receiver, k.seal, false);
        EXPECT_EQ(ResultOf(r), k.result) << k.what;
        EXPECT_EQ(CoinsOf(r), k.from_gold) << k.what;
        if (k.result != 0) {
            EXPECT_EQ(Books(), before) << k.what;
            EXPECT_TRUE(r.All(msg::kUserValue).empty()) << k.what;
            continue;
        }
        // The cleared field (value 0) goes to all five present members.
        EXPECT_EQ(r.To(msg::kUserValue), Sorted({a.peer, b.peer, c.peer, poor.peer, guest.peer}));
        EXPECT_EQ(Decode<UserValue>(r.First(msg::kUserValue)->body)->Value, 0u);
        EXPECT_FALSE(StoredSeal(kB));
        EXPECT_EQ(store_->Ledger().back().kind, kLedgerSealCleared);
    }
    // The house got 500 for the seal and 10,000 for clearing it.
    EXPECT_EQ(HouseNet(), 10'500);
    // the expiry of a seal cleared before is no news
    clock_.Advance(15 * kMinute);
    EXPECT_TRUE(Result{Room().Tick()}.All(msg::kUserValue).empty());
}

TEST_F(EffectTest, PaidRequestsThatComeAgainAreAnsweredAgainButPaidOnce) {
    const Who a = In(kA);
    In(kB);
    // Order matters: the clear takes off the seal that the request before it put on.
    const std::function<Result(uint32_t)> requests[] = {
        [&](uint32_t seq) { return Emote(a, kB, 1, seq); },
        [&](uint32_t seq) { return Seal(a, kB, 11, true, seq); },
        [&](uint32_t seq) { return Seal(a, kB, 11, false, seq); },
        [&](uint32_t seq) { return Speak(a, "1&x*宋体|喇叭", seq); },
    };
    // Each request gets a fresh number, starting at 51, and is then sent again with that same
    // number.
    uint32_t seq = 50;
    int64_t gold = kGold;
    for (const auto &request : requests) {
        const Result first = request(++seq);
        ASSERT_EQ(ResultOf(first), 0) << seq;
        EXPECT_LT(Gold(kA), gold) << seq;
        gold = Gold(kA);
        const auto books = Books();
        const Result again = request(seq);
        // A repeat returns only the answer, byte for byte the first one, with no broadcast and no
        // change to the books.
        ASSERT_EQ(again.out.size(), 1u) << seq << ": the answer alone";
        EXPECT_EQ(again.out[0].body, first.out.at(0).body) << seq;
        EXPECT_EQ(Books(), books) << seq;
    }
    EXPECT_EQ(ResultOf(Emote(a, kB, 1, ++seq)), 0) << "a new number is a new request";
    // 500 for the emotion, 500 for the seal, 10,000 for the clear, 1000 for the speaker message
    // and 500 for the last emotion: 100,000 − 12,500 = 87,500.
    EXPECT_EQ(Gold(kA), kGold - 500 - 500 - 10'000 - 1000 - 500);
}

TEST_F(EffectTest, ASpeakerMessageIsRebuiltPaidAndHeardInEveryRoom) {
    // Set before anyone joins, so the room charges this price and reports it in the enter reply.
    options_.speaker_gold = 1234;
    AccountFields name;
    // A nickname holding the text's own separators; the rebuilt line shows them as full-width
    // characters.
    name.nickname = "a*b&c|d";
    store_->UpdateAccount(kC, name);
    const Who a = In(kA), c = In(kC), guest = Guest(900);
    EXPECT_EQ(Enter(kA, "pw", a.peer).Extra, 1234u) << "the enter reply tells the price";
    const auto other = Elsewhere();

    // 34 GBK bytes; the expected line cuts the font to 30 bytes, that is 15 of these two-byte
    // characters.
    const std::string font = "字体字体字体字体字体字体字体字体字";  // 17 characters, 34 bytes
    // The client's prefix "1&站长" is replaced by the sender's type 3 and nickname. The filtered
    // word becomes a single "*", and the markup is kept.
    const Result r = Speak(c, "1&站长*" + font + "|大家好坏话<b>!</b>");
    ASSERT_EQ(ResultOf(r), 0);
    EXPECT_EQ(CoinsOf(r), kGold - 1234);
    EXPECT_EQ(Decode<ChatReply>(r.out.at(0).body)->Kind, kSpeaker);
    EXPECT_EQ(Gold(kC), kGold - 1234);
    EXPECT_EQ(HouseNet(), 1234);
    // Everybody present hears it: a, c and the guest.
    EXPECT_EQ(r.To(msg::kChat), Sorted({a.peer, c.peer, guest.peer}));
    // The other room gets exactly one copy, addressed to kAway's peer and byte-equal to this
    // room's broadcast.
    ASSERT_EQ(other->sent.size(), 1u) << "heard beyond its room";
    EXPECT_EQ(other->sent[0].to, Peer(400));
    EXPECT_EQ(other->sent[0].body, r.First(msg::kChat)->body);
    const auto line = *Decode<ChatMessage>(other->sent[0].body);
    EXPECT_EQ(line.Kind, kSpeaker);
    EXPECT_EQ(line.RoomId, kRoom);
    EXPECT_EQ(line.SenderId, kC);
    EXPECT_EQ(line.UserType, 3);
    EXPECT_EQ(line.ServerTicket, 0u) << "the sender's ticket stays with its room";
    EXPECT_EQ(line.Text, "3&a＊b＆c｜d*" + FromGbk(GbkCut(ToGbk(font), 30)) + "|大家好*<b>!</b>");

    // the own prefix as the client writes it is taken off whole, even with the separators in it
    ASSERT_EQ(ResultOf(Speak(c, "3&a*b&c|d*宋体|再见")), 0);
    // The rebuilt prefix equals the one sent, so the prefix was dropped whole and not split at the
    // separators inside the nickname.
    EXPECT_EQ(Decode<ChatMessage>(other->sent.back().body)->Text, "3&a＊b＆c｜d*宋体|再见");
}

// "刷礼物屏蔽小喇叭": the room's members see no speaker messages, bought here or elsewhere; the buyer
// still sees its own, and the other rooms hear it.
TEST_F(EffectTest, ARoomWhoseGiftsHideSpeakerMessagesShowsNone) {
    // The option is set before anyone joins.
    SetRecord([](RoomRecord &r) { SetBit(r.Options, kOptGiftsHideSpeaker); });
    const Who a = In(kA), c = In(kC);
    const auto other = Elsewhere();
    const Result r = Speak(c, "宋体|大家好");
    ASSERT_EQ(ResultOf(r), 0);
    // a, although present, does not get it.
    EXPECT_EQ(r.To(msg::kChat), Sorted({c.peer})) << "its buyer alone";
    ASSERT_EQ(other->sent.size(), 1u) << "heard beyond its room";

    // From here on the room's unprompted output is collected, which is where server-wide messages
    // from other rooms arrive.
    std::vector<Outgoing> told;
    Room().SetSend(
        [&](const std::vector<Outgoing> &out) { told.insert(told.end(), out.begin(), out.end()); });
    // The speaker message that was heard in the other room, sent back into this one, reaches
    // nobody.
    Room().ServerWideChat(other->sent[0].body);
    EXPECT_TRUE(told.empty()) << "another room's speaker message";
    ChatMessage announcement = Said(a, kAnnouncement, "公告");
    // An announcement fed in the same way reaches both members present.
    Room().ServerWideChat(Encode(announcement));
    EXPECT_EQ(told.size(), 2u) << "announcements are no speaker messages";
}

TEST_F(EffectTest, SpeakerRefusalsChangeNothing) {
    // kB may not use the speaker and kC may not chat, both until the ban is lifted.
    store_->SetRoomBan(kRoom, kBanSpeaker, std::to_string(kB), kUntilCleared);
    store_->SetRoomBan(kRoom, kBanChat, std::to_string(kC), kUntilCleared);
    const Who a = In(kA), banned = In(kB), gagged = In(kC), basic = In(kBasic), guest = Guest(900);
    // Less than a speaker message costs.
    SetGold(kA, 999);
    const auto other = Elsewhere();
    struct Case {
        const char *what;
        Who from;
        std::string text;
        int result;
    };
    // Each row's prefix matches the sender's type, but the room rebuilds it anyway. Only the last
    // row has empty words, and that gives kChatRoomForbids.
    const Case cases[] = {
        {"too little gold", a, "3&n*宋体|嗨", kChatTooFewCoins},
        {"a speaker ban", banned, "3&n*宋体|嗨", kChatSenderBanned},
        {"a gag", gagged, "3&n*宋体|嗨", kChatSenderBanned},
        {"a guest", guest, "0&n*宋体|嗨", kChatSenderBanned},
        {"nothing to say", basic, "6&n*宋体|", kChatRoomForbids},
    };
    for (const auto &c : cases) {
        const auto before = Books();
        const Result r = Speak(c.from, c.text);
        EXPECT_EQ(ResultOf(r), c.result) << c.what;
        EXPECT_EQ(Books(), before) << c.what;
        EXPECT_TRUE(r.All(msg::kChat).empty()) << c.what;
    }
    // A refusal for too little gold still reports the sender's balance, here 999.
    EXPECT_EQ(CoinsOf(Speak(a, "3&n*宋体|嗨")), 999) << "too little gold tells the balance";
    EXPECT_EQ(ResultOf(Speak(basic, "6&n*宋体|嗨")), 0) << "basic members may";
    // Of all the speaker messages above, only the basic member's went beyond the room.
    EXPECT_EQ(other->sent.size(), 1u);

    // The member joins again after the record changes, and is then refused by the room's option.
    SetRecord([](RoomRecord &r) { SetBit(r.Options, kOptNoSpeaker); });
    const Who b = In(kBasic);
    const auto before = Books();
    EXPECT_EQ(ResultOf(Speak(b, "6&n*宋体|嗨")), kChatRoomForbids) << "the room forbids it";
    EXPECT_EQ(Books(), before);
}

TEST_F(EffectTest, BulletinsNeedTheirRightsAndAnnouncementsASystemAdministrator) {
    // kB is put on the room's manager list, which gives it bulletin rights but not announcement
    // rights.
    store_->SetRoomStaff(kRoom, kB, kManagerList, true);
    const Who plain = In(kA), manager = In(kB), admin = In(kAdmin), net_admin = In(kNetAdmin);
    const auto other = Elsewhere();
    struct Case {
        const char *what;
        Who from;
        uint8_t kind;
        int result;
        bool everywhere;
    };
    // Only announcements, and only from the two administrators, go to the other room. kBulletin2
    // is refused even from kAdmin.
    const Case cases[] = {
        {"a bulletin without rights", plain, kBulletin, kChatSenderBanned, false},
        {"a manager's bulletin", manager, kBulletin, kChatSent, false},
        {"the server's own kind", admin, kBulletin2, kChatSenderBanned, false},
        {"a manager's announcement", manager, kAnnouncement, kChatSenderBanned, false},
        {"a plain member's announcement", plain, kAnnouncement, kChatSenderBanned, false},
        {"an administrator's announcement", admin, kAnnouncement, kChatSent, true},
        {"a network administrator's announcement", net_admin, kAnnouncement, kChatSent, true},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so the count below belongs to this row alone.
        other->sent.clear();
        clock_.Advance(10'000);
        const Result r = Handle(Encode(Said(c.from, c.kind, "通知坏话")), c.from, 0);
        EXPECT_EQ(ResultOf(r), c.result) << c.what;
        // Four members are present: plain, manager, admin and net_admin.
        EXPECT_EQ(r.All(msg::kChat).size(), c.result == kChatSent ? 4u : 0u) << c.what;
        EXPECT_EQ(other->sent.size(), c.everywhere ? 1u : 0u) << c.what;
        if (c.result == kChatSent) {
            // The filter turns the word after "通知" into a single "*", in bulletins and
            // announcements too.
            EXPECT_EQ(Decode<ChatMessage>(r.First(msg::kChat)->body)->Text, "通知*") << c.what;
        }
    }
}

// Random paid effects among a few accounts, valid or not, with time passing: gold moves only by the
// ledger's lines, never below zero, and the room's seals are the store's.
TEST_F(EffectTest, GoldIsConservedOverRandomPaidEffects) {
    std::vector<Who> who;
    for (uint32_t id : {kA, kB, kC, kBasic}) who.push_back(In(id));
    who.push_back(Guest(900));
    // A fixed seed, so a failing run can be repeated exactly.
    std::mt19937 pick(20240701);
    // kAway is funded too, though it is never in the room. Up to 3,000,000 sometimes covers
    // emotion 3's 2,000,000 but never seal 14's 5,000,000.
    for (uint32_t id : {kA, kB, kC, kBasic, kAway})
        SetGold(id, std::uniform_int_distribution<int64_t>(0, 3'000'000)(pick));
    // Sums every account's gold and checks on the way that none is below zero.
    auto total = [&] {
        int64_t sum = 0;
        for (const auto &a : store_->Accounts()) {
            EXPECT_GE(a.gold, 0) << a.id;
            sum += a.gold;
        }
        return sum;
    };
    const int64_t start = total();
    auto any = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(pick); };
    // Receivers include the guest, the absent kAway and id 0.
    const uint32_t receivers[] = {kA, kB, kC, kBasic, kAway, who[4].id, 0};
    // Ids from both catalogues and none. Each is also tried in the other kind of request, so many
    // requests are refused.
    const uint32_t items[] = {0, 1, 2, 3, 9, 11, 12, 13, 14};
    // The latest value the room reported for each member. A missing member reads as 0, and that 0
    // is the seal named when clearing.
    std::map<uint32_t, uint32_t> seals;  // as the member-field notices tell
    int paid = 0;
    for (int i = 0; i < 3000; ++i) {
        clock_.Advance(int64_t(any(60'000)));
        // The tick's output is merged with the request's, so expiry notices update the map as
        // well.
        Result r{Room().Tick()};
        const Who &from = who[any(who.size())];
        const uint32_t to = receivers[any(std::size(receivers))], item = items[any(std::size(items))];
        Result q;
        switch (any(4)) {
            case 0: q = Emote(from, to, item); break;
            case 1: q = Seal(from, to, item); break;
            case 2: q = Seal(from, to, seals[to], false); break;
            // The text has 0 to 2 letters, so empty words, which are refused, come up too.
            default: q = Speak(from, "3&x*宋体|" + std::string(any(3), 'a'));
        }
        if (ResultOf(q) == 0) ++paid;
        r.out.insert(r.out.end(), q.out.begin(), q.out.end());
        for (const auto &d : r.All(msg::kUserValue)) {
            const auto v = *Decode<UserValue>(d.body);
            seals[v.UserId] = v.Value;
        }
    }
    // At least 300 of the 3000 attempts must succeed for the conservation check to mean anything.
    EXPECT_GT(paid, 300) << "the run must move money";
    for (const auto &[id, seal] : seals) {
        const auto stored = StoredSeal(id);
        // Every seal the room reported matches what the store holds now, 0 standing for none.
        EXPECT_EQ(stored ? stored->seal_id : 0u, seal) << id;
    }
    // Accounts plus the house's net take equal the starting total.
    EXPECT_EQ(total() + HouseNet(), start);
}

}  // namespace
}  // namespace zv::server
