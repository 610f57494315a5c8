// Dice, the points exchange, game points and the hourly game point against the store's books, and the
// books kept over random runs of them together with safe-box moves.
#include <random>

#include "RoomCoreFixture.h"
#include "protocol/room/RoomGames.h"
#include "server/room/RoomSettings.h"

namespace zv::server {
namespace {

// kPoor holds only 50 gold, too little for a throw of the dice.
constexpr uint32_t kA = 32001, kB = 32002, kPoor = 32003;
constexpr int64_t kGold = 10'000, kPoints = 5'000;
constexpr int64_t kMinute = 60'000, kHour = 60 * kMinute;
// The game entry that can be started. In kGames, entry 1 has its flag false and may not be
// started, as the "the buying entry" row shows.
constexpr uint32_t kGame = 5;

const std::vector<assets::GameEntry> kGames = {{1, "兑点", false}, {kGame, "游戏", true}};

class GameTest : public RoomCoreTest {
protected:
    // Every account also has a safe-box password, and all share the same points.
    GameTest() {
        for (uint32_t id : {kA, kB, kPoor}) {
            AccountFields f;
            f.password_md5 = Md5("pw");
            f.safe_password_md5 = Md5("box");
            f.group = 3;
            f.gold = id == kPoor ? 50 : kGold;
            f.points = kPoints;
            store_->AddAccount(id, f);
        }
        options_.games = &kGames;
        options_.keepalive_timeout_ms = 365 * 24 * kHour;  // hours pass here; nobody times out
    }

    // The port comes from the id, for example 32001 gives 101; the guest uses 900.
    Who In(uint32_t id) { return Join(id, "pw", uint16_t(id % 1000 + 100)); }
    Who Guest() {
        const EnterReply r = Enter(ChatLogin(0, "", Peer(900)), "", Peer(900));
        EXPECT_EQ(r.Result, kEntered);
        return {r.UserId, r.EntryId, r.ServerTicket, Peer(900)};
    }
    // Returns everything the room sent for one request.
    std::vector<Outgoing> Ask(const Body &body, const Who &w, uint32_t sequence = 0) {
        return Room().Handle(body[0], body.data(), body.size(), w.peer, sequence);
    }
    // Finds the first message marked as an answer with T's type, so broadcasts of the same type
    // are skipped.
    template <class T>
    static std::optional<T> Answer(const std::vector<Outgoing> &out) {
        for (const auto &d : out)
            if (d.answer && d.type() == T::kType) return Decode<T>(d.body);
        return std::nullopt;
    }
    // The client's 6, 6, 6 are ignored: the test expects dice drawn from random_.
    std::vector<Outgoing> Throw(const Who &w, uint32_t sequence = 0) {
        return Ask(Encode(ThrowDice{{w.id, {6, 6, 6}}}), w, sequence);
    }
    Balances Now(uint32_t id) { return *store_->GetBalances(id); }
    size_t LedgerSize() { return store_->Ledger().size(); }
};

TEST_F(GameTest, DiceAreChargedDrawnByTheServerAndToldToTheRoom) {
    const Who a = In(kA), b = In(kB), poor = In(kPoor), guest = Guest();
    // Price and interval come from the default RoomOptions, so the test follows the defaults.
    const int64_t price = RoomOptions{}.dice_gold, kInterval = RoomOptions{}.dice_interval_ms;
    struct Case {
        const char *what;
        Who who;
        int64_t wait_ms;
        int result;
        int64_t gold;  // the thrower's after it
    } const cases[] = {
        {"thrown", a, 0, 0, kGold - price},
        {"too soon", a, kInterval - 1, 2, kGold - price},
        {"after the interval", a, 1, 0, kGold - 2 * price},
        {"too few coins", poor, 0, 1, 50},
        {"a guest", guest, 0, 2, 0},
    };
    for (const auto &c : cases) {
        clock_.Advance(c.wait_ms);
        // Read before the throw. The dice are expected as (next + i) % 6 + 1, so next = 4 gives 5,
        // 6, 1.
        const uint32_t next = random_.next_;
        const size_t ledger = LedgerSize();
        const auto out = Throw(c.who);
        const auto reply = Answer<DiceReply>(out);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->Result, c.result) << c.what;
        // Guests, with id 0 or at least kGuestBase, have no balances to check.
        if (!c.who.id || c.who.id >= kGuestBase) continue;
        EXPECT_EQ(Now(c.who.id).gold, c.gold) << c.what;
        std::vector<Endpoint> told;
        for (const auto &d : out)
            if (d.type() == msg::kDiceThrown) {
                told.push_back(d.to);
                const auto thrown = *Decode<DiceThrown>(d.body);
                EXPECT_EQ(thrown.UserId, c.who.id);
                for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(thrown.Dice[i], (next + i) % 6 + 1) << c.what;
            }
        if (c.result == 0) {
            EXPECT_EQ(reply->Charged, 1);
            EXPECT_EQ(reply->Coins, c.gold);
            // All four present members hear the throw.
            EXPECT_EQ(told.size(), 4u) << c.what;
            EXPECT_EQ(store_->Ledger().back().kind, kLedgerDice);
        } else {
            EXPECT_TRUE(told.empty()) << c.what;
            EXPECT_EQ(LedgerSize(), ledger) << c.what;
        }
    }

