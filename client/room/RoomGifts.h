// Gifts in the room without widgets: the give checks and request, the room's gift answers and notices
// as lines, counters, sounds and effects, the local gift log and its tallies, the batch queue, and
// fireworks (the purchase, the bloom notice and the player's description file).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/foundation/Catalogues.h"
#include "client/foundation/HashList.h"
#include "client/room/HtmlQueue.h"
#include "client/room/RoomChat.h"
#include "client/room/RoomSession.h"
#include "protocol/room/RoomGifts.h"

namespace zv {

// One gift of the log: sent (1) or received (2).
struct TSeReGiftInfo {
    uint8_t Direction = 0;
    uint32_t GiftID = 0, Count = 0, PeerID = 0;
    std::string PeerName;
    int64_t TimeMs = 0;  // wall clock
    bool Anonymous = false;
};

struct TGiftTally {
    uint32_t GiftID = 0, SentCount = 0, RecvCount = 0;
};

struct TBatchGiftItem {
    uint32_t ReceiverID = 0;
    int32_t GiftID = 0;
    uint8_t GroupByte = 0;
    int32_t Quantity = 0;
};

// The display filters of gifts (section PBSet of the user's settings).
struct TGiftFilters {
    bool NoGiftMsg = false;  // cbNoGiftMsg "屏蔽礼物消息"
    bool NoBonus = false;    // cbBouns "屏蔽幸运礼物消息"
    bool NoSound = false;    // mniNoSound "屏蔽道具声音"
    bool NoEffect = false;   // cbNoSWF "屏蔽礼物特效"
};

// ---- texts of the gift panel and the dialogs, apart from the session
// The panel's caption: the whole name below 4 bytes (GBK), else its first 6 bytes.
std::string GiftCaption(const std::string &name);
std::string GiftHint(const TGift &g);
// The quantity typed into the combo: an integer above 0, else nothing.
std::optional<int32_t> ParseQuantity(const std::string &text);
inline const char *const kFireworksStyleNames[] = {"玫瑰", "生日", "元宝", "么么", "心跳", "炸弹"};
std::string FireworksStyleName(int style);  // 1..6, else empty

// The gift viewer's rows and footer.
struct TViewerRow {
    std::string Id, Name, Gift, Count, Points, Gold, Time;
};
struct TViewerTotals {
    int64_t SentGold = 0;
    double ReceivedGold = 0, ReceivedPoints = 0;
};
enum class TViewerFind : uint8_t { All, UserId, Name, GiftName };
// Rows of one direction (1 sent, 2 received) matching the search; nothing when the id search text is
// not a number.
std::optional<std::vector<TViewerRow>> ViewerRows(const std::vector<TSeReGiftInfo> &log,
                                                  const THashList<TGift> &gifts, uint8_t direction,
                                                  TViewerFind find, const std::string &text);
TViewerTotals ViewerTotals(const std::vector<TSeReGiftInfo> &log, const THashList<TGift> &gifts);
// A total as a person reads it: whole amounts without decimals ("200"), others to two places at most
// ("12.5", "0.33").
std::string AmountText(double v);

class TRoomGifts {
public:
    static constexpr int64_t kBatchStepMs = 1300;

    // dir: the program directory with a trailing slash; the catalogue lives as long as this object
    TRoomGifts(TRoomSession &session, TRoomChat &chat, THtmlQueue &out, const THashList<TGift> &gifts,
               TFireworksPrices prices, std::string dir);

    const THashList<TGift> &Catalogue() const { return gifts_; }
    TFireworksPrices FireworksPrices() const { return prices_; }

    // ---- the window's thread
    void SetFilters(const TGiftFilters &f);  // on start-up, from the saved options
    TGiftFilters Filters() const;
    // "屏蔽礼物消息" toggled: tells the room and stops the counter lines.
    void SetNoGiftMessages(bool on);

