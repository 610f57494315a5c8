/*
 * Checks and sends the room's dice, points exchange, game points purchase and game start requests,
 * and turns their answers and the presence reward notice into tips, dice lines, balances and
 * callbacks. The request methods run on the window's thread and mostly return the session's send
 * result. The On... handlers are registered with the session in the constructor and run on
 * delivery threads, which share the atomic no-dice flag and game points count with it. TGameBridge
 * keeps the game window's own copy of the points and turns the movie's commands and the room's
 * start answer into handler calls.
 */
#include "client/room/RoomGames.h"

#include <charconv>
#include <cstdio>
#include <random>

#include "client/room/ChatHtml.h"
#include "client/room/PaneMovies.h"
#include "platform/Gbk.h"
#include "protocol/room/RoomGames.h"

namespace zv {

// Blanks (space, tab, CR, LF) around the text are trimmed, one leading '+' is skipped unless a '-'
// follows, and from_chars must consume the rest; " +42 " gives 42, while "12a", "+-3", "+",
// all-blank text and values beyond int64 give nothing.
std::optional<int64_t> ParseInt64(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    const size_t last = text.find_last_not_of(" \t\r\n");
    const char *begin = text.data() + first, *end = text.data() + last + 1;
    if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
    int64_t value = 0;
    const auto [at, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || at != end) return std::nullopt;
    return value;
}

// The name is cut in GBK, so the 6-byte limit counts bytes of that encoding, and the result is
// converted back.
std::string GameCaption(const std::string &name) { return FromGbk(GbkCut(ToGbk(name), 6)); }

std::string GameHint(const TGame &g) {
    if (g.GameID == TRoomGames::kBuyGamePointsId) return "游戏兑点，您可用金币换取游戏点数";
    return g.GameName + " 双击进入游戏！";
}

TRoomGames::TRoomGames(TRoomSession &session, TRoomChat &chat, THtmlQueue &out, int64_t now_ms)
    : session_(session), chat_(chat), out_(out), last_throw_ms_(now_ms) {
    session_.Route(msg::kDiceAnswer, [this](const uint8_t *b, size_t n) { OnDiceReply(b, n); });
    session_.Route(msg::kDiceThrown, [this](const uint8_t *b, size_t n) { OnDiceThrown(b, n); });
    session_.Route(msg::kExchangeAnswer, [this](const uint8_t *b, size_t n) { OnExchangeReply(b, n); });
    session_.Route(msg::kGamePointsAnswer, [this](const uint8_t *b, size_t n) { OnGamePointsReply(b, n); });
    session_.Route(msg::kGameStartAnswer, [this](const uint8_t *b, size_t n) { OnGameStartReply(b, n); });
    session_.Route(msg::kBuyGamePointsAnswer, [this](const uint8_t *b, size_t n) { OnBoughtReply(b, n); });
    session_.Route(msg::kPresenceReward, [this](const uint8_t *b, size_t n) { OnReward(b, n); });
    // The default draws from a freshly seeded generator on each call and reduces to 0..9999; tests
    // may replace Random.
    Random = [] {
        // seeded from the clock at each throw, as the dice always were
        std::mt19937 gen(std::random_device{}());
        return uint32_t(gen() % 10000);
    };
}

bool TRoomGames::ThrowDice(int64_t now_ms) {
    const TRoomLoginParam p = session_.Param();
    if (p.UserGroup == 0) {
        chat_.ShowTip("<font color=red>【系统提示】：您没有权限掷骰子，点击<a href=\"" +
                      EscapeHtml(chat_.UpgradeLink()) +
                      "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！</font>");
        return false;
    }
    // tick counts wrap, so the difference is taken as the tick counter's own width
    if (uint32_t(now_ms) - uint32_t(last_throw_ms_) < kDiceIntervalMs && !first_throw_) {
        chat_.ShowTip("<font color=red>【提示】:骰子时间间隔为5秒</font>");
        return false;
    }
    // The time is recorded before the room's no-dice option is checked, so a throw refused by that
    // option still restarts the interval.
    first_throw_ = false;
    last_throw_ms_ = now_ms;
    if (session_.Room().Option(room::kOptNoDice)) {
        chat_.ShowTip("房间当前设置为禁止扔骰子");
        return false;
    }
    room::ThrowDice q;
    q.UserId = p.UserId;
    // Each die is Random() reduced below 10000, then taken mod 6 plus 1, so it is always 1..6;
    // 9998 gives 9998 % 6 + 1 = 3.
    for (auto &d : q.Dice) d = Random() % 10000 % 6 + 1;
    return session_.SendRequest(room::Encode(q));
}

bool TRoomGames::ExchangePoints(const std::string &text) {
    const TRoomLoginParam p = session_.Param();
    // Not being logged in, being a guest and unparsable text fail silently; only a number below
    // kMinExchangePoints gets a tip, so "999" is refused with a tip and "1000" is sent.
    if (!session_.LoggedIn() || p.UserGroup == 0) return false;
    const auto points = ParseInt64(text);
    if (!points) return false;
    if (*points < kMinExchangePoints) {
        chat_.ShowTip("<font color=red>【提示】：兑换失败！请输入大于1000的数！</font>");
        return false;
    }
    room::ExchangePoints q;
    q.Points = *points;
    return session_.SendFromMe(q);
}

bool TRoomGames::BuyGamePoints(const std::string &text) {
    const auto n = ParseInt64(text);
    if (!n) return false;
    // Negative numbers get a tip; zero passes and is sent.
    if (*n < 0) {
        chat_.ShowTip("<font color=red>【提示】：兑换失败！请输入大于0的数！</font>");
        return false;
    }
    room::BuyGamePoints q;
    q.UserId = session_.Param().UserId;
    q.GamePoints = uint32_t(uint64_t(*n));
    return session_.SendRequest(room::Encode(q));
}

bool TRoomGames::StartGame(uint32_t game_id) {
    room::GameStart q;
    q.UserId = session_.Param().UserId;
    q.GameId = game_id;
    return session_.SendRequest(room::Encode(q));
}

bool TRoomGames::QueryGamePoints() {
    room::GamePointsQuery q;
    q.UserId = session_.Param().UserId;
    return session_.SendRequest(room::Encode(q));
}

std::string TRoomGames::DiceRefusal() const {
    return "<font color=red>【提示】：掷骰子失败，您的金币不足，<a href=\"" +
           EscapeHtml(chat_.UpgradeLink()) + "\" target=\"_blank\">点击充值！</a></font>";
}

std::string TRoomGames::ThrowerName(uint32_t user_id) const {
    const auto m = session_.Member(user_id);
    if (m && (m->User.State.OnlineStatus == 3 || room::TestRight(m->User.RightsKey, 2))) return "神秘人 ";
    return chat_.LinkById(user_id);
}

// Only the coins change; the points are read back from the session and kept.
void TRoomGames::SetCoins(int64_t coins) { session_.SetBalances(coins, session_.Balances().second); }

// ---- answers and notices (delivery threads)

void TRoomGames::OnDiceReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::DiceReply>(body, size);
    if (!r) return;
    // Result 1 goes to OnDiceRefused, whose tip is DiceRefusal; the coins change only for a
    // successful, charged throw by this user.
    if (r->Result == 1) {
        if (OnDiceRefused) OnDiceRefused();
    } else if (r->Result == 0 && r->Charged != 0 && r->UserId == session_.Param().UserId) {
        SetCoins(r->Coins);
    }
}