    clock_.Advance(5000);
    // b's first throw carries sequence 77, and the repeat is answered without a second charge.
    const auto first = Throw(b, 77);
    const auto again = Throw(b, 77);
    ASSERT_EQ(again.size(), 1u) << "a retransmission is answered, not thrown again";
    EXPECT_EQ(again[0].body, Answer<DiceReply>(first) ? first[0].body : Body{});
    EXPECT_EQ(Now(kB).gold, kGold - price);

    // After the record forbids dice, kA joins again and is refused, and its gold stays where the
    // two throws left it.
    SetRecord([](RoomRecord &r) { SetBit(r.Options, kOptNoDice); });
    const Who a2 = In(kA);
    clock_.Advance(5000);
    EXPECT_EQ(Answer<DiceReply>(Throw(a2))->Result, 2) << "the room forbids dice";
    EXPECT_EQ(Now(kA).gold, kGold - 2 * price);
}

TEST_F(GameTest, PointsBecomeGoldAtTheRoomsRate) {
    EXPECT_EQ(Room().Record().PointsExchange, RoomOptions{}.exchange_percent) << "the server's rate";
    const Who a = In(kA), guest = Guest();
    Who forged = a;
    forged.entry ^= 1;
    struct Case {
        const char *what;
        Who who;
        int64_t points;
        bool done;
        int64_t gold;  // kA's, after it
    } const cases[] = {
        {"fewer than the least", a, 999, false, kGold}, {"more than held", a, kPoints + 1, false, kGold},
        {"negative", a, -2000, false, kGold},           {"the least", a, 1000, true, kGold + 100},
        {"rounded down", a, 1239, true, kGold + 223},   {"a guest", guest, 1000, false, kGold + 223},
    };
    int64_t points = kPoints;
    for (const auto &c : cases) {
        const size_t ledger = LedgerSize();
        const auto reply =
            Answer<ExchangeReply>(Ask(Encode(ExchangePoints{c.who.id, c.who.entry, c.points}), c.who));
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->Success, c.done ? 1 : 0) << c.what;
        if (c.done) points -= c.points;
        EXPECT_EQ(Now(kA).gold, c.gold) << c.what;
        EXPECT_EQ(Now(kA).points, points) << c.what;
        EXPECT_EQ(LedgerSize(), ledger + (c.done ? 2 : 0)) << c.what;
        if (c.who.id == kA) {
            EXPECT_EQ(reply->Coins, c.gold) << c.what;
            EXPECT_EQ(reply->Points, points) << c.what;
            EXPECT_EQ(reply->PointsExchanged, c.done ? c.points : 0) << c.what;
        }
    }
    // A forged entry gets no reply at all.
    EXPECT_TRUE(Ask(Encode(ExchangePoints{forged.id, forged.entry, 1000}), forged).empty());

    // At 50 %, 2000 points give 1000 gold, bringing kA to kGold + 223 + 1000 = kGold + 1223.
    SetRecord([](RoomRecord &r) { r.PointsExchange = 50; });
    const Who again = In(kA);
    const auto first = Ask(Encode(ExchangePoints{kA, again.entry, 2000}), again, 9);
    EXPECT_EQ(Answer<ExchangeReply>(first)->CoinsGained, 1000);
    const auto repeated = Ask(Encode(ExchangePoints{kA, again.entry, 2000}), again, 9);
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated[0].body, first.at(0).body) << "paid once";
    EXPECT_EQ(Now(kA).gold, kGold + 1223);

    // past 100 %, points bought with gold would exchange into more gold: held there when loaded and
    // when saved
    SetRecord([](RoomRecord &r) { r.PointsExchange = 1000; });
    // The cap is applied when the record is set, when settings are saved and loaded, and when the
    // server's own rate is above it.
    EXPECT_EQ(Room().Record().PointsExchange, kMaxExchangePercent);
    RoomSettings saved = LoadRoomSettings(*store_, kRoom);
    saved.record.PointsExchange = 1000;
    SaveRoomSettings(*store_, kRoom, saved);
    EXPECT_EQ(LoadRoomSettings(*store_, kRoom).record.PointsExchange, kMaxExchangePercent);
    // Dropped, so that the next Room() call builds a room with the changed options.
    room_.reset();
    options_.exchange_percent = 1000;
    SetRecord([](RoomRecord &r) { r.PointsExchange = 0; });  // the server's rate, held too
    EXPECT_EQ(Room().Record().PointsExchange, kMaxExchangePercent);
}