    // What a click on a gift of the panel leads to.
    enum class TClick : uint8_t { Sent, Refused, BatchDialog, FireworksDialog };
    TClick ClickGift(int32_t gift_id, uint32_t receiver, const std::string &quantity_text, int64_t now_ms);
    // The give operation: the checks, the request and its refusal tip; true when sent.
    bool Give(uint32_t receiver, int32_t gift_id, int32_t quantity, const std::string &message, uint8_t group,
              int64_t now_ms);
    // Fireworks of type 0 (small) or 1 (big) and style 1..6; false when not entered.
    bool BuyFireworks(uint8_t type, uint8_t style, const std::string &message);

    // A magic emotion or a seal went out: a gift of more than one waits the room's interval after it.
    void NoteGiftSent(int64_t now_ms);

    void EnqueueBatch(const std::vector<TBatchGiftItem> &items);
    // Gives the batch's next entry; false when the batch is empty.
    bool BatchStep(int64_t now_ms);
    size_t BatchLeft() const;

    std::vector<TSeReGiftInfo> Log() const;
    std::map<uint32_t, TGiftTally> Tallies() const;

    // ---- what the window does (called on a delivery thread: post to the window)
    std::function<void()> OnGiftSent;    // 154 success: the quantity goes back to "1"
    std::function<void()> OnCityReload;  // gift 609 by 100 or more
    std::function<void(const std::string &path)> PlaySound;
    std::function<void(uint32_t gift_id)> OnBanner;         // 1536: the banner's background and the effect
    std::function<void()> OnShake;                          // a gift that shakes the window
    std::function<void(uint8_t result)> OnFireworksResult;  // 2048
    std::function<void(uint8_t style)> OnFireworksBloom;    // 2049

    // The first banner after opening a room plays no effect; the entry line shows once per entry, an
    // automatic re-entry included.
    void SetUp();
    void RoomEntered();
    bool TakeEffectSkip();

    // ---- the texts of the notices, apart from the session (tests)
    static std::string ReceivedLine(const std::string &sender_link, const std::string &sender_plain,
                                    bool anonymous, uint32_t quantity, const TGift &g);
    static std::string FireworksLine(const room::FireworksBloom &n);

private:
    bool Entered() const { return session_.LoggedIn(); }
    std::string Picture(uint32_t gift_id, const char *ext) const;
    std::string EventName(uint32_t id, const std::string &name, bool anonymous, int size) const;
    // A counter entry with the gift lines' names; nothing when either member is not here.
    std::optional<TGiveInfo> GiveInfo(uint32_t sender_id, uint32_t receiver_id, uint32_t gift_id,
                                      uint32_t quantity, uint32_t total, bool anonymous,
                                      bool badge_for_19) const;

    void OnGiftReply(const uint8_t *body, size_t size);
    void OnGiftReceived(const uint8_t *body, size_t size);
    void OnGiftGiven(const uint8_t *body, size_t size);
    void OnGiftCounter(const uint8_t *body, size_t size);
    void OnLuckyBonus(const uint8_t *body, size_t size);
    void OnGiftEvents(const uint8_t *body, size_t size);
    void OnFireworksReply(const uint8_t *body, size_t size);
    void OnFireworksNotice(const uint8_t *body, size_t size);
    void Tally(uint32_t gift_id, uint32_t sent, uint32_t received);  // under the lock

    TRoomSession &session_;
    TRoomChat &chat_;
    THtmlQueue &out_;
    const THashList<TGift> &gifts_;
    const TFireworksPrices prices_;
    const std::string dir_;

    mutable std::mutex mutex_;
    TGiftFilters filters_;
    std::optional<int64_t> last_gift_ms_;
    std::vector<TSeReGiftInfo> log_;
    std::map<uint32_t, TGiftTally> tallies_;
    std::deque<TBatchGiftItem> batch_;
    bool entry_line_ = true, effect_skip_ = true;
    std::string last_banner_;
};

}  // namespace zv
