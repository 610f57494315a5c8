// Dice, the points exchange, the room games' game points and the hourly presence reward, without
// widgets: the checks before each request, the requests, and the answers and notices as tips, lines
// and balances. The game window's side of a game (its Flash commands) is TGameBridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/foundation/Catalogues.h"
#include "client/room/HtmlQueue.h"
#include "client/room/RoomChat.h"
#include "client/room/RoomSession.h"

namespace zv {

// The text as a 64-bit decimal integer (blanks around it allowed); nothing for any other text.
std::optional<int64_t> ParseInt64(const std::string &text);
// The game list's caption (the first 6 bytes of the name, never half a character) and hint.
std::string GameCaption(const std::string &name);
std::string GameHint(const TGame &g);

class TRoomGames {
public:
    static constexpr uint32_t kDiceIntervalMs = 5000;
    static constexpr int64_t kMinExchangePoints = 1000;
    static constexpr int32_t kBuyGamePointsId = 1;  // the game list's entry for buying game points

    // now_ms: the window's creation, the start of the dice interval
    TRoomGames(TRoomSession &session, TRoomChat &chat, THtmlQueue &out, int64_t now_ms);

    // ---- the window's thread; refusals are tips, true when the request went out
    bool ThrowDice(int64_t now_ms);
    // The exchange dialog's text (points) and the purchase dialog's (game points).
    bool ExchangePoints(const std::string &text);
    bool BuyGamePoints(const std::string &text);
    // The game window's requests: start a game, and the balance after one.
    bool StartGame(uint32_t game_id);
    bool QueryGamePoints();
    // "屏蔽骰子": thrown dice are not shown
    void SetNoDice(bool on) { no_dice_ = on; }
    // a random integer below 10000 for each die (tests fix it)
    std::function<uint32_t()> Random;

    uint32_t GamePoints() const { return game_points_; }

    // ---- delivery threads: the window posts them on
    std::function<void()> OnDiceRefused;                                 // 2046
    std::function<void(uint32_t game_points)> OnGamePoints;              // 2054
    std::function<void(uint8_t allowed, uint32_t value)> OnStartAnswer;  // 2052

    std::string DiceRefusal() const;  // the tip of 2046
    std::string ThrowerName(uint32_t user_id) const;

private:
    void OnDiceReply(const uint8_t *body, size_t size);
    void OnDiceThrown(const uint8_t *body, size_t size);
    void OnExchangeReply(const uint8_t *body, size_t size);
    void OnGamePointsReply(const uint8_t *body, size_t size);
    void OnGameStartReply(const uint8_t *body, size_t size);
    void OnBoughtReply(const uint8_t *body, size_t size);
    void OnReward(const uint8_t *body, size_t size);
    void SetCoins(int64_t coins);

    TRoomSession &session_;
    TRoomChat &chat_;
    THtmlQueue &out_;
    int64_t last_throw_ms_;
    bool first_throw_ = true;
    std::atomic<bool> no_dice_{false};
    std::atomic<uint32_t> game_points_{0};
};

// The game window's logic: its copy of the game points, the game shown, and the movie's Flash
// commands turned into requests through the room window's handlers.
class TGameBridge {
public:
    uint32_t UserId = 0, GameId = 0, GamePoints = 0;
    std::function<void(uint32_t user_id, uint32_t game_id)> OnStart;  // request 82
    std::function<void(uint32_t user_id)> OnOver;                     // request 81
    std::function<void()> OnTooFewPoints;                             // the link dialog
    std::function<void(const std::string &xml)> OnInvoke;             // a call into the movie

    // A Flash command of the movie; arguments are not used.
    void Command(const std::string &command, const std::string &args);
    // The room's start permission (2052).
    void StartAnswer(uint8_t allowed, uint32_t value);
};

// The call into the movie that answers a start.
std::string CanExcuteInvoke(uint8_t allowed, uint32_t value);

}  // namespace zv