TEST_F(GameTest, GamePointsAreBoughtSpentOnePerGameAndQueried) {
    const Who a = In(kA), guest = Guest();
    const int64_t each = RoomOptions{}.game_point_gold;
    auto buy = [&](const Who &w, uint32_t n) {
        return *Answer<GamePointsBought>(Ask(Encode(BuyGamePoints{w.id, n}), w));
    };
    auto start = [&](const Who &w, uint32_t game, uint32_t sequence = 0) {
        return *Answer<GameStartReply>(Ask(Encode(GameStart{w.id, game}), w, sequence));
    };
    // Buying 0 is refused. 1000 points cost more than the gold left after the first three, so that
    // row is refused too.
    struct Buy {
        const char *what;
        uint32_t n;
        bool done;
        uint32_t held;
        int64_t gold;
    } const buys[] = {
        {"nothing", 0, false, 0, kGold},
        {"three", 3, true, 3, kGold - 3 * each},
        {"more than the gold pays", 1000, false, 3, kGold - 3 * each},
    };
    for (const auto &c : buys) {
        const auto r = buy(a, c.n);
        EXPECT_EQ(r.Success, c.done ? 1 : 0) << c.what;
        EXPECT_EQ(r.Bought, c.done ? c.n : 0) << c.what;
        EXPECT_EQ(r.GamePoints, c.held) << c.what;
        EXPECT_EQ(r.Coins, c.gold) << c.what;
    }
    EXPECT_EQ(buy(guest, 1).Success, 0);

    struct Start {
        const char *what;
        uint32_t game;
        bool allowed;
        uint32_t left;
    } const starts[] = {
        {"not in the catalogue", 9, false, 3},
        {"the buying entry", 1, false, 3},
        {"a game", kGame, true, 2},
        {"another", kGame, true, 1},
        {"the last", kGame, true, 0},
        {"none left", kGame, false, 0},
    };
    for (const auto &c : starts) {
        const auto r = start(a, c.game);
        EXPECT_EQ(r.Allowed, c.allowed ? 1 : 0) << c.what;
        EXPECT_EQ(store_->GamePoints(kA), c.left) << c.what;
    }
    EXPECT_EQ(start(guest, kGame).Allowed, 0);

    // Two more points. The start with sequence 41 spends one, and its repeat spends nothing,
    // leaving 1.
    buy(a, 2);
    EXPECT_EQ(start(a, kGame, 41).Value, 1u);
    EXPECT_EQ(start(a, kGame, 41).Value, 1u) << "a retransmitted start spends nothing";
    EXPECT_EQ(store_->GamePoints(kA), 1u);
    const auto balance = Answer<GamePointsReply>(Ask(Encode(GamePointsQuery{kA}), a));
    ASSERT_TRUE(balance);
    EXPECT_EQ(balance->GamePoints, 1u);
    // Five points bought in all, 3 + 2.
    EXPECT_EQ(balance->Coins, kGold - 5 * each);
}

TEST_F(GameTest, EachHourInTheRoomEarnsOneGamePoint) {
    const Who a = In(kA);
    // A guest is present but earns nothing: every reward goes to a's peer.
    Guest();
    // Counts the presence rewards sent by one tick.
    auto rewards = [&] {
        std::vector<uint32_t> to;
        for (const auto &d : Room().Tick())
            if (d.type() == msg::kPresenceReward) {
                EXPECT_EQ(d.to, a.peer);
                to.push_back(Decode<PresenceReward>(d.body)->UserId);
            }
        return to.size();
    };
    // 59 minutes earn nothing and the 60th earns one. At 3 h 30 the hours at 2 and 3 are paid
    // together. At 3 h 59 nothing is due, and at 4 h the fourth point comes, giving 4 in all.
    clock_.Advance(59 * kMinute);
    EXPECT_EQ(rewards(), 0u);
    clock_.Advance(kMinute);
    EXPECT_EQ(rewards(), 1u);
    EXPECT_EQ(store_->GamePoints(kA), 1u);
    clock_.Advance(2 * kHour + 30 * kMinute);
    EXPECT_EQ(rewards(), 2u) << "hours missed between ticks are counted";
    clock_.Advance(29 * kMinute);
    EXPECT_EQ(rewards(), 0u) << "the half hour is kept";
    clock_.Advance(kMinute);
    EXPECT_EQ(rewards(), 1u);
    EXPECT_EQ(store_->GamePoints(kA), 4u);
    EXPECT_EQ(store_->Ledger().back().kind, kLedgerPresenceGamePoint);
}

