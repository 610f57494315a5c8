// The room's economy: gifts, lucky bonuses, fireworks and the castle, against the store's books.
#include <algorithm>
#include <random>

#include "RoomCoreFixture.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"

namespace zv::server {
namespace {

constexpr uint32_t kA = 30001, kB = 30002, kC = 30003, kD = 30004, kAbsent = 30005;
constexpr uint32_t kRose = 101, kRocket = 511, kCastleGift = 522, kLuckyStar = 601;

// Returns a sorted copy, so a list of recipients can be compared with the expected peers whatever
// order the room sent them in.
std::vector<Endpoint> Sorted(std::vector<Endpoint> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Everything money touches: every account's gold and points, and the ledger's length.
struct Books {
    // Maps each account id to its (gold, points) pair, filled by Snapshot from every account in
    // the store.
    std::map<uint32_t, std::pair<int64_t, int64_t>> accounts;
    size_t ledger = 0;
    // The defaulted comparison checks balances and ledger length together, so one EXPECT_EQ shows
    // that a request moved no money and wrote no ledger line.
    bool operator==(const Books &) const = default;
};

// What one request gave back.
struct Result {
    std::vector<Outgoing> out;
    // Scans the messages in the order the room returned them and gives the first of the requested
    // type, or nullopt when none is there.
    std::optional<Outgoing> First(uint8_t type) const {
        for (const auto &d : out)
            if (d.type() == type) return d;
        return std::nullopt;
    }
    std::vector<Outgoing> All(uint8_t type) const {
        std::vector<Outgoing> found;
        for (const auto &d : out)
            if (d.type() == type) found.push_back(d);
        return found;
    }
    // Reads the result code from the gift answer if there is one, else from the fireworks answer;
    // -1 means the room sent neither, as in the forged entry id case.
    int result() const {
        if (auto a = First(msg::kGiftAnswer)) return Decode<GiftReply>(a->body)->Result;
        if (auto a = First(msg::kFireworksAnswer)) return Decode<FireworksReply>(a->body)->Result;
        return -1;  // no answer
    }
};

class GiftTest : public RoomCoreTest {
protected:
    GiftTest() {
        for (uint32_t id : {kA, kB, kC, kD, kAbsent}) {
            AccountFields f;
            f.password_md5 = Md5("pw");
            f.group = 3;
            f.nickname = "n" + std::to_string(id);
            f.gold = 1'000'000;
            store_->AddAccount(id, f);
        }
    }

    // The port is id % 1000 + 100, so kA joins from port 101 and kB from 102, giving each member
    // its own peer; only account 20009 uses the staff password.
    Who In(uint32_t id) { return Join(id, id == 20009 ? "pw-staff" : "pw", uint16_t(id % 1000 + 100)); }
    // A guest logs in with id 0 and an empty password, and the id it gets comes from the enter
    // reply; the enter must succeed for the returned Who to be usable.
    Who Guest(uint16_t port) {
        const uint32_t id = ChatLogin(0, "", Peer(port));
        const EnterReply r = Enter(id, "", Peer(port));
        EXPECT_EQ(r.Result, kEntered);
        return {r.UserId, r.EntryId, r.ServerTicket, Peer(port)};
    }

    // The sequence is handed to Handle with the request; the repeat test shows that a repeated
    // nonzero sequence is answered again without being paid twice.
    Result Give(const Who &w, uint32_t receiver, uint32_t gift, uint32_t quantity, uint32_t sequence = 0) {
        SendGift q;
        q.UserId = w.id;
        q.EntryId = w.entry;
        q.ReceiverId = receiver;
        q.GiftId = gift;
        q.Quantity = quantity;
        q.Anonymous = 1;  // claimed by every request here; only a hidden sender is anonymous
        const Body body = Encode(q);
        // The first byte of an encoded body is its message type, which Handle takes separately.
        return {Room().Handle(body[0], body.data(), body.size(), w.peer, sequence)};
    }
    Result Fire(const Who &w, uint8_t type, uint8_t style = 1, uint32_t room = kRoom) {
        room::Fireworks q;
        q.UserId = w.id;
        q.EntryId = w.entry;
        q.Type = type;
        q.Style = style;
        q.RoomId = room;
        q.Message = "祝福";
        const Body body = Encode(q);
        return {Room().Handle(body[0], body.data(), body.size(), w.peer)};
    }

    // Dereferences the store's optional balances, so the id must be an account the store knows.
    int64_t Gold(uint32_t id) { return store_->GetBalances(id)->gold; }
    int64_t Points(uint32_t id) { return store_->GetBalances(id)->points; }
    Books Snapshot() {
        Books b;
        for (const auto &a : store_->Accounts()) b.accounts[a.id] = {a.gold, a.points};
        b.ledger = store_->Ledger().size();
        return b;
    }
    // What the house holds from the room's ledger: taken in minus paid out.
    int64_t HouseNet(bool with_bonuses = true) {
        int64_t net = 0;
        for (const auto &l : store_->Ledger()) {
            if (!with_bonuses && l.kind == kLedgerLuckyBonus) continue;
            if (l.to_user == kHouse) net += l.gold + l.points;
            if (l.from_user == kHouse) net -= l.gold + l.points;
        }
        return net;
    }
    // A second room of the server with kAbsent in it, and what it sends of its own accord.
    struct OtherRoom {
        std::unique_ptr<RoomCore> room;
        std::vector<Outgoing> sent;
    };
    // Room 701 shares core_, clock_, random_ and options_ with the tested room, so server-wide
    // events and the gift catalogue reach both rooms. kAbsent enters it from Peer(400) and must be
    // admitted.
    std::unique_ptr<OtherRoom> Elsewhere() {
        store_->AddRoom(701, RoomFields{.name = "别的房间", .server_addr = "127.0.0.1", .server_port = 8701});
        auto other = std::make_unique<OtherRoom>();
        other->room = std::make_unique<RoomCore>(701, core_, clock_, random_, options_);
        // The callback captures a raw pointer to the OtherRoom that owns the room, so it stays
        // valid exactly as long as the returned unique_ptr. It collects what the room pushes
        // unprompted, as distinct from what Handle returns.
        other->room->SetSend([o = other.get()](const std::vector<Outgoing> &out) {
            o->sent.insert(o->sent.end(), out.begin(), out.end());
        });
        EnterRequest q;
        q.UserId = ChatLogin(kAbsent, "pw", Peer(400));
        q.PasswordHash = Md5("pw");
        const Body enter = Encode(q);
        const auto out = other->room->Handle(enter[0], enter.data(), enter.size(), Peer(400));
        EXPECT_EQ(Decode<EnterReply>(out.at(0).body)->Result, kEntered);
        return other;
    }
    // The latest gift event a room gives a member who asks.
    static GiftEvent Latest(RoomCore &room, Endpoint member) {
        // A zero-filled 270-byte request whose only set byte is the history message type.
        Body ask(270, 0);
        ask[0] = msg::kGiftHistory;
        const auto out = room.Handle(ask[0], ask.data(), ask.size(), member);
        // With no reply the event comes back default-constructed, so callers compare its fields
        // against default values.
        if (out.empty()) return {};
        return Decode<GiftHistoryReply>(out[0].body)->Current;
    }
    void SetGold(uint32_t id, int64_t gold) {
        AccountFields f;
        // Only the gold field of the update is set.
        f.gold = gold;
        store_->UpdateAccount(id, f);
    }
};

// Result codes in the table: 0 paid, 1 not enough gold, 2 a request that is refused outright, 3 a
// receiver who is not present, and -1 no answer at all.
TEST_F(GiftTest, GivingIsCheckedAgainAndEveryRefusalLeavesTheBooksAlone) {
    const Who a = In(kA), b = In(kB), guest = Guest(900);
    SetGold(kA, 100'000);
    Who forged = a;
    // Flipping the lowest bit makes the entry id disagree with the one the room issued, and the
    // room then sends no answer.
    forged.entry ^= 1;
    struct Case {
        const char *what;
        Who from;
        uint32_t receiver, gift, quantity;
        int result;        // -1: no answer
        int64_t a_gold;    // the giver's gold after it
        int64_t b_points;  // the receiver's points after it
    };
    // Only the first row pays: three roses cost 300 and credit kB 240 points. After it kA holds
    // 99,700, and every later row must keep that. 999,999 castle gifts fail on gold (1) while a
    // quantity of 1,000,000 is refused as invalid (2), so the quantity limit lies between the two.
    const Case cases[] = {
        {"enough gold", a, kB, kRose, 3, 0, 100'000 - 300, 240},
        {"not enough gold", a, kB, kRocket, 1, 1, 99'700, 240},
        {"huge count times price", a, kB, kCastleGift, 999'999, 1, 99'700, 240},
        {"unknown gift", a, kB, 999, 1, 2, 99'700, 240},
        {"small fireworks as a gift", a, kB, kSmallFireworksGift, 1, 2, 99'700, 240},
        {"big fireworks as a gift", a, kB, kBigFireworksGift, 1, 2, 99'700, 240},
        {"the batch gift", a, kB, kBatchGift, 1, 2, 99'700, 240},
        {"quantity 0", a, kB, kRose, 0, 2, 99'700, 240},
        {"quantity -1", a, kB, kRose, 0xFFFFFFFFu, 2, 99'700, 240},
        {"quantity 1000000", a, kB, kRose, 1'000'000, 2, 99'700, 240},
        {"absent receiver", a, kAbsent, kRose, 1, 3, 99'700, 240},
        {"a guest receiver", a, guest.id, kRose, 1, 3, 99'700, 240},
        {"oneself", a, kA, kRose, 1, 2, 99'700, 240},
        {"a guest giver", guest, kB, kRose, 1, 2, 99'700, 240},
        {"forged entry id", forged, kB, kRose, 1, -1, 99'700, 240},
    };
    for (const auto &c : cases) {
        // Five seconds between cases keeps the per-room gift interval from refusing anything in
        // the table.
        clock_.Advance(5000);  // the interval has its own case
        const Books before = Snapshot();
        const Result r = Give(c.from, c.receiver, c.gift, c.quantity);
        EXPECT_EQ(r.result(), c.result) << c.what;
        EXPECT_EQ(Gold(kA), c.a_gold) << c.what;
        EXPECT_EQ(Points(kB), c.b_points) << c.what;
        // Only positive codes are refusals whose books must be untouched; the paying row changes
        // them, and the unanswered row is checked by the balance columns alone.
        if (c.result > 0) {
            EXPECT_EQ(Snapshot(), before) << c.what;
            EXPECT_TRUE(r.All(msg::kGiftGiven).empty()) << c.what;
        }
        if (auto answer = r.First(msg::kGiftAnswer)) {
            const auto reply = *Decode<GiftReply>(answer->body);
            // The answer reports the giver's gold after the request for kA, and 0 for the guest
            // giver.
            EXPECT_EQ(reply.Coins, c.from.id == kA ? Gold(kA) : 0) << c.what;
            EXPECT_EQ(answer->to, c.from.peer) << c.what;
        }
    }

    // within the room's gift interval only single gifts go
    clock_.Advance(5000);
    // The first gift starts the interval; within it a quantity of 2 is refused with 2 and moves
    // nothing.
    ASSERT_EQ(Give(a, kB, kRose, 1).result(), 0);
    const Books before = Snapshot();
    EXPECT_EQ(Give(a, kB, kRose, 2).result(), 2) << "two within the interval";
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Give(a, kB, kRose, 1).result(), 0) << "one never waits";
    // Waiting one full GiftIntervalMs after the last gift lets multi-unit gifts through again.
    clock_.Advance(Room().Record().GiftIntervalMs);
    EXPECT_EQ(Give(a, kB, kRose, 2).result(), 0) << "after the interval";
}

// The saved setting travels in the enter request: such a member hears of no others' gifts from the
// first one on.
TEST_F(GiftTest, AMemberEnteringWithoutGiftMessagesHearsOfNone) {
    const Who a = In(kA), b = In(kB);
    // The flag is raised only while kD enters, so d's enter request alone carries the setting.
    no_gift_messages_ = 1;
    const Who d = In(kD);
    no_gift_messages_ = 0;
    std::vector<Endpoint> told;
    for (const auto &g : Give(a, kB, kRose, 1).All(msg::kGiftGiven)) told.push_back(g.to);
    // d is absent from the recipients although it never sent a separate gift-messages request.
    EXPECT_EQ(Sorted(told), Sorted({a.peer, b.peer}));
    (void)d;
}

TEST_F(GiftTest, TheGiftIsToldToTheGiverTheReceiverAndTheRoom) {
    const Who a = In(kA), b = In(kB), c = In(kC), d = In(kD);
    // d wants no gift messages of others
    Room().Handle(msg::kGiftMessages, Encode(GiftMessages{1, kD}).data(), 9, d.peer);

    // d has just opted out with a GiftMessages request for kD before this gift.
    const Result r = Give(a, kB, kRose, 3);
    const auto reply = *Decode<GiftReply>(r.First(msg::kGiftAnswer)->body);
    EXPECT_EQ(reply.Result, 0);
    // One million less three roses at 100 each.
    EXPECT_EQ(reply.Coins, 1'000'000 - 300);
    const auto received = r.All(msg::kGiftReceived);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].to, b.peer);
    const auto got = *Decode<GiftReceived>(received[0].body);
    EXPECT_EQ(got.Points, 240);
    EXPECT_EQ(got.Anonymous, 0) << "claimed, but the giver is not hidden";
    std::vector<Endpoint> told;
    for (const auto &g : r.All(msg::kGiftGiven)) {
        told.push_back(g.to);
        EXPECT_EQ(Decode<GiftGiven>(g.body)->Total, 3u);
    }
    // Giver, receiver and the other members are told, but not d, who opted out.
    EXPECT_EQ(Sorted(told), Sorted({a.peer, b.peer, c.peer}));
    EXPECT_TRUE(r.All(msg::kGiftBroadcast).empty()) << "300 gold is no server-wide event";

    // the receiver's total grows; d still hears its own gifts
    clock_.Advance(5000);
    const Result again = Give(d, kB, kRose, 2);
    told.clear();
    for (const auto &g : again.All(msg::kGiftGiven)) {
        told.push_back(g.to);
        EXPECT_EQ(Decode<GiftGiven>(g.body)->Total, 5u);
    }
    // d is told this time because it is the giver, and the total of 5 is kB's three earlier roses
    // plus these two.
    EXPECT_EQ(Sorted(told), Sorted({a.peer, b.peer, c.peer, d.peer}));

    // a hidden giver is anonymous, and a big gift goes to every room's members
    const Who hidden = [&] {
        // Account 20009 enters with Hidden set to 3, which makes its gifts anonymous below.
        const uint32_t user = ChatLogin(20009, "pw-staff", Peer(190));
        EnterRequest q;
        q.UserId = user;
        q.PasswordHash = Md5("pw-staff");
        q.Hidden = 3;
        const auto rep = *Decode<EnterReply>(Send(Encode(q), Peer(190))[0].body);
        return Who{rep.UserId, rep.EntryId, rep.ServerTicket, Peer(190)};
    }();
    SetGold(20009, 1'000'000);
    const auto other = Elsewhere();

    const Result big = Give(hidden, kB, 402, 1);  // 10000 gold: the threshold
    const auto to_b = *Decode<GiftReceived>(big.First(msg::kGiftReceived)->body);
    EXPECT_EQ(to_b.Anonymous, 1);
    // Gift 402 costs 10,000 and credits the receiver 9,000 of it as gold rather than points.
    EXPECT_EQ(to_b.Coins, 1'000'000 + 9000) << "a currency gift pays gold";
    // Five members are present here (a, b, c, d and the hidden giver), so the server-wide
    // broadcast reaches each of them, d's opt-out notwithstanding.
    EXPECT_EQ(big.All(msg::kGiftBroadcast).size(), 5u);
    // The second room pushes the event only to kAbsent at Peer(400).
    ASSERT_EQ(other->sent.size(), 1u);
    EXPECT_EQ(other->sent[0].to, Peer(400));
    const auto event = Decode<GiftBroadcast>(other->sent[0].body)->Current;
    EXPECT_EQ(event.GiftId, 402u);
    EXPECT_EQ(event.Anonymous, 1);
    EXPECT_EQ(event.SenderId, 0u) << "a hidden giver is not named server-wide";
    EXPECT_EQ(event.ReceiverId, kB);
    // The event time is the fixture clock's milliseconds converted to a date-time.
    EXPECT_EQ(event.Time, UnixMsToDateTime(clock_.NowMs()));
    // both rooms keep it as their latest event
    EXPECT_EQ(Latest(*other->room, Peer(400)).GiftId, 402u);
    EXPECT_EQ(Latest(Room(), a.peer).ReceiverName, "n30002");
}

// A member whose member list arrives while a gift's count-up lines are still being printed joins the count
// where the others are, not at one and not never.
TEST_F(GiftTest, AMemberWhoComesInDuringACountUpJoinsItWhereTheOthersAre) {
    const Who a = In(kA);
    In(kB);
    // Ten roses start a count-up; a single gift does not, as the end of this test shows.
    ASSERT_EQ(Give(a, kB, kRose, 10).result(), 0);
    // Asks for the member list as w and keeps only the counter messages addressed to w, so that
    // counters meant for others are ignored.
    auto counters = [&](const Who &w) {
        const Body list = Encode(MemberListRequest{});
        std::vector<GiftCounter> found;
        for (const auto &d : Room().Handle(list[0], list.data(), list.size(), w.peer))
            if (d.type() == msg::kGiftCounter && d.to == w.peer)
                found.push_back(*Decode<GiftCounter>(d.body));
        return found;
    };
    clock_.Advance(350);
    const Who c = In(kC);
    const auto joined = counters(c);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].SenderId, kA);
    EXPECT_EQ(joined[0].ReceiverId, kB);
    EXPECT_EQ(joined[0].GiftId, kRose);
    // Three lines were printed after 350 ms, so the newcomer joins at the fourth while Quantity
    // and Total still say 10.
    EXPECT_EQ(joined[0].FirstNumber, 4u) << "three lines printed in 350 ms";
    EXPECT_EQ(joined[0].Quantity, 10u);
    EXPECT_EQ(joined[0].Total, 10u);
    // once the count is over, or for a member who wants no gift messages, nothing
    Room().Handle(msg::kGiftMessages, Encode(GiftMessages{1, kC}).data(), 9, c.peer);
    EXPECT_TRUE(counters(c).empty());
    // 350 plus 700 puts the clock 1,050 ms after the gift, past the tenth line.
    clock_.Advance(700);
    const Who d = In(kD);
    EXPECT_TRUE(counters(d).empty()) << "the tenth line was due at 900 ms";
    // a single gift has no count-up to join
    clock_.Advance(5000);
    ASSERT_EQ(Give(a, kB, kRose, 1).result(), 0);
    EXPECT_TRUE(counters(d).empty());
}

TEST_F(GiftTest, TheReceiverIsCreditedByTheCatalogue) {
    // Each gift costs 1,000 and is given twice (2,000). 801 credits 80% as points (1,600), Notick
    // 802 credits 50% as gold (1,000), tab 4 gift 803 credits 90% as gold (1,800), 804 asks 150%
    // but gets only the price (2,000 points), and 805 is refused.
    static const std::vector<assets::GiftEntry> kGifts = {
        {801, "分", "个", 1000, 1, false, 80, false},    // points
        {802, "票", "个", 1000, 1, true, 50, false},     // Notick: gold
        {803, "币", "个", 1000, 4, false, 90, false},    // currency tab: gold
        {804, "贪", "个", 1000, 1, false, 150, false},   // never more than the price
        {805, "负", "个", -1000, 1, false, 100, false},  // a negative price sells nothing
    };
    // The catalogue is static, so the pointer held in options_ outlives the test body.
    options_.gifts = &kGifts;
    const Who a = In(kA);
    In(kB);
    struct Case {
        uint32_t gift;
        int result;
        int64_t gold, points;  // the receiver's gain
    };
    for (const Case c : {Case{801, 0, 0, 1600}, Case{802, 0, 1000, 0}, Case{803, 0, 1800, 0},
                         Case{804, 0, 0, 2000}, Case{805, 2, 0, 0}}) {
        clock_.Advance(5000);
        const auto before = *store_->GetBalances(kB);
        EXPECT_EQ(Give(a, kB, c.gift, 2).result(), c.result) << c.gift;
        EXPECT_EQ(Gold(kB) - before.gold, c.gold) << c.gift;
        EXPECT_EQ(Points(kB) - before.points, c.points) << c.gift;
    }
    // Four paid gifts of 2,000 each: the refused 805 costs nothing.
    EXPECT_EQ(Gold(kA), 1'000'000 - 8000);
}

TEST_F(GiftTest, LuckyUnitsWinTheirMultiplierFromTheHouse) {
    const Who a = In(kA), b = In(kB);
    random_.next_ = 10000;  // the draws 0, 1, 2: 500, 100 and 100 times the price
    // Three lucky stars cost 300 gold and credit kB 150 points. Multipliers 500 + 100 + 100 = 700
    // times the 100 price make a 70,000 bonus paid to the giver.
    const Result r = Give(a, kB, kLuckyStar, 3);
    EXPECT_EQ(r.result(), 0);
    const auto bonus = r.All(msg::kLuckyBonus);
    ASSERT_EQ(bonus.size(), 2u);
    EXPECT_EQ(Decode<LuckyBonus>(bonus[0].body)->Multipliers, "500,100,100");
    EXPECT_EQ(Gold(kA), 1'000'000 - 300 + 70'000);
    EXPECT_EQ(Points(kB), 150);
    // The answer's coin count already includes the bonus.
    EXPECT_EQ(Decode<GiftReply>(r.First(msg::kGiftAnswer)->body)->Coins, Gold(kA));
    const auto ledger = store_->Ledger();
    // The gift itself writes two lines and the bonus a third.
    ASSERT_EQ(ledger.size(), 3u);
    EXPECT_EQ(ledger[2].kind, kLedgerLuckyBonus);
    EXPECT_EQ(ledger[2].from_user, kHouse);
    EXPECT_EQ(ledger[2].to_user, kA);
    EXPECT_EQ(ledger[2].gold, 70'000);
    // The house paid the 70,000 bonus, so leaving bonus lines out raises its net by exactly that
    // amount.
    EXPECT_EQ(HouseNet(false) - 70'000, HouseNet());

    clock_.Advance(5000);
    random_.next_ = 10606;  // past every prize
    const Result lost = Give(a, kB, kLuckyStar, 1);
    EXPECT_EQ(lost.result(), 0);
    EXPECT_TRUE(lost.All(msg::kLuckyBonus).empty());
    // A losing draw still writes the gift's two lines and no bonus line (3 to 5).
    EXPECT_EQ(store_->Ledger().size(), 5u);
}

TEST_F(GiftTest, SmallFireworksAreSharedByTheStaffAndTheRestIsTheHouses) {
    // This catalogue makes small fireworks cost 100,001, so the two staff shares of 50,000 each
    // leave 1 gold for the house.
    static const std::vector<assets::GiftEntry> kGifts = {
        {412, "本房烟花", "个", 100001, 5, false, 100, false}};
    options_.gifts = &kGifts;
    // The owner gets a share without being present in the room.
    SetRecord([](RoomRecord &r) { r.OwnerId = kC; });  // the owner is away
    store_->SetRoomStaff(kRoom, kD, kManagerList, true);
    store_->SetRoomStaff(kRoom, kA, kManagerList, true);  // the buyer shares nothing
    const Who a = In(kA), b = In(kB), d = In(kD);

    // Style 3 is echoed back in every bloom below.
    const Result r = Fire(a, kSmallFireworks, 3);
    ASSERT_EQ(r.result(), 0);
    EXPECT_EQ(Decode<FireworksReply>(r.First(msg::kFireworksAnswer)->body)->Coins, 1'000'000 - 100'001);
    EXPECT_EQ(Gold(kC), 1'000'000 + 50'000);
    EXPECT_EQ(Gold(kD), 1'000'000 + 50'000);
    EXPECT_EQ(Gold(kB), 1'000'000);
    EXPECT_EQ(HouseNet(), 1) << "the remainder";
    std::map<uint32_t, FireworksBloom> blooms;
    for (const auto &n : r.All(msg::kFireworksBloom)) {
        const auto bloom = *Decode<FireworksBloom>(n.body);
        // Each bloom goes to the peer of the member it is addressed to; only a, b and d are
        // present.
        EXPECT_EQ(n.to, bloom.AddresseeId == kA ? a.peer : bloom.AddresseeId == kB ? b.peer : d.peer);
        blooms[bloom.AddresseeId] = bloom;
    }
    ASSERT_EQ(blooms.size(), 3u);
    EXPECT_EQ(blooms[kD].NotCredited, 0);
    EXPECT_EQ(blooms[kD].Share, 50'000);
    EXPECT_EQ(blooms[kD].Coins, Gold(kD));
    // The buyer and the plain member b are told of the bloom without being paid.
    EXPECT_EQ(blooms[kA].NotCredited, 1);
    EXPECT_EQ(blooms[kB].NotCredited, 1);
    EXPECT_EQ(blooms[kB].Style, 3);
    EXPECT_EQ(blooms[kB].RoomNumber, kRoom);
    const auto event = Decode<GiftBroadcast>(r.First(msg::kGiftBroadcast)->body)->Current;
    EXPECT_EQ(event.GiftId, kSmallFireworksGift);
    // For fireworks the event's receiver is the room number, not a user.
    EXPECT_EQ(event.ReceiverId, kRoom);
    EXPECT_EQ(event.ReceiverName, "元宝");
}

TEST_F(GiftTest, SmallFireworksWithoutStaffAreAllTheHouses) {
    const Who a = In(kA);
    In(kB);
    const auto other = Elsewhere();
    ASSERT_EQ(Fire(a, kSmallFireworks).result(), 0);
    EXPECT_TRUE(other->sent.empty()) << "small fireworks stay in their room";
    // Without owner or managers, the whole default price of 100,000 stays with the house.
    EXPECT_EQ(Gold(kA), 1'000'000 - 100'000);
    EXPECT_EQ(Gold(kB), 1'000'000);
    EXPECT_EQ(HouseNet(), 100'000);
}

TEST_F(GiftTest, BigFireworksAreSharedByTheRegisteredMembersPresentAndToldEverywhere) {
    const Who a = In(kA), b = In(kB), c = In(kC), d = In(kD), guest = Guest(900);
    const auto other = Elsewhere();

    // 300,000 from kA split among the three registered members present other than the buyer gives
    // 100,000 each; the guest, the buyer and kAbsent in room 701 get nothing.
    const Result r = Fire(a, kBigFireworks, 6);
    ASSERT_EQ(r.result(), 0);
    for (uint32_t id : {kB, kC, kD}) EXPECT_EQ(Gold(id), 1'000'000 + 100'000) << id;
    EXPECT_EQ(Gold(kA), 1'000'000 - 300'000);
    EXPECT_EQ(Gold(kAbsent), 1'000'000) << "in another room";
    for (const auto &n : r.All(msg::kFireworksBloom)) {
        const auto bloom = *Decode<FireworksBloom>(n.body);
        const bool sharer = bloom.AddresseeId != kA && bloom.AddresseeId != guest.id;
        EXPECT_EQ(bloom.NotCredited, sharer ? 0 : 1) << bloom.AddresseeId;
    }
    // One bloom for each of the five members present, sharers or not.
    EXPECT_EQ(r.All(msg::kFireworksBloom).size(), 5u);
    ASSERT_EQ(other->sent.size(), 1u);
    const auto event = Decode<GiftBroadcast>(other->sent[0].body)->Current;
    EXPECT_EQ(event.GiftId, kBigFireworksGift);
    EXPECT_EQ(event.ReceiverId, kRoom);
    EXPECT_EQ(event.ReceiverName, "炸弹");
    EXPECT_EQ(event.SenderId, kA);
    EXPECT_EQ(Latest(*other->room, Peer(400)).GiftId, kBigFireworksGift);
}

// What a room of another process tells every room reaches the members here; damaged bytes do not.
TEST_F(GiftTest, EventsFromRoomsOfOtherProcessesReachTheMembersHere) {
    const auto other = Elsewhere();
    GiftEvent e;
    e.SenderId = kA;
    e.SenderName = "甲";
    e.ReceiverId = kB;
    e.GiftId = 402;
    e.Quantity = 2;
    const Body gift = Encode(GiftBroadcast{{e, {}}});
    // The event arrives as a message kind plus the encoded bytes in a string, as another process
    // would pass it.
    other->room->FromOtherProcess(ServerCore::kBroadcastGift, std::string(gift.begin(), gift.end()));
    ASSERT_EQ(other->sent.size(), 1u);
    EXPECT_EQ(other->sent[0].to, Peer(400));
    const auto got = Decode<GiftBroadcast>(other->sent[0].body)->Current;
    EXPECT_EQ(got.GiftId, 402u);
    EXPECT_EQ(got.Quantity, 2u);
    EXPECT_EQ(got.SenderName, "甲");
    EXPECT_EQ(Latest(*other->room, Peer(400)).GiftId, 402u) << "kept as the room's latest event";

    // A two-byte body cannot decode, and kind 99 is not a gift broadcast; neither reaches kAbsent.
    other->room->FromOtherProcess(ServerCore::kBroadcastGift, "\x01\x02");
    other->room->FromOtherProcess(99, std::string(gift.begin(), gift.end()));
    EXPECT_EQ(other->sent.size(), 1u) << "damaged or unknown events are dropped";
}

TEST_F(GiftTest, FireworksRefusalsChangeNothing) {
    const Who a = In(kA), guest = Guest(900);
    In(kB);
    // One gold short of the 300,000 that big fireworks cost.
    SetGold(kA, 299'999);
    struct Case {
        const char *what;
        Who from;
        uint8_t type, style;
        uint32_t room;
        int result;
    };
    // Besides gold, the room refuses an unknown type, styles 0 and 7, a room id other than its
    // own, and a guest buyer, all with code 2 and without moving money or sending blooms.
    for (const auto &c :
         {Case{"not enough gold", a, kBigFireworks, 1, kRoom, 1}, Case{"no such type", a, 2, 1, kRoom, 2},
          Case{"style 0", a, kSmallFireworks, 0, kRoom, 2}, Case{"style 7", a, kSmallFireworks, 7, kRoom, 2},
          Case{"another room", a, kSmallFireworks, 1, 701, 2},
          Case{"a guest", guest, kSmallFireworks, 1, kRoom, 2}}) {
        const Books before = Snapshot();
        const Result r = Fire(c.from, c.type, c.style, c.room);
        EXPECT_EQ(r.result(), c.result) << c.what;
        EXPECT_EQ(Snapshot(), before) << c.what;
        EXPECT_TRUE(r.All(msg::kFireworksBloom).empty()) << c.what;
    }
    // A refused purchase still reports the buyer's unchanged gold.
    EXPECT_EQ(Decode<FireworksReply>(Fire(a, kBigFireworks).First(msg::kFireworksAnswer)->body)->Coins,
              299'999);
}

TEST_F(GiftTest, TheCastleFollowsTheBiggestGivers) {
    const Who a = In(kA), b = In(kB), c = In(kC);
    In(kD);
    // Each gift waits out the interval and goes to kD, so only the givers' totals in this room
    // decide the castle.
    auto give = [&](const Who &w, uint32_t gift) {
        clock_.Advance(5000);
        return Give(w, kD, gift, 1);
    };
    ASSERT_EQ(give(a, 204).result(), 0);  // 1000
    // A lone giver is king and there is no queen yet.
    EXPECT_EQ(store_->FindCastle(kRoom).king, kA);
    EXPECT_EQ(store_->FindCastle(kRoom).queen, 0u);
    give(b, 104);                   // 5000
    const Result r = give(c, 520);  // 5200
    Castle castle = store_->FindCastle(kRoom);
    EXPECT_EQ(castle.king, kC);
    EXPECT_EQ(castle.queen, kB);
    // The castle amount is the king's total: c's 5,200 beats b's 5,000 and a's 1,000.
    EXPECT_EQ(castle.amount, 5200u);
    const auto changed = r.All(msg::kCastleChanged);
    // All four present members, kD included, get the change.
    ASSERT_EQ(changed.size(), 4u) << "everybody is told";
    EXPECT_EQ(Decode<CastleChanged>(changed[0].body)->NewKing, kC);
    // an unchanged order writes nothing
    const int64_t since = castle.since_ms;
    clock_.Advance(1000);
    // a's rose brings it to 1,100, which changes no place, so no message is sent and since_ms
    // keeps its value.
    EXPECT_TRUE(give(a, kRose).All(msg::kCastleChanged).empty());
    EXPECT_EQ(store_->FindCastle(kRoom).since_ms, since);
    // a tie goes to who got there first; passing it takes the crown
    give(b, 203);  // b: 5100
    give(b, 203);  // b: 5200, as c
    EXPECT_EQ(store_->FindCastle(kRoom).king, kC);
    give(b, kRose);  // b: 5300
    castle = store_->FindCastle(kRoom);
    EXPECT_EQ(castle.king, kB);
    EXPECT_EQ(castle.queen, kC);
    give(a, 104);  // a: 6100
    give(a, 104);  // a: 11100
    castle = store_->FindCastle(kRoom);
    EXPECT_EQ(castle.king, kA);
    EXPECT_EQ(castle.queen, kB);
    // The store's giver totals must match the gold lines each giver wrote, so the castle ranks by
    // what the ledger holds.
    for (const auto &g : store_->TopGivers(kRoom, 3)) {
        int64_t from_ledger = 0;
        for (const auto &l : store_->Ledger())
            if (l.from_user == g.user_id) from_ledger += l.gold;
        EXPECT_EQ(g.gold, from_ledger) << g.user_id;
    }
}

TEST_F(GiftTest, ARequestThatComesAgainIsAnsweredAgainButPaidOnce) {
    const Who a = In(kA);
    In(kB);
    // Sequence 77 marks this request; the repeat below reuses it.
    const Result first = Give(a, kB, kRose, 1, 77);
    ASSERT_EQ(first.result(), 0);
    const Books after = Snapshot();
    const Result again = Give(a, kB, kRose, 1, 77);
    // The repeat gets only the answer, byte for byte the first one, and the books stay as the
    // first left them.
    ASSERT_EQ(again.out.size(), 1u) << "the answer alone";
    EXPECT_EQ(again.out[0].body, first.First(msg::kGiftAnswer)->body);
    EXPECT_EQ(Snapshot(), after);
    // a new request with a number of its own is a new gift
    EXPECT_EQ(Give(a, kB, kRose, 1, 78).result(), 0);
    // Two roses were paid, 77 and 78, at 100 each.
    EXPECT_EQ(Gold(kA), 1'000'000 - 200);
}

// The database goes away under a room whose members earn points and game points, and comes back:
// the room and its members stay, money asked for meanwhile is refused and moves nothing, what presence
// earned is booked once afterwards, and the outage is logged once.
TEST_F(GiftTest, AStoreOutageEndsNeitherTheRoomNorItsMembersAndPaysNothingTwice) {
    // Over the five-minute outage, a point a minute gives 5 points and a reward every 120,000 ms
    // gives two game-point rewards.
    options_.game_reward_ms = 120000;
    SetRecord([](RoomRecord &r) { r.MsPerPoint = 60000; });  // a point a minute earned
    const Who a = In(kA), b = In(kB);
    // A tick before the snapshot settles anything earned on entering, so the snapshot is the
    // baseline the outage must not change.
    Room().Tick();
    const Books before = Snapshot();
    const uint32_t c = ChatLogin(kC, "pw", Peer(77));
    database_.down = true;
    // Code 255 asks the client to try again later instead of refusing it.
    EXPECT_EQ(Enter(c, "pw", Peer(77)).Result, 255) << "busy: asked again";
    std::vector<Outgoing> during;
    for (int minute = 0; minute < 5; ++minute) {
        // Keep-alives go out before every simulated minute; both room and core ticks must run
        // through the outage without throwing.
        for (const Who &w : {a, b}) Send(Encode(KeepAlive{w.id, w.entry}), w.peer);
        clock_.Advance(60000);
        ASSERT_NO_THROW(during = Room().Tick());
        ASSERT_NO_THROW(core_.Tick());
    }
    EXPECT_EQ(Room().MemberCount(), 2u);
    const Result refused = Give(a, kB, kRose, 1, 90);
    ASSERT_NE(refused.First(msg::kGiftAnswer), std::nullopt) << "refused, not left to be asked again";
    EXPECT_NE(refused.result(), 0);
    EXPECT_GT(database_.failures.load(), 0);
    database_.down = false;
    EXPECT_EQ(Snapshot(), before) << "nothing moved while the database was away";

    // Two ticks after the store returns: the second must not book the same five minutes again.
    Room().Tick();
    Room().Tick();
    EXPECT_EQ(Points(kA), 5) << "five minutes of presence, booked once";
    EXPECT_EQ(Points(kB), 5);
    EXPECT_EQ(store_->GamePoints(kA), 2u) << "two rewards due, granted once";
    // Sequence 90 was answered during the outage, so the same request returns the same refusal
    // instead of being paid now.
    EXPECT_EQ(Give(a, kB, kRose, 1, 90).result(), refused.result()) << "the same request, the same answer";
    EXPECT_EQ(Give(a, kB, kRose, 1, 91).result(), 0);
    EXPECT_EQ(Gold(kA), 1'000'000 - 100);
    EXPECT_EQ(Enter(ChatLogin(kC, "pw", Peer(77)), "pw", Peer(77)).Result, kEntered);
    // Counts log lines containing the text, so each state change must be logged exactly once over
    // the whole outage.
    auto count = [&](const std::string &what) {
        return std::count_if(log_.begin(), log_.end(),
                             [&](const std::string &line) { return line.find(what) != std::string::npos; });
    };
    EXPECT_EQ(count("database unavailable"), 1);
    EXPECT_EQ(count("database available again"), 1);
}

// Random gifts and fireworks, valid or not, among a few accounts: no money is made or lost but by the
// ledger's lines, no balance goes below zero, and the house's net plus the accounts is the start.
TEST_F(GiftTest, MoneyIsConservedOverTenThousandRandomRequests) {
    // Setting an owner and a listed owner gives small fireworks sharers, so the staff share path
    // is exercised.
    SetRecord([](RoomRecord &r) { r.OwnerId = kD; });
    store_->SetRoomStaff(kRoom, kC, kOwnerList, true);
    std::vector<Who> who;
    for (uint32_t id : {kA, kB, kC, kD}) who.push_back(In(id));
    who.push_back(Guest(900));
    // A fixed seed makes the run and any failure repeatable.
    std::mt19937 pick(20240613);
    for (uint32_t id : {kA, kB, kC, kD, kAbsent})
        SetGold(id, std::uniform_int_distribution<int64_t>(0, 200'000'000)(pick));
    // Points count as money alongside gold, and each call also checks that no balance has gone
    // negative.
    auto total = [&] {
        int64_t sum = 0;
        for (const auto &a : store_->Accounts()) {
            EXPECT_GE(a.gold, 0) << a.id;
            EXPECT_GE(a.points, 0) << a.id;
            sum += a.gold + a.points;
        }
        return sum;
    };
    const int64_t start = total();
    random_.next_ = 20000;  // the lucky draws start among the prizes
    std::vector<uint32_t> gifts;
    for (const auto &g : assets::Gifts()) gifts.push_back(uint32_t(g.id));
    // Ids 0, 7 and 0xFFFFFFFF are added as unknown gifts.
    gifts.insert(gifts.end(), {0, 7, 0xFFFFFFFFu});
    // Quantities around the edges seen in the refusal table, plus values near the 32-bit sign bit
    // and maximum.
    const uint32_t quantities[] = {0, 1, 1, 2, 3, 11, 99, 999, 999'999, 1'000'000, 0x80000000u, 0xFFFFFFFFu};
    auto any = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(pick); };
    int paid = 0;
    for (int i = 0; i < 10'000; ++i) {
        clock_.Advance(int64_t(any(3000)));  // the gift interval is 1000 ms
        const Who &from = who[any(who.size())];
        Result r;
        if (any(10) == 0) {
            // One request in ten buys fireworks, with types 0 to 2 and styles 0 to 7, valid or
            // not, and one in twenty of those names room 701.
            r = Fire(from, uint8_t(any(3)), uint8_t(any(8)), any(20) ? kRoom : 701);
        } else {
            // Receivers include kAbsent, the guest and id 0; two requests in three use a quantity
            // from 0 to 9.
            const uint32_t receivers[] = {kA, kB, kC, kD, kAbsent, who[4].id, 0};
            r = Give(from, receivers[any(std::size(receivers))], gifts[any(gifts.size())],
                     any(3) ? uint32_t(any(10)) : quantities[any(std::size(quantities))]);
        }
        if (r.result() == 0) ++paid;
        total();  // never below zero
    }
    EXPECT_GT(paid, 1000) << "the run must move money";
    int64_t bonuses = 0;
    for (const auto &l : store_->Ledger())
        if (l.kind == kLedgerLuckyBonus) bonuses += l.gold;
    EXPECT_GT(bonuses, 0);
    const int64_t end = total();
    // Whatever left the accounts is in the house's net, lucky bonuses included, so the two
    // together equal the start.
    EXPECT_EQ(end + HouseNet(), start);
    // This also holds only if bonus lines carry no points, since the bonuses sum takes gold alone
    // while HouseNet(false) drops each bonus line's gold and points.
    EXPECT_EQ(end + HouseNet(false), start + bonuses);
}

}  // namespace
}  // namespace zv::server