void TRoomGames::OnDiceThrown(const uint8_t *body, size_t size) {
    const auto n = room::Decode<room::DiceThrown>(body, size);
    // Thrown dice are dropped while SetNoDice is on; otherwise the line names the thrower through
    // ThrowerName, hidden senders included.
    if (!n || no_dice_) return;
    out_.QueueHtml(DiceLine(ThrowerName(n->UserId), chat_.Dir(), n->Dice[0], n->Dice[1], n->Dice[2]), 1);
}

void TRoomGames::OnExchangeReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::ExchangeReply>(body, size);
    if (!r || !session_.LoggedIn()) return;
    // On success the tip is formatted with %lld from the reply's four amounts; on failure only a
    // short tip is shown; the balances are replaced in both cases.
    if (r->Success) {
        char text[256];
        std::snprintf(text, sizeof text, "【提示】：%lld 积分兑换了 %lld 金币，您现金币为%lld, 积分为%lld 。",
                      static_cast<long long>(r->PointsExchanged), static_cast<long long>(r->CoinsGained),
                      static_cast<long long>(r->Coins), static_cast<long long>(r->Points));
        chat_.ShowTip(text);
    } else {
        chat_.ShowTip("【提示】：积分兑换金币失败！");
    }
    session_.SetBalances(r->Coins, r->Points);
}

