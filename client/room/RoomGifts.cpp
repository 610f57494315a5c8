/*
 * Handles the room's gifts: captions and hints for the gift list, rows and totals for the gift log
 * viewer, sending single gifts, batches and fireworks, and turning the server's gift answers,
 * notices and broadcasts into tips, room lines, queued gift animations, banners and balances.
 * Sending runs on the window's thread and the handlers on delivery threads. mutex_ guards the
 * state they share: filters, batch, log, tallies, the last gift time and banner, and the entry and
 * effect flags. SetUp and RoomEntered arm a one-time entry line that the next gift broadcast
 * consumes and clears.
 */
#include "client/room/RoomGifts.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "client/room/ChatHtml.h"
#include "platform/Files.h"
#include "platform/Gbk.h"

namespace zv {
namespace {

// Giving this gift 100 or more at once triggers OnCityReload.
constexpr int32_t kCityGift = 609;

std::string Num(int64_t v) { return std::to_string(v); }

std::string Red(const std::string &text) { return "<font color=red>" + text + "</font>"; }

// "%f" of the viewer's amounts
std::string Fixed(double v) {
    // "%f" always gives six decimals, so 150 becomes "150.000000".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// Fields of a day count since 1899-12-30, as the event carries its time.
std::tm EventTime(double days) {
    // 25569 is the day count from 1899-12-30 to the Unix epoch, so 25569.5 becomes 43200 seconds;
    // the result is rounded to whole seconds, clamped into time_t's range and read as UTC.
    const double secs = std::round((days - 25569.0) * 86400.0);
    const std::time_t t = std::time_t(std::clamp(secs, -1e15, 1e15));
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

std::string TimeText(double days, const char *format) {
    const std::tm tm = EventTime(days);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string LocalTime(int64_t ms) {
    // Milliseconds are truncated to whole seconds and shown in the machine's local time zone,
    // unlike EventTime, which uses UTC.
    const std::time_t t = std::time_t(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool Contains(const std::string &hay, const std::string &needle) {
    return hay.find(needle) != std::string::npos;
}

}  // namespace

std::string GiftCaption(const std::string &name) {
    // Names shorter than 4 GBK bytes come back untouched; longer ones are cut to 6 GBK bytes
    // without splitting a character and converted back.
    const std::string gbk = ToGbk(name);
    if (gbk.size() < 4) return name;
    return FromGbk(GbkCut(gbk, 6));
}

std::string GiftHint(const TGift &g) {
    // The shown price is the absolute value, but the receiver's share uses the signed price times
    // ExchangePercent / 100 with integer division: price 100 at 85 percent shows 85, price 7 at 50
    // percent shows 3.
    const int64_t price = std::llabs(int64_t(g.GiftPrice));
    std::string unit;
    // Group 4 or a Notick gift pays the receiver in gold, group 6 in points with the bonus note,
    // any other group in points.
    if (g.GroupID == 4 || g.Notick)
        unit = "金币";
    else if (g.GroupID == 6)
        unit = "积分\r送出后有机会获得最高500倍奖金";
    else
        unit = "积分";
    return g.GiftName + "(" + Num(price) +
           "金币)\r对方可得:" + Num(int64_t(g.GiftPrice) * g.ExchangePercent / 100) + unit;
}

std::optional<int32_t> ParseQuantity(const std::string &text) {
    int32_t v = 0;
    // Only spaces are trimmed, not tabs; from_chars rejects a leading '+', and zero or negative
    // values fail, so " 12 " gives 12 while "0", "+3" and "3 4" give nothing.
    const char *b = text.data(), *e = text.data() + text.size();
    while (b < e && *b == ' ') ++b;
    while (e > b && e[-1] == ' ') --e;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e || v <= 0) return std::nullopt;
    return v;
}

std::string FireworksStyleName(int style) {
    // Styles outside 1..6 give an empty name, so FireworksLine prints no style word.
    return style >= 1 && style <= 6 ? kFireworksStyleNames[style - 1] : "";
}

std::optional<std::vector<TViewerRow>> ViewerRows(const std::vector<TSeReGiftInfo> &log,
                                                  const THashList<TGift> &gifts, uint8_t direction,
                                                  TViewerFind find, const std::string &text) {
    // In a user-id search, text that is not wholly an unsigned number makes the whole result
    // nothing, which differs from an empty list; the other searches never fail.
    std::optional<uint32_t> id;
    if (find == TViewerFind::UserId && !text.empty()) {
        uint32_t v = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
        id = v;
    }
    std::vector<TViewerRow> rows;
    for (const auto &e : log) {
        // Entries of the other direction and gifts missing from the catalogue are never listed,
        // even with no search text.
        if (e.Direction != direction) continue;
        const TGift *g = gifts.Find(e.GiftID);
        if (!g) continue;
        if (!text.empty()) {
            // A user-id search never matches an anonymous entry, so a hidden sender cannot be
            // found by the number it hid.
            if (find == TViewerFind::UserId && (e.PeerID != *id || e.Anonymous)) continue;
            // an anonymous sender is found by no name it did not show
            if (find == TViewerFind::Name && (e.Anonymous || !Contains(e.PeerName, text))) continue;
            if (find == TViewerFind::GiftName && !Contains(g->GiftName, text)) continue;
        }
        TViewerRow row;
        // Only received entries (direction 2) are masked; a sent entry always shows its peer.
        const bool hidden = direction == 2 && e.Anonymous;
        row.Id = hidden ? "神秘人" : Num(e.PeerID);
        row.Name = hidden ? "神秘人" : e.PeerName;
        row.Gift = g->GiftName;
        row.Count = Num(e.Count);
        row.Time = LocalTime(e.TimeMs);
        // Sent rows show price times count in gold; received rows show price × count ×
        // ExchangePercent / 100 in "%f", in the gold column for Notick gifts and in points
        // otherwise: price 100, count 3 at 50 percent gives "150.000000".
        if (direction == 1) {
            row.Gold = Num(int64_t(g->GiftPrice) * e.Count);
        } else {
            const double value = double(g->GiftPrice) * e.Count * g->ExchangePercent * 0.01;
            row.Gold = g->Notick ? Fixed(value) : "0";
            row.Points = g->Notick ? "0" : Fixed(value);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string AmountText(double v) {
    // Two decimals, then trailing zeros and a bare point are dropped: 12.50 gives "12.5", 3.00
    // gives "3", and -0.001 rounds to "-0.00" and ends as "0".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string text = buf;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

TViewerTotals ViewerTotals(const std::vector<TSeReGiftInfo> &log, const THashList<TGift> &gifts) {
    TViewerTotals t;
    // No search applies here; direction 1 adds integer gold, and any other direction adds the
    // fractional receiver share to gold or points according to Notick.
    for (const auto &e : log) {
        const TGift *g = gifts.Find(e.GiftID);
        if (!g) continue;
        if (e.Direction == 1) {
            t.SentGold += int64_t(g->GiftPrice) * e.Count;
        } else {
            const double value = double(g->GiftPrice) * e.Count * g->ExchangePercent * 0.01;
            (g->Notick ? t.ReceivedGold : t.ReceivedPoints) += value;
        }
    }
    return t;
}

// ---- the room's gifts

TRoomGifts::TRoomGifts(TRoomSession &session, TRoomChat &chat, THtmlQueue &out, const THashList<TGift> &gifts,
                       TFireworksPrices prices, std::string dir)
    : session_(session), chat_(chat), out_(out), gifts_(gifts), prices_(prices), dir_(std::move(dir)) {
    // Each route binds a member function pointer, so one lambda shape serves all eight message
    // types.
    auto route = [this](uint8_t type, void (TRoomGifts::*h)(const uint8_t *, size_t)) {
        session_.Route(type, [this, h](const uint8_t *b, size_t n) { (this->*h)(b, n); });
    };
    route(msg::kGiftAnswer, &TRoomGifts::OnGiftReply);
    route(msg::kGiftReceived, &TRoomGifts::OnGiftReceived);
    route(msg::kGiftGiven, &TRoomGifts::OnGiftGiven);
    route(msg::kGiftCounter, &TRoomGifts::OnGiftCounter);
    route(msg::kLuckyBonus, &TRoomGifts::OnLuckyBonus);
    route(msg::kGiftBroadcast, &TRoomGifts::OnGiftEvents);
    route(msg::kFireworksAnswer, &TRoomGifts::OnFireworksReply);
    route(msg::kFireworksBloom, &TRoomGifts::OnFireworksNotice);
}

void TRoomGifts::SetFilters(const TGiftFilters &f) {
    {
        std::lock_guard lock(mutex_);
        filters_ = f;
    }
    out_.SetGiftLinesOff(f.NoGiftMsg);
}

TGiftFilters TRoomGifts::Filters() const {
    std::lock_guard lock(mutex_);
    return filters_;
}

void TRoomGifts::SetNoGiftMessages(bool on) {
    {
        std::lock_guard lock(mutex_);
        filters_.NoGiftMsg = on;
    }
    out_.SetGiftLinesOff(on);
    room::GiftMessages q;
    q.Off = on ? 1 : 0;
    q.UserId = session_.Param().UserId;
    // The local switch changes at once; the server is told only once the room has been entered.
    if (Entered()) session_.SendRequest(room::Encode(q));
}

void TRoomGifts::SetUp() {
    std::lock_guard lock(mutex_);
    // Called for a new room: the next broadcast shows the previous event again, the next
    // TakeEffectSkip returns true once, and queued batch items are dropped.
    entry_line_ = effect_skip_ = true;
    batch_.clear();  // a batch left from another room is not sent into this one
}

void TRoomGifts::RoomEntered() {
    std::lock_guard lock(mutex_);
    // Unlike SetUp, this keeps the batch and the effect skip flag.
    entry_line_ = true;
}

bool TRoomGifts::TakeEffectSkip() {
    std::lock_guard lock(mutex_);
    // Returns true at most once after each SetUp.
    return std::exchange(effect_skip_, false);
}

TRoomGifts::TClick TRoomGifts::ClickGift(int32_t gift_id, uint32_t receiver, const std::string &quantity_text,
                                         int64_t now_ms) {
    // Order matters: not being entered refuses silently, then the batch and fireworks gift ids
    // open their dialogs before any receiver or quantity check.
    if (!Entered()) return TClick::Refused;
    if (gift_id == int32_t(room::kBatchGift)) return TClick::BatchDialog;
    if (gift_id == int32_t(room::kSmallFireworksGift) || gift_id == int32_t(room::kBigFireworksGift))
        return TClick::FireworksDialog;
    if (receiver == 0) {
        chat_.ShowTip("<font color=red>【提示】：请先选择赠与的用户</font>");
        return TClick::Refused;
    }
    if (gift_id <= 0) {
        chat_.ShowTip("<font color=red>【提示】：请选择礼物！</font>");
        return TClick::Refused;
    }
    const auto quantity = ParseQuantity(quantity_text);
    if (!quantity) {
        chat_.ShowTip("<font color=red>【提示】：请选择或输入正确的数量</font>");
        return TClick::Refused;
    }
    // A gift missing from the catalogue goes on with group 0, but Give then refuses it with the
    // "does not exist" tip.
    const TGift *g = gifts_.Find(uint32_t(gift_id));
    return Give(receiver, gift_id, *quantity, {}, uint8_t(g ? g->GroupID : 0), now_ms) ? TClick::Sent
                                                                                       : TClick::Refused;
}

bool TRoomGifts::Give(uint32_t receiver, int32_t gift_id, int32_t quantity, const std::string &message,
                      uint8_t group, int64_t now_ms) {
    if (!gifts_.Find(uint32_t(gift_id))) {
        chat_.ShowTip("<font color=red>【提示】：赠送失败，原因：物品不存在</font>");
        return false;
    }
    const TRoomLoginParam p = session_.Param();
    std::string reason;
    // The first failing condition wins; a receiver who has left returns false without a tip.
    if (receiver == 0) {
        reason = "请先选择赠送的玩家";
    } else if (p.UserGroup == 0) {
        reason = "游客不能赠送礼品";
    } else if (!session_.Member(receiver)) {
        return false;  // gone: nothing to say
    } else {
        std::lock_guard lock(mutex_);
        // The interval applies only to quantities above 1 and only after an earlier gift was sent:
        // with 3000 ms, gifts at 10000 and 12000 differ by 2000 and the second is refused, while
        // single gifts are never held back.
        if (quantity > 1 && last_gift_ms_ &&
            now_ms - *last_gift_ms_ < int64_t(session_.Room().GiftIntervalMs))
            reason = "间隔时间未到，请稍候……";
    }
    if (reason.empty()) {
        room::SendGift q;
        q.ReceiverId = receiver;
        q.GroupId = group;
        q.GiftId = uint32_t(gift_id);
        q.Quantity = uint32_t(quantity);
        // The message is cut to 40 GBK bytes, and the anonymous flag follows this user's own
        // online status 3.
        q.Message = FromGbk(GbkCut(ToGbk(message), 40));
        q.Anonymous = p.State.OnlineStatus == 3 ? 1 : 0;
        if (!session_.SendFromMe(q)) return false;
        // The interval restarts only after a successful send, so refused or failed attempts do not
        // delay the next gift.
        NoteGiftSent(now_ms);
        if (gift_id == kCityGift && quantity >= 100 && OnCityReload) OnCityReload();
        return true;
    }
    chat_.ShowTip("<font color=red>【提示】：赠送失败，原因：" + reason + "</font>");
    return false;
}

void TRoomGifts::NoteGiftSent(int64_t now_ms) {
    std::lock_guard lock(mutex_);
    last_gift_ms_ = now_ms;
}

// Fireworks skip the receiver and interval checks and do not restart the gift interval; the
// message is cut to 100 GBK bytes.
bool TRoomGifts::BuyFireworks(uint8_t type, uint8_t style, const std::string &message) {
    if (!Entered()) return false;
    const TRoomLoginParam p = session_.Param();
    room::Fireworks q;
    q.UserId = p.UserId;
    q.NickName = p.NickName;
    q.EntryId = p.EntryId;
    q.Type = type;
    q.Style = style;
    q.Message = FromGbk(GbkCut(ToGbk(message), 100));
    q.RoomId = p.RoomId;
    q.Anonymous = p.State.OnlineStatus == 3 ? 1 : 0;
    return session_.SendRequest(room::Encode(q));
}

void TRoomGifts::EnqueueBatch(const std::vector<TBatchGiftItem> &items) {
    std::lock_guard lock(mutex_);
    batch_.insert(batch_.end(), items.begin(), items.end());
}

// One item is taken per call and given after the lock is released, since Give locks mutex_ itself;
// items with no receiver, no gift or a non-positive quantity are dropped without a tip. The result
// is false only when the batch was already empty.
bool TRoomGifts::BatchStep(int64_t now_ms) {
    TBatchGiftItem item;
    {
        std::lock_guard lock(mutex_);
        if (batch_.empty()) return false;
        item = batch_.front();
        batch_.pop_front();
    }
    if (item.ReceiverID && item.GiftID && item.Quantity > 0)
        Give(item.ReceiverID, item.GiftID, item.Quantity, {}, item.GroupByte, now_ms);
    return true;
}

size_t TRoomGifts::BatchLeft() const {
    std::lock_guard lock(mutex_);
    return batch_.size();
}

std::vector<TSeReGiftInfo> TRoomGifts::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::map<uint32_t, TGiftTally> TRoomGifts::Tallies() const {
    std::lock_guard lock(mutex_);
    return tallies_;
}

// Callers hold mutex_; operator[] creates the entry on first use, so even a tally of (0, 0) makes
// the gift appear in Tallies.
void TRoomGifts::Tally(uint32_t gift_id, uint32_t sent, uint32_t received) {
    TGiftTally &t = tallies_[gift_id];
    t.GiftID = gift_id;
    t.SentCount += sent;
    t.RecvCount += received;
}

std::string TRoomGifts::Picture(uint32_t gift_id, const char *ext) const {
    return EscapeHtml(FileAddress(dir_ + "GiftImage/" + Num(gift_id) + ext));
}

// ---- answers and notices (delivery threads)

void TRoomGifts::OnGiftReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::GiftReply>(body, size);
    // Answers are dropped until the room is entered; only kGiftDone goes on, and among the
    // failures only too-few-coins updates the balances.
    if (!r || !Entered()) return;
    const TRoomLoginParam p = session_.Param();
    switch (r->Result) {
        case room::kGiftTooFewCoins:
            chat_.ShowTip("<font color=red>【提示】：赠送礼物失败，您的金币不足，<a href=\"" +
                          EscapeHtml(chat_.UpgradeLink()) + "\" target=\"_blank\">点击充值！</a></font>");
            session_.SetBalances(r->Coins, r->Points);
            return;
        case room::kGiftsForbidden:
            chat_.ShowTip("<font color=red>【提示】：房间当前设定为禁止赠送礼物，赠送物品失败</font>");
            return;
        case room::kGiftMissing:
            chat_.ShowTip("<font color=red>【提示】：对方不在线，赠送物品失败</font>");
            return;
        case room::kGiftDone: break;
        default: return;
    }
    const TGift *g = gifts_.Find(r->GiftId);
    // A completion for another sender or for an unknown gift is ignored. The log entry (direction
    // 1) keeps the receiver's nickname, or the id when the receiver has left, and is stamped with
    // the wall clock.
    if (r->SenderId != p.UserId || !g) return;
    chat_.ShowTip("<font color=#f787b9>" + chat_.LinkById(p.UserId) + "送给" + chat_.LinkById(r->ReceiverId) +
                  "【" + EscapeHtml(g->GiftName) + "】数量" + Num(r->Quantity) + EscapeHtml(g->GiftUnit) +
                  "</font>");
    session_.SetBalances(r->Coins, r->Points);
    const auto receiver = session_.Member(r->ReceiverId);
    {
        std::lock_guard lock(mutex_);
        log_.push_back({1, r->GiftId, r->Quantity, r->ReceiverId,
                        receiver ? receiver->User.NickName : Num(r->ReceiverId), WallClockMs(), false});
        Tally(r->GiftId, r->Quantity, 0);
    }
    // OnGiftSent runs after the lock is released.
    if (OnGiftSent) OnGiftSent();
}

std::string TRoomGifts::ReceivedLine(const std::string &sender_link, const std::string &sender_plain,
                                     bool anonymous, uint32_t quantity, const TGift &g) {
    // The anonymous and named forms differ only in spacing; the HTML part uses the escaped unit
    // and name, and the thanks text uses them raw.
    const std::string q = Num(quantity), unit = EscapeHtml(g.GiftUnit), name = EscapeHtml(g.GiftName);
    const std::string a =
        anonymous ? "<font color=red>" + sender_link + "</font>送给你 " + q + "  " + unit + name + "  "
                  : "<font color=red>" + sender_link + "</font>送给你 " + q + " " + unit + name;
    std::string b = anonymous ? sender_plain + "送给你" + q + " " + g.GiftUnit + g.GiftName
                              : sender_plain + "送给你 " + q + " " + g.GiftUnit + g.GiftName;
    std::string link = ThanksLink(b);
    // Each "20%" in the thanks link becomes a plain space; the search resumes at the replaced
    // position, which now holds that space.
    for (size_t at = link.find("20%"); at != std::string::npos; at = link.find("20%", at))
        link.replace(at, 3, " ");
    return a + "  " + link;
}

void TRoomGifts::OnGiftReceived(const uint8_t *body, size_t size) {
    const auto n = room::Decode<room::GiftReceived>(body, size);
    if (!n) return;
    // The plain name falls back to the id when the sender is absent or has an empty nickname.
    const auto sender = session_.Member(n->SenderId);
    const std::string plain_name =
        sender && !sender->User.NickName.empty() ? sender->User.NickName : Num(n->SenderId);
    {
        std::lock_guard lock(mutex_);
        // Every decoded notice is logged, even for a gift missing from the catalogue, and the zero
        // tally still lists that gift; the quantity is counted only for a known gift, and the
        // balances are replaced either way.
        log_.push_back(
            {2, n->GiftId, n->Quantity, n->SenderId, plain_name, WallClockMs(), n->Anonymous != 0});
        Tally(n->GiftId, 0, 0);
    }
    if (const TGift *g = gifts_.Find(n->GiftId)) {
        {
            std::lock_guard lock(mutex_);
            Tally(n->GiftId, 0, n->Quantity);
        }
        const bool anonymous = n->Anonymous != 0;
        const std::string link = anonymous ? "神秘人 " : chat_.LinkById(n->SenderId);
        const std::string plain = anonymous ? "神秘人 " : plain_name + "(" + Num(n->SenderId) + ")";
        chat_.ShowTip(ReceivedLine(link, plain, anonymous, n->Quantity, *g));
    }
    session_.SetBalances(n->Coins, n->Points);
}

std::optional<TGiveInfo> TRoomGifts::GiveInfo(uint32_t sender_id, uint32_t receiver_id, uint32_t gift_id,
                                              uint32_t quantity, uint32_t total, bool anonymous,
                                              bool badge_for_19) const {
    const auto sender = session_.Member(sender_id), receiver = session_.Member(receiver_id);
    // Nothing is produced unless both sender and receiver are current members.
    if (!sender || !receiver) return std::nullopt;
    const uint32_t me = session_.Param().UserId;
    // Only the sender can be hidden; this user shows as "您" on either side, and other members get
    // the chat's gift-line name.
    auto name = [&](const TMemberEntry &m, bool may_hide) -> std::string {
        if (may_hide && anonymous) return "神秘人 ";
        if (m.User.UserId == me) return "您";
        return chat_.GiftLineName(m.User, badge_for_19);
    };
    const TGift *g = gifts_.Find(gift_id);
    TGiveInfo info;
    info.SenderID = sender_id;
    info.ReceiverID = receiver_id;
    info.GiftID = gift_id;
    info.Quantity = quantity;
    info.Total = total;
    info.SenderName = name(*sender, true);
    info.ReceiverName = name(*receiver, false);
    // An unknown gift gives an empty unit and name, but the picture tag is still built from the
    // id.
    info.GiftUnit = g ? EscapeHtml(g->GiftUnit) : "";
    info.GiftName = (g ? EscapeHtml(g->GiftName) : "") + "<image src='" + Picture(gift_id, ".gif") + "'>";
    return info;
}

void TRoomGifts::OnGiftGiven(const uint8_t *body, size_t size) {
    const auto n = room::Decode<room::GiftGiven>(body, size);
    if (!n) return;
    const TGiftFilters f = Filters();
    // The four listed gift ids play dir/sound/<id>.wav when it exists and sound is not filtered,
    // before the members are checked.
    if ((n->GiftId == 510 || n->GiftId == 511 || n->GiftId == 520 || n->GiftId == 522) && !f.NoSound &&
        PlaySound) {
        const std::string wav = dir_ + "sound/" + Num(n->GiftId) + ".wav";
        if (FileExists(wav)) PlaySound(wav);
    }
    auto info = GiveInfo(n->SenderId, n->ReceiverId, n->GiftId, n->Quantity, n->Total, n->Anonymous, false);
    if (!info) return;
    // With gift messages filtered, a one-line summary is shown as a room line; the gift info is
    // queued in either case.
    if (f.NoGiftMsg) {
        const TGift *g = gifts_.Find(n->GiftId);
        chat_.ShowRoomLine("<font color=#f787b9>" + info->SenderName + "送给" + info->ReceiverName + "【" +
                               (g ? EscapeHtml(g->GiftName) : "") + "】数量" + Num(n->Quantity) +
                               info->GiftUnit + "</font>",
                           false);
    }
    out_.QueueGift(std::move(*info));
}

void TRoomGifts::OnGiftCounter(const uint8_t *body, size_t size) {
    const auto n = room::Decode<room::GiftCounter>(body, size);
    // Counter notices are ignored until the member list has loaded; they pass true for
    // badge_for_19 and carry FirstNumber as the counter.
    if (!n || !session_.MembersLoaded()) return;
    auto info = GiveInfo(n->SenderId, n->ReceiverId, n->GiftId, n->Quantity, n->Total, n->Anonymous, true);
    if (!info) return;
    info->Counter = n->FirstNumber;
    out_.QueueGift(std::move(*info));
}

void TRoomGifts::OnLuckyBonus(const uint8_t *body, size_t size) {
    const auto n = room::Decode<room::LuckyBonus>(body, size);
    // The bonus is ignored when filtered, when the sender is not a member or when the gift is
    // unknown.
    if (!n || Filters().NoBonus || !session_.Member(n->SenderId)) return;
    const TGift *g = gifts_.Find(n->GiftId);
    if (!g) return;
    const std::string sender = n->Anonymous ? "神秘人 " : chat_.LinkById(n->SenderId);
    size_t start = 0;
    // Reading up to and including size takes the item after the last comma; "2,,10" gives tips for
    // 2 and 10, an empty list gives none, and each total is the multiplier times GiftPrice, so 10
    // × 50 gives 500.
    while (start <= n->Multipliers.size()) {
        size_t comma = n->Multipliers.find(',', start);
        if (comma == std::string::npos) comma = n->Multipliers.size();
        const std::string item = n->Multipliers.substr(start, comma - start);
        start = comma + 1;
        int64_t m = 0;
        if (item.empty() || std::from_chars(item.data(), item.data() + item.size(), m).ec != std::errc())
            continue;
        chat_.ShowTip(ColourSpan("【提示】" + sender + " 送出 " + EscapeHtml(g->GiftName) + " <image src='" +
                                     Picture(n->GiftId, ".bmp") + "'> 后,得到" + Num(m) + "倍奖金共" +
                                     Num(m * g->GiftPrice) + "金币, 送出幸运礼品，礼金翻倍来！",
                                 255));
    }
}

std::string TRoomGifts::EventName(uint32_t id, const std::string &name, bool anonymous, int size) const {
    // Anonymous gives the label and an empty name is replaced by the id; size 0 gives a link with
    // the seal, any other size plain font tags, where size 7 writes the id part at size 5.
    if (anonymous) return "神秘人 ";
    const std::string n = EscapeHtml(name.empty() ? Num(id) : name);
    if (size == 0) return UserLinkWithSeal(id, n + "(" + Num(id) + ")", "#e80570", 0, dir_);
    const std::string s = Num(size);
    return "<font color=#e80570 size =" + s + ">" + n + "</font><font size =" + (size == 7 ? "5" : s) +
           " color=#5a0011>(" + Num(id) + ")</font>";
}

void TRoomGifts::OnGiftEvents(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::GiftBroadcast>(body, size);
    if (!r) return;
    bool entry_line;
    {
        std::lock_guard lock(mutex_);
        // The flag is read once, so the entry line and the shake rest on one value; it is cleared
        // at the end of every decoded broadcast, whether or not anything was shown.
        entry_line = entry_line_;
    }
    auto unit_of = [&](uint32_t id) {
        const TGift *g = gifts_.Find(id);
        return g ? EscapeHtml(g->GiftUnit) : std::string();
    };
    // 1. the previous event, once after entering
    const room::GiftEvent &prev = r->Previous;
    // The previous event appears only on the first broadcast after SetUp or RoomEntered, and only
    // when it has a sender; gift id 0 falls back to picture 411.
    if (entry_line && prev.SenderId != 0) {
        const uint32_t id = prev.GiftId ? prev.GiftId : 411;
        const std::string picture = "<img src=\"" + Picture(id, ".gif") + "\"  height=\"35\">";
        chat_.ShowTip(
            "<b><font color=#000000  style=\"font-size:10pt\">【提示】:</font></b>&nbsp;&nbsp;<font "
            "color=#F97823  style=\"font-size:10pt\"> " +
            EventName(prev.SenderId, prev.SenderName, prev.Anonymous, 0) + "送给" +
            EventName(prev.ReceiverId, prev.ReceiverName, false, 0) + " （" + Num(prev.Quantity) + "）" +
            unit_of(id) + picture + " &nbsp;&nbsp;" + EscapeHtml(prev.RoomText) +
            " &nbsp;&nbsp;&nbsp;&nbsp; " + TimeText(prev.Time, "%Y-%m-%d %H:%M:%S") +
            "  </font>&nbsp;&nbsp;<br>");
    }
    const room::GiftEvent &e = r->Current;
    // An event whose sender and gift id are both 0 is treated as no event.
    if (e.SenderId != 0 || e.GiftId != 0) {
        const bool fireworks = e.GiftId == room::kSmallFireworksGift || e.GiftId == room::kBigFireworksGift;
        std::string pictures;
        const std::string one =
            "<img src=\"" + Picture(e.GiftId, ".gif") + "\"  height=\"60\" align=\"AbsMiddle\">";
        // At most 99 copies of the picture go into the banner, however large the quantity.
        for (uint32_t i = 0; i < std::min<uint32_t>(e.Quantity, 99); ++i) pictures += one;
        const std::string when = "【" + TimeText(e.Time, "%m-%d %H:%M") + "】";
        const std::string sender7 = EventName(e.SenderId, e.SenderName, e.Anonymous, 7);
        const std::string sender3 = EventName(e.SenderId, e.SenderName, e.Anonymous, 3);
        const std::string message = EscapeHtml(e.Message), room_text = EscapeHtml(e.RoomText);
        const std::string unit = unit_of(e.GiftId);
        std::string banner, tip;
        const std::string tip_picture = "<img src=\"" + Picture(e.GiftId, ".gif") + "\"  height=\"50\">";
        const std::string full_time = TimeText(e.Time, "%Y-%m-%d %H:%M:%S");
        // For fireworks the receiver id is printed as the room number and the receiver name as the
        // style text.
        if (fireworks) {
            const std::string number7 = "<font color=#e80570 size =7>" + Num(e.ReceiverId) + "</font>";
            const std::string number3 = "<font color=#e80570 size =3>" + Num(e.ReceiverId) + "</font>";
            const std::string style = EscapeHtml(e.ReceiverName);
            banner = "<div align= \"center \">" + pictures +
                     "&nbsp;&nbsp;&nbsp;&nbsp; <font color=#5a0011 face=\"黑体\" size = 7><b>" + sender7 +
                     "</b></font><font size = 7 color=#5a0011>为" + number7 + "房间绽放了一束" + style +
                     "<font color=#f80008 face=\"黑体\" size = 7> " + message +
                     " </font><font color=#e80570 size = 5>" + when +
                     "</font>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</div>";
            tip = " <font color=#4d7e0d face=\"黑体\" size = 3><b>【提示】 " + sender3 +
                  "<font color=#5a0011>为</font>" + number3 + "房间绽放了一束" + style + "  " + tip_picture +
                  "  " + message + " </font><font color=#5a0011 size = 3>(" + full_time + ")</b></font><br>";
        } else {
            const std::string receiver7 = EventName(e.ReceiverId, e.ReceiverName, false, 7);
            const std::string receiver3 = EventName(e.ReceiverId, e.ReceiverName, false, 3);
            banner = "<div align= \"center \">" + pictures +
                     "&nbsp;&nbsp;&nbsp;&nbsp; <font color=#5a0011 face=\"黑体\" size = 7><b>" + sender7 +
                     "</font><font size = 7 color=#5a0011>送给" + receiver7 + "</b></font><font size = 7>" +
                     Num(e.Quantity) + unit + "</font><font color=#f80008 face=\"黑体\" size = 7>" +
                     room_text + " " + message + " </font><font color=#e80570 size = 5>" + when +
                     "</font>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</div>";
            // Gift ids 511 and 522 use other wording in the tip; the banner is the same.
            if (e.GiftId == 511 || e.GiftId == 522)
                tip = " <font color=#4d7e0d face=\"黑体\" size = 3><b>【提示】 " + sender3 + "向" +
                      receiver3 + " <font color=#5a0011>发射了</font>" + Num(e.Quantity) + unit + " " +
                      tip_picture + " " + room_text + " " + message + " <font color=#5a0011 size = 3>(" +
                      full_time + ")</font></b></font><br>";
            else
                tip = " <font color=#4d7e0d face=\"黑体\" size = 3><b>【提示】 " + sender3 +
                      "<font color=#5a0011>送给</font>" + receiver3 + " " + Num(e.Quantity) + unit + " " +
                      tip_picture + " " + room_text + " " + message +
                      " </font><font color=#5a0011 size = 3>(" + full_time + ")</b></font><br>";
        }
        const std::string wrapped = "<marquee scrollamount=\"4\">" + banner + "</marquee>";
        bool fresh;
        {
            std::lock_guard lock(mutex_);
            // The whole wrapped banner is compared with the last one, so a repeated broadcast of
            // the same event is neither shown nor queued again; any difference in the text, such
            // as the time, counts as new.
            fresh = wrapped != last_banner_;
            if (fresh) last_banner_ = wrapped;
        }
        if (fresh) {
            // The shake happens only for a fresh 511 banner and never on the entry broadcast.
            if (e.GiftId == 511 && !entry_line && OnShake) OnShake();
            chat_.ShowTip(tip);
            if (OnBanner) OnBanner(e.GiftId);
            out_.QueueHtml(wrapped, 4);
        }
    }
    std::lock_guard lock(mutex_);
    entry_line_ = false;
}

void TRoomGifts::OnFireworksReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::FireworksReply>(body, size);
    // Only answers to this user's own purchases count; success replaces the coins and keeps the
    // points, results other than 0 and 1 show no tip, and OnFireworksResult receives every result.
    if (!r || r->BuyerId != session_.Param().UserId) return;
    if (r->Result == 0) session_.SetBalances(r->Coins, session_.Balances().second);
    if (r->Result == 0)
        chat_.ShowTip("<font color=red>【提示】：发送烟花成功</font>");
    else if (r->Result == 1)
        chat_.ShowTip("<font color=red>【提示】：发送烟花失败，您的金币不足，<a href=\"" +
                      EscapeHtml(chat_.UpgradeLink()) + "\" target=\"_blank\">点击充值！</a></font>");
    if (OnFireworksResult) OnFireworksResult(r->Result);
}

std::string TRoomGifts::FireworksLine(const room::FireworksBloom &n) {
    const std::string head =
        "<b><font color=#ff0000  style=\"font-size:10pt\">【提示】:</Font></b>&nbsp;&nbsp;<font "
        "color=#F97823  style=\"font-size:10pt\"><b>" +
        EscapeHtml(n.BuyerName) + "(" + Num(n.BuyerId) + ")</b>为" + Num(n.RoomNumber) + "房间绽放一束" +
        FireworksStyleName(n.Style) + "烟花";
    // An uncredited bloom omits the share; a credited one names the share in coins.
    if (n.NotCredited) return head + " " + EscapeHtml(n.Message) + " ";
    return head + "，恭喜您获得" + Num(n.Share) + "金币 " + EscapeHtml(n.Message) + " </font>";
}

void TRoomGifts::OnFireworksNotice(const uint8_t *body, size_t size) {
    const auto n = room::Decode<room::FireworksBloom>(body, size);
    // Only blooms addressed to this user count; the coins are replaced only when the share was
    // credited, while the sound and the tip follow in both cases.
    if (!n || n->AddresseeId != session_.Param().UserId) return;
    if (n->NotCredited == 0) session_.SetBalances(n->Coins, session_.Balances().second);
    if (!Filters().NoSound && PlaySound) {
        const std::string wav = dir_ + "sound/Fireworks.wav";
        if (FileExists(wav)) PlaySound(wav);
    }
    chat_.ShowTip(FireworksLine(*n));
    if (OnFireworksBloom) OnFireworksBloom(n->Style);
}

}  // namespace zv