// Random dice, exchanges, game points, hours and safe-box moves: gold and points move only by the
// ledger's lines, game points and safe boxes match their lines, nothing goes below zero.
TEST_F(GameTest, BooksHoldOverRandomGamesDiceExchangesAndSafeBoxMoves) {
    // A fixed seed, so a failing run can be repeated exactly.
    std::mt19937 pick(20261213);
    auto any = [&](int64_t n) { return std::uniform_int_distribution<int64_t>(0, n - 1)(pick); };
    const uint32_t ids[] = {kA, kB, kPoor};
    std::vector<Who> who;
    for (uint32_t id : ids) {
        AccountFields f;
        // At least 50,000 points each, so exchanges of up to 2499 usually have points to draw on.
        f.gold = any(20'000);
        f.points = 50'000 + any(50'000);
        store_->UpdateAccount(id, f);
        who.push_back(In(id));
    }
    struct Sums {
        int64_t gold = 0, points = 0;
    };
    // Safe boxes are counted too, because a move between wallet and box must leave these totals
    // unchanged.
    auto sums = [&] {
        Sums s;
        for (const auto &a : store_->Accounts()) {
            EXPECT_GE(a.gold, 0);
            EXPECT_GE(a.points, 0);
            s.gold += a.gold + a.safe_gold;
            s.points += a.points + a.safe_points;
        }
        return s;
    };
    const Sums start = sums();
    // Safe-box balances at the start, from which the ledger's deposits and withdrawals are
    // replayed.
    std::map<uint32_t, Balances> safe_start;
    for (uint32_t id : ids) safe_start[id] = Now(id);
    int paid[5] = {};  // by kind: safe box, dice, exchange, bought, started
    for (int i = 0; i < 2000; ++i) {
        clock_.Advance(any(10 * kMinute));
        Room().Tick();
        const Who &w = who[size_t(any(3))];
        std::vector<Outgoing> out;
        switch (any(6)) {
            case 0: out = Throw(w); break;
            case 1: out = Ask(Encode(ExchangePoints{w.id, w.entry, any(2500)}), w); break;
            case 2: out = Ask(Encode(BuyGamePoints{w.id, uint32_t(any(10))}), w); break;
            // Half the starts name kGame and half name the unknown 9.
            case 3: out = Ask(Encode(GameStart{w.id, any(2) ? kGame : 9}), w); break;
            default: {
                Balances after;
                // Moves go straight through the store, not the room. Direction, gold and points
                // are random, and only a move the store accepts is counted.
                if (store_->Transfer(w.id, uint8_t(any(2)), any(800), any(800), true, after) == kTransferOk)
                    ++paid[0];
            }
        }
        if (auto r = Answer<DiceReply>(out); r && r->Result == 0) ++paid[1];
        if (auto r = Answer<ExchangeReply>(out); r && r->Success) ++paid[2];
        if (auto r = Answer<GamePointsBought>(out); r && r->Success) ++paid[3];
        if (auto r = Answer<GameStartReply>(out); r && r->Allowed) ++paid[4];
    }
    for (int kind = 0; kind < 5; ++kind)
        EXPECT_GT(paid[kind], 30) << "the run must move money: kind " << kind;

    Sums house;
    std::map<uint32_t, int64_t> game_points;
    std::map<uint32_t, Balances> safe = safe_start;
    // Replays the ledger. Gold and points flow to or from the house, and game points go to the
    // member's side of a purchase or an hourly award and leave with a start. Safe-box moves are
    // counted for the line's from_user.
    for (const auto &l : store_->Ledger()) {
        const int64_t sign = l.to_user == kHouse ? 1 : l.from_user == kHouse ? -1 : 0;
        house.gold += sign * l.gold;
        house.points += sign * l.points;
        if (l.kind == kLedgerGamePoints || l.kind == kLedgerPresenceGamePoint)
            game_points[l.to_user == kHouse ? l.from_user : l.to_user] += l.quantity;
        if (l.kind == kLedgerGameStart) game_points[l.from_user] -= l.quantity;
        const int64_t into_box = l.kind == kLedgerSafeDeposit ? 1 : l.kind == kLedgerSafeWithdraw ? -1 : 0;
        safe[l.from_user].safe_gold += into_box * l.gold;
        safe[l.from_user].safe_points += into_box * l.points;
    }
    const Sums end = sums();
    // Wallets and boxes together, plus the house's net take, equal the starting totals.
    EXPECT_EQ(end.gold + house.gold, start.gold);
    EXPECT_EQ(end.points + house.points, start.points);
    for (uint32_t id : ids) {
        EXPECT_EQ(int64_t{store_->GamePoints(id)}, game_points[id]) << id;
        EXPECT_EQ(Now(id).safe_gold, safe[id].safe_gold) << id;
        EXPECT_EQ(Now(id).safe_points, safe[id].safe_points) << id;
    }
}

}  // namespace
}  // namespace zv::server