void TRoomGames::OnGamePointsReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::GamePointsReply>(body, size);
    // Replies for other users are ignored; the count is stored before OnGamePoints runs, so
    // GamePoints() read from that callback already gives the new value.
    if (!r || r->UserId != session_.Param().UserId) return;
    game_points_ = r->GamePoints;
    if (OnGamePoints) OnGamePoints(r->GamePoints);
    SetCoins(r->Coins);
}

void TRoomGames::OnGameStartReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::GameStartReply>(body, size);
    // The permission and value are passed on untouched.
    if (r && OnStartAnswer) OnStartAnswer(r->Allowed, r->Value);
}

void TRoomGames::OnBoughtReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::GamePointsBought>(body, size);
    if (!r || r->UserId != session_.Param().UserId) return;
    // A failed purchase reports the current game points but leaves the stored count, the callback
    // and the coins unchanged.
    if (!r->Success) {
        chat_.ShowTip("【提示】：金币兑换游戏点数失败！您现的游戏点数为" + std::to_string(r->GamePoints));
        return;
    }
    chat_.ShowTip("【提示】：您兑换了 " + std::to_string(r->Bought) + " 游戏点，您现的游戏点数为" +
                  std::to_string(r->GamePoints));
    game_points_ = r->GamePoints;
    if (OnGamePoints) OnGamePoints(r->GamePoints);
    SetCoins(r->Coins);
}

void TRoomGames::OnReward(const uint8_t *body, size_t size) {
    const auto n = room::Decode<room::PresenceReward>(body, size);
    if (!n || n->UserId != session_.Param().UserId) return;
    chat_.ShowTip(
        "<font "
        "color=red>"
        "【系统提示】：您在房间时间达到1小时，系统赠给您1个游戏点数，快去游戏里试试手气吧，有机会获得"
        "幸运大奖哦！</font>");
}

// ---- the game window

void TGameBridge::Command(const std::string &command, const std::string &) {
    // GameStart is refused locally when the bridge's copy of the points is 0, without asking the
    // room; GameOver is always forwarded; other commands are ignored.
    if (command == "GameStart") {
        if (GamePoints > 0) {
            if (OnStart) OnStart(UserId, GameId);
        } else if (OnTooFewPoints) {
            OnTooFewPoints();
        }
    } else if (command == "GameOver") {
        if (OnOver) OnOver(UserId);
    }
}

void TGameBridge::StartAnswer(uint8_t allowed, uint32_t value) {
    if (!allowed) {
        if (OnTooFewPoints) OnTooFewPoints();
        return;
    }
    // the server counts the point; the copy only keeps the next start honest until 209 arrives
    if (GamePoints > 0) --GamePoints;
    if (OnInvoke) OnInvoke(CanExcuteInvoke(allowed, value));
}

// Only allowed == 1 maps to "YES"; any other value, 2 for instance, gives "NO", and value is
// written in decimal.
std::string CanExcuteInvoke(uint8_t allowed, uint32_t value) {
    return "<invoke name=\"CanExcute\" returntype=\"integer\"><arguments><string>" +
           std::string(allowed == 1 ? "YES" : "NO") + "</string><string>" + std::to_string(value) +
           "</string></arguments></invoke>";
}

}  // namespace zv
