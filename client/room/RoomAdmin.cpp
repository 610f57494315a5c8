/*
 * Holds the management side of a room client. Free functions compute the admin menu's visibility,
 * enabling and captions from a TAdminContext snapshot, give confirmation prompts, and convert
 * between the room record and the settings dialog's fields, with validation and black-list text.
 * TRoomAdmin registers handlers for the room's answers and notices in its constructor. It sends
 * kick, gag, list and settings requests after checking the user's own rights and, where given, the
 * per-target action table, and it renders answers as tips or queued pane lines. The fetched lists
 * and the last sent welcome text are shared between calling code and delivery threads under
 * mutex_.
 */
#include "client/room/RoomAdmin.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "client/foundation/TextUtils.h"
#include "client/room/ChatHtml.h"
#include "platform/Gbk.h"
#include "protocol/room/RoomAdmin.h"

namespace zv {
namespace {

using room::TestRight;
using I = TAdminItem;

constexpr uint32_t kManagedColour = 6644657;
constexpr uint32_t kCoinsLinkColour = 255;

// Indexes the menu state by the item's enum value.
TItemState &At(TMenuState &s, TAdminItem i) { return s[size_t(i)]; }

// Types 1, 2 and 29. MenuState uses this to lift the castle members' protection for these viewers.
bool IsStaffType(uint8_t t) { return t == 1 || t == 2 || t == 29; }

// Escapes the reason before it is wrapped in the red failure tip.
std::string Failed(const std::string &reason) {
    return "<font color=red>【提示】：操作失败：原因 " + EscapeHtml(reason) + "</font>";
}

// The user's text cut to the field's capacity in bytes on the wire, whole characters kept.
std::string Cut(const std::string &utf8, size_t capacity) { return FromGbk(GbkCut(ToGbk(utf8), capacity)); }

// True when any single character of chars occurs in text.
bool HasAny(std::string_view text, std::string_view chars) { return text.find_first_of(chars) != text.npos; }

uint32_t KeepMs(uint32_t seconds, uint32_t old_ms) {
    // the dialog shows whole seconds: an untouched value keeps what the room had
    if (seconds == old_ms / 1000) return old_ms;
    // Example: old 2500 ms shows as 2 s, and 2 returns 2500 unchanged; 3 gives 3000. Seconds above
    // 4294967 would overflow, so they are clamped to 4294967000 ms.
    return seconds > UINT32_MAX / 1000 ? UINT32_MAX / 1000 * 1000 : seconds * 1000;
}

}  // namespace

// Works in two passes. First it hides every listed item and returns at once when logged out. Then
// visibility follows the user's own rights key, and enabling follows room::MayAct for this
// me/target pair. Items not in the list keep TItemState's defaults.
TMenuState MenuState(const TAdminContext &c) {
    TMenuState s{};
    auto has = [&](unsigned bit) { return TestRight(c.MyKey, bit); };
    // ---- visibility: what the user's own rights show at all
    for (TAdminItem i : {I::Kick,           I::KickForbid,
                         I::KickAddress,    I::KickMac,
                         I::KickDisk,       I::MakeTempManager,
                         I::EndTempManager, I::MakeManager,
                         I::EndManager,     I::Gag,
                         I::ForbidSpeaker,  I::AllowSpeaker,
                         I::ViewAddress,    I::ViewHardware,
                         I::ViewCoins,      I::InviteMic,
                         I::CancelMic,      I::InvitePrivate,
                         I::CancelPrivate,  I::ClearKicked,
                         I::ClearBanned,    I::Popularity,
                         I::Lock,           I::Unlock,
                         I::RoomSettings,   I::RoomMenu,
                         I::Separators,     I::SetChatTarget,
                         I::SetGiveTarget,  I::RewardGift,
                         I::ViewProfile})
        At(s, i).Visible = false;
    if (!c.LoggedIn) return s;
    // Type 2 is not included here, unlike in IsStaffType.
    const bool staff_or_owner = c.MyRole == room::kRoleOwner || c.MyType == 1 || c.MyType == 29;
    At(s, I::ViewCoins).Visible = has(room::kRightViewCoins);
    At(s, I::KickMac).Visible = At(s, I::KickDisk).Visible = has(room::kRightBanHardware);
    At(s, I::ForbidSpeaker).Visible = At(s, I::AllowSpeaker).Visible = has(room::kRightSpeakerBan);
    At(s, I::ViewHardware).Visible = staff_or_owner;
    At(s, I::Separators).Visible = has(room::kRightGroup1);
    for (TAdminItem i : {I::Lock, I::Unlock, I::RoomSettings, I::MakeManager, I::EndManager, I::RoomMenu})
        At(s, i).Visible = staff_or_owner;
    At(s, I::Popularity).Visible = has(room::kRightGroup3);
    At(s, I::MakeTempManager).Visible = At(s, I::EndTempManager).Visible = has(room::kRightGroup2);
    At(s, I::KickAddress).Visible = At(s, I::ClearBanned).Visible = has(room::kRightBanAddress);
    for (TAdminItem i : {I::Kick, I::KickForbid, I::ClearKicked}) At(s, i).Visible = has(room::kRightKick);
    At(s, I::CancelMic).Visible = At(s, I::InviteMic).Visible = has(room::kRightGroup1);

    // ---- enabling: what may be done to this member
    const bool known = c.Me && c.Target;
    // Any action is refused when either member is unknown to the session or no rights table has
    // arrived.
    auto right = [&](unsigned action) {
        return known && c.Table && room::MayAct(*c.Table, c.Me->User, c.Target->User, action);
    };
    const bool other = known && c.Target->User.UserId != c.Me->User.UserId;
    // A castle king or queen is protected from viewers who are not staff types. Protection hides
    // the private-mic items, Gag, both kicks and the mic items below.
    const bool protect = known &&
                         (TestRight(c.Target->User.RightsKey, room::kRightCastleKing) ||
                          TestRight(c.Target->User.RightsKey, room::kRightCastleQueen)) &&
                         !IsStaffType(c.MyType);
    // Restricted sessions are applied in the final block so they override any enabling above.
    const bool r = c.Restricted;
    const uint8_t role = known ? c.Target->User.State.RoomRole : 0;
    const uint8_t mic = known ? c.Target->User.State.MicState : 0;

    // other is false when the target is the user, so self-directed items stay hidden.
    At(s, I::SetChatTarget).Visible = At(s, I::SetGiveTarget).Visible = other && c.FromList;
    At(s, I::RewardGift).Visible = At(s, I::ViewProfile).Visible = other;
    At(s, I::ClearSeal).Enabled = known && c.Target->User.SealId != 0;
    At(s, I::MakeManager).Enabled = At(s, I::EndManager).Enabled = false;
    // Only one of the two manager items is enabled, chosen by the target's current role. It takes
    // owner role, or type 29 acting on someone else, and action 9 must pass.
    if ((c.MyRole == room::kRoleOwner || (c.MyType == 29 && other)) && right(9))
        At(s, role == room::kRoleManager ? I::EndManager : I::MakeManager).Enabled = true;
    At(s, I::ViewCoins).Enabled = right(11) && !r;
    At(s, I::KickMac).Enabled = At(s, I::KickDisk).Enabled = right(12) && !r;
    At(s, I::ForbidSpeaker).Enabled = At(s, I::AllowSpeaker).Enabled = right(13) && !r;
    if (has(room::kRightViewAddress)) {
        At(s, I::ViewAddress).Visible = true;
        At(s, I::ViewAddress).Enabled = right(3);
    }
    if (c.TargetMasked) At(s, I::Mask).Caption = "撤销屏蔽该用户消息";
    if (has(room::kRightPrivateMicOthers) && other && !protect) {
        At(s, I::InvitePrivate).Visible = At(s, I::CancelPrivate).Visible = true;
        // Invite needs a target with no mic; cancel needs one on a private mic state.
        At(s, I::InvitePrivate).Enabled = right(10) && mic == room::kMicNone;
        At(s, I::CancelPrivate).Enabled =
            (mic == room::kMicPrivateVip || mic == room::kMicPrivateAccepted) && right(10);
    }
    At(s, I::MakeTempManager).Enabled = At(s, I::EndTempManager).Enabled = false;
    // Temp-manager items are enabled only in the matching role: make for a member with no role,
    // end for a temp manager.
    if (has(room::kRightGroup2) && other) {
        if (right(9)) {
            At(s, I::MakeTempManager).Enabled = role == room::kRoleNone;
            At(s, I::EndTempManager).Enabled = role == room::kRoleTempManager;
        }
        At(s, I::Gag).Visible = !protect;
        At(s, I::Gag).Enabled = right(5);
        const bool gagged = room::TestBit(c.Target->User.State.Flags, room::kFlagNoChat);
        // The caption follows the target's current no-chat flag, so the same item gags or ungags.
        At(s, I::Gag).Caption = gagged ? "允许该用户发言" : "禁止该用户发言";
    }
    if (has(room::kRightBanAddress)) {
        At(s, I::ClearBanned).Enabled = has(room::kRightClearLists);
        At(s, I::KickAddress).Enabled = right(2);
    }
    if (has(room::kRightKick)) {
        if (protect) At(s, I::Kick).Visible = At(s, I::KickForbid).Visible = false;
        At(s, I::Kick).Enabled = right(1);
        At(s, I::ClearKicked).Enabled = has(room::kRightClearLists);
        At(s, I::KickForbid).Enabled = right(4);
    }
    if (has(room::kRightGroup1)) {
        At(s, I::CancelMic).Visible = At(s, I::InviteMic).Visible = !protect;
        At(s, I::CancelMic).Enabled = At(s, I::InviteMic).Enabled = right(6);
    }
    // Only enabling is cleared; these items stay visible but greyed.
    if (r)
        for (TAdminItem i : {I::RoomSettings, I::Popularity, I::Kick, I::KickForbid, I::KickAddress,
                             I::MakeTempManager, I::EndTempManager, I::CancelMic, I::InviteMic,
                             I::ClearKicked, I::ClearBanned, I::Gag, I::ViewAddress, I::KickMac, I::KickDisk})
            At(s, i).Enabled = false;
    return s;
}

// Items without a prompt return empty, which callers can take as no confirmation needed.
std::string Confirmation(TAdminItem item) {
    switch (item) {
        case I::Kick: return "确定要将此人请出房间吗？";
        case I::KickForbid: return "确定要将此人请出并禁止进入房间？";
        case I::KickAddress: return "确定要将此人请出并封IP？";
        case I::KickMac: return "确定要请出并封Mac？";
        case I::KickDisk: return "确定要请出并封硬盘序列号？";
        case I::ForbidSpeaker: return "确定要禁止该用户发送小喇叭？";
        case I::AllowSpeaker: return "确定要允许此人发送小喇叭吗？";
        default: return {};
    }
}

// ---- the settings dialog's fields

TRoomSettingsFields FieldsOf(const room::RoomRecord &r) {
    // Times are shown in whole seconds, so 2500 ms shows as 2. Video values are clamped to the
    // dialog's ranges. The frame rate is stored as 1..15 and shown as index 0..14: stored 10 shows
    // 9, and stored 0 shows 0 after the clamp.
    TRoomSettingsFields f;
    f.Name = r.Name;
    f.Description = r.Description;
    f.Password = r.Password;
    f.Locked = r.Option(room::kOptRoomLocked);
    f.NoAcclaim = r.Option(room::kOptNoAcclaim);
    f.ManualMicOrder = r.Option(room::kOptManualMicOrder);
    f.NoPublicChat = r.Option(room::kOptNoPublicChat);
    f.NotFiltered = r.Option(room::kOptChatNotFiltered);
    f.NoSpeaker = r.Option(room::kOptNoSpeaker);
    f.NoPrivateChat = r.Option(room::kOptNoPrivateChat);
    f.NoDice = r.Option(room::kOptNoDice);
    f.GiftsHideSpeaker = r.Option(room::kOptGiftsHideSpeaker);
    f.Vip = r.Option(room::kOptVipRoom);
    f.MicTimeS = r.MicTimeMs / 1000;
    f.MicGrabS = r.MicGrabIntervalMs / 1000;
    f.GiftS = r.GiftIntervalMs / 1000;
    f.KickS = r.KickMs / 1000;
    f.ChatS = r.ChatIntervalMs / 1000;
    f.BlackList = BlackListText(r.BlackList);
    f.VideoSize = std::min<int>(r.VideoSize, 4);
    f.BitRate = std::min<int>(r.VideoBitRate, 4);
    f.FrameRate = std::clamp<int>(r.VideoFrameRate, 1, 15) - 1;
    f.BufferDelay = r.VideoBufferDelay;
    f.MaxUsers = r.MaxUsers;
    f.MinLevel = r.MinLevel;
    f.MinCoins = r.MinCoins;
    f.OwnerId = r.OwnerId;
    f.Channels = std::min<int>(r.VideoChannels, 3);
    f.OwnerShare = r.OwnerShare;
    f.MsPerPoint = r.MsPerPoint;
    return f;
}

// Checks run in this order and the first failure is returned. A zero channel count is refused
// before any text is looked at.
std::optional<TSettingsRefusal> CheckFields(const TRoomSettingsFields &f) {
    // CR, LF, apostrophe and angle brackets are refused in both the name and the description.
    constexpr std::string_view kBad = "\r\n'<>";
    if (f.Channels == 0) return TSettingsRefusal{"提示信息", "不能设置房间视频数为0"};
    if (HasAny(f.Description, kBad))
        return TSettingsRefusal{"提示信息", "您的房间说明中含有非法字符，无法设置说明."};
    if (f.Name.empty()) return TSettingsRefusal{"提示信息", "请输入改房间的名称."};
    // The name is also refused when it contains "|".
    if (HasAny(f.Name, "|")) return TSettingsRefusal{"提示信息", "房间名不能含有字符\"|\""};
    if (HasAny(f.Name, kBad))
        return TSettingsRefusal{"提示信息", "您的房间说明中含有非法字符, 无法设置房间名称."};
    return std::nullopt;
}

// Mirrors FieldsOf. Texts are cut in GBK bytes to 30, 100 and 32 while keeping whole characters.
// Every option bit is written from its checkbox. Each value is clamped to what its record field
// can hold.
void ApplyFields(const TRoomSettingsFields &f, room::RoomRecord &r) {
    r.Name = Cut(f.Name, 30);
    r.Description = Cut(f.Description, 100);
    r.Password = Cut(f.Password, 32);
    const std::pair<unsigned, bool> options[] = {{room::kOptNoPublicChat, f.NoPublicChat},
                                                 {room::kOptNoPrivateChat, f.NoPrivateChat},
                                                 {room::kOptNoAcclaim, f.NoAcclaim},
                                                 {room::kOptNoSpeaker, f.NoSpeaker},
                                                 {room::kOptManualMicOrder, f.ManualMicOrder},
                                                 {room::kOptRoomLocked, f.Locked},
                                                 {room::kOptVipRoom, f.Vip},
                                                 {room::kOptNoDice, f.NoDice},
                                                 {room::kOptChatNotFiltered, f.NotFiltered},
                                                 {room::kOptGiftsHideSpeaker, f.GiftsHideSpeaker}};
    for (const auto &[bit, on] : options) room::SetBit(r.Options, bit, on);
    // KeepMs leaves sub-second values the room sent untouched when the user did not change the
    // shown seconds.
    r.MicTimeMs = KeepMs(f.MicTimeS, r.MicTimeMs);
    r.MicGrabIntervalMs = KeepMs(f.MicGrabS, r.MicGrabIntervalMs);
    r.GiftIntervalMs = KeepMs(f.GiftS, r.GiftIntervalMs);
    r.KickMs = KeepMs(f.KickS, r.KickMs);
    r.ChatIntervalMs = KeepMs(f.ChatS, r.ChatIntervalMs);
    r.BlackList = ParseBlackList(f.BlackList);
    r.VideoBufferDelay = f.BufferDelay;
    r.VideoBitRate = uint8_t(std::clamp(f.BitRate, 0, 4));
    r.VideoSize = uint8_t(std::clamp(f.VideoSize, 0, 4));
    // Turns the dialog's 0..14 index back into a 1..15 frame rate.
    r.VideoFrameRate = uint8_t(std::clamp(f.FrameRate, 0, 14) + 1);
    // Clamps to 65535 rather than wrapping in the 16-bit field.
    r.MaxUsers = uint16_t(std::min<uint32_t>(f.MaxUsers, UINT16_MAX));
    r.MinLevel = f.MinLevel;
    r.MinCoins = f.MinCoins;
    r.OwnerId = f.OwnerId;
    r.VideoChannels = uint8_t(std::clamp(f.Channels, 0, 3));
    r.MsPerPoint = f.MsPerPoint;
    r.OwnerShare = f.OwnerShare;
}

// Takes up to six digit runs, with any non-digits as separators. Example: "12, ab 34;99999999999"
// gives 12, 34, then 0 for the overlong run, and zeros in the remaining slots. Runs after the
// sixth are ignored.
std::array<uint32_t, 6> ParseBlackList(std::string_view text) {
    std::array<uint32_t, 6> ids{};
    size_t slot = 0, at = 0;
    while (slot < ids.size()) {
        at = text.find_first_of("0123456789", at);
        if (at == text.npos) break;
        // find_first_not_of returns npos for a run that ends the text; min turns that into the
        // text's end.
        const size_t end = std::min(text.find_first_not_of("0123456789", at), text.size());
        uint32_t id = 0;
        // a run too long for an id is taken as none
        if (std::from_chars(text.data() + at, text.data() + end, id).ec != std::errc()) id = 0;
        ids[slot++] = id;
        at = end;
    }
    return ids;
}

// Zero slots are skipped and every id is followed by a comma. Example: {12, 0, 34, 0, 0, 0} gives
// "12,34,", which ParseBlackList reads back to the same ids.
std::string BlackListText(const std::array<uint32_t, 6> &ids) {
    std::string text;
    for (uint32_t id : ids)
        if (id != 0) text += std::to_string(id) + ",";
    return text;
}

std::string WelcomeComposition(const std::string &w1, const std::string &w2, const std::string &w3,
                               const std::string &whisper) {
    // The room's welcome setting is the three welcome texts and the whisper joined with "+".
    return w1 + "+" + w2 + "+" + w3 + "+" + whisper;
}

// Reads the id back from a list line in the "id(nick)" form OnListReply builds. Example:
// "1234(nick)" gives 1234, while "(nick)", "12a(x)" or an empty line give nothing.
std::optional<uint32_t> ListLineId(std::string_view line) {
    const std::string_view number = line.substr(0, line.find('('));
    uint32_t id = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), id);
    if (r.ec != std::errc() || r.ptr != number.data() + number.size() || number.empty()) return std::nullopt;
    return id;
}

// ---- the session's side

TRoomAdmin::TRoomAdmin(TRoomSession &session, TRoomChat &chat, THtmlQueue &out)
    : session_(session), chat_(chat), out_(out) {
    // Binds a member-function handler to one message type on the session, so each answer reaches
    // its handler with the raw body.
    auto route = [this](uint8_t type, void (TRoomAdmin::*h)(const uint8_t *, size_t)) {
        session_.Route(type, [this, h](const uint8_t *b, size_t n) { (this->*h)(b, n); });
    };
    route(msg::kLockAnswer, &TRoomAdmin::OnLock);
    route(msg::kAddressAnswer, &TRoomAdmin::OnAddress);
    route(msg::kHardwareAnswer, &TRoomAdmin::OnHardware);
    route(msg::kCoinsAnswer, &TRoomAdmin::OnCoins);
    route(msg::kListAnswer, &TRoomAdmin::OnListReply);
    route(msg::kPopularityAnswer, &TRoomAdmin::OnPopularity);
    route(msg::kWelcomeSetAnswer, &TRoomAdmin::OnWelcomeSet);
    route(msg::kManaged, &TRoomAdmin::OnManaged);
    route(msg::kRoomChanged, &TRoomAdmin::OnRoomChangedNotice);
    // Added and removed answers share a handler and differ only in the flag it passes on.
    session_.Route(msg::kListAddedAnswer, [this](const uint8_t *b, size_t n) { OnListAdded(b, n, true); });
    session_.Route(msg::kListRemovedAnswer, [this](const uint8_t *b, size_t n) { OnListAdded(b, n, false); });
}

// Takes a fresh snapshot of the session for MenuState. A target of 0 leaves Target empty, which
// MenuState treats as unknown and which disables every per-target item.
TAdminContext TRoomAdmin::Context(uint32_t target, bool from_list) const {
    TAdminContext c;
    const TRoomLoginParam p = session_.Param();
    c.LoggedIn = session_.LoggedIn();
    c.Restricted = session_.Restricted();
    c.MyType = p.UserGroup;
    c.MyKey = p.RightsKey;
    c.MyRole = p.State.RoomRole;
    c.Me = session_.Member(p.UserId);
    if (target) c.Target = session_.Member(target);
    c.Table = session_.Rights();
    c.FromList = from_list;
    c.TargetMasked = target && chat_.Masked(target);
    return c;
}

// Reads the rights key from the login parameters, not from the member entry.
bool TRoomAdmin::HasRight(unsigned bit) const { return TestRight(session_.Param().RightsKey, bit); }

// Runtime twin of MenuState's right(): false when either member is absent or the rights table has
// not arrived.
bool TRoomAdmin::CheckRight(uint32_t target, unsigned action) const {
    const auto me = session_.Member(session_.Param().UserId), them = session_.Member(target);
    const auto table = session_.Rights();
    return me && them && table && room::MayAct(*table, me->User, them->User, action);
}

bool TRoomAdmin::MayEditSettings() const {
    return session_.LoggedIn() && (HasRight(room::kRightGroup3) || HasRight(room::kRightGroup4));
}

bool TRoomAdmin::MayEditAdvanced() const { return HasRight(room::kRightGroup4); }

// Refuses the user as target and refuses when either member is missing from the session. An action
// of 0 skips the per-target check. Example: Kick sends kind 0 after action 1 passes.
bool TRoomAdmin::Removal(uint32_t target, uint8_t kind, unsigned action) {
    const uint32_t me = session_.Param().UserId;
    if (target == me || !session_.Member(target) || !session_.Member(me)) return false;
    if (action && !CheckRight(target, action)) return false;
    return session_.SendManage(room::kRemoveFromRoom, target, kind);
}

// Shared by the address and hardware lookups: the target must be in the room, and the request
// carries the user's own group.
template <class T>
bool TRoomAdmin::Look(uint32_t target) {
    if (!session_.Member(target)) return false;
    T q;
    q.TargetId = target;
    q.UserType = session_.Param().UserGroup;
    return session_.SendFromMe(q);
}

// Toggles the target's no-chat flag and sends the whole flag set. The rights check applies only to
// gagging someone else, so lifting a gag or gagging oneself is always sent. A logged-out user sees
// a failure tip, while a target who already left produces no tip at all.
void TRoomAdmin::Gag(uint32_t target) {
    std::string reason;
    const auto them = session_.Member(target);
    if (!session_.LoggedIn()) {
        reason = "失败";
    } else if (them) {
        auto flags = them->User.State.Flags;
        const bool forbid = !room::TestBit(flags, room::kFlagNoChat);
        room::SetBit(flags, room::kFlagNoChat, forbid);
        if (target != session_.Param().UserId && forbid && !CheckRight(target, 5)) {
            reason = "无此权限！";
        } else {
            room::SetUserFlags q;
            q.TargetId = target;
            q.Flags = flags;
            q.UserType = session_.Param().UserGroup;
            if (!session_.SendFromMe(q)) reason = "失败";
        }
    } else {
        return;  // a user who left: nothing to do
    }
    chat_.ShowTip(reason.empty() ? "【提示】：操作成功。" : "【提示】：操作失败：" + EscapeHtml(reason));
}

// Clearing the kicked list needs group 2 and clearing the banned list group 3. A send that fails
// reports the same text as being logged out.
void TRoomAdmin::ClearList(bool kicked) {
    std::string reason;
    if (!session_.LoggedIn())
        reason = "未登陆";
    else if (!HasRight(kicked ? room::kRightGroup2 : room::kRightGroup3))
        reason = "您没有此项权限。";
    else if (kicked ? !session_.SendFromMe(room::ClearKicked{}) : !session_.SendFromMe(room::ClearBanned{}))
        reason = "未登陆";
    if (!reason.empty())
        chat_.ShowTip(Failed(reason));
    else
        chat_.ShowTip(kicked ? "【提示】：清空踢出用户列表命令已发出。"
                             : "【提示】：清空屏蔽IP列表命令已发出。");
}

// When logged out, only the two clear-list items run, and they only to show their failure tip;
// every other item is silently dropped.
void TRoomAdmin::Run(TAdminItem item, uint32_t target) {
    if (!session_.LoggedIn()) {
        if (item == I::ClearKicked || item == I::ClearBanned) ClearList(item == I::ClearKicked);
        return;
    }
    const uint32_t me = session_.Param().UserId;
    const auto them = target ? session_.Member(target) : std::nullopt;
    switch (item) {
        case I::Kick: Removal(target, 0, 1); break;
        case I::KickForbid: Removal(target, 1, 4); break;
        case I::KickAddress: Removal(target, 2, 2); break;
        // Mac and disk kicks pass action 0, so only the presence checks of Removal apply.
        case I::KickMac: Removal(target, 3, 0); break;
        case I::KickDisk: Removal(target, 4, 0); break;
        case I::MakeTempManager:
        case I::EndTempManager: {
            const bool make = item == I::MakeTempManager;
            // Rechecks the target's role as MenuState did, because the role may have changed since
            // the menu was built.
            if (!them || target == me || !CheckRight(target, 9)) break;
            if (them->User.State.RoomRole != (make ? room::kRoleNone : room::kRoleTempManager)) break;
            session_.SendManage(make ? room::kMakeTempManager : room::kEndTempManager, target);
            break;
        }
        case I::ForbidSpeaker:
        case I::AllowSpeaker:
            if (them && target != me)
                session_.SendManage(item == I::ForbidSpeaker ? room::kForbidSpeaker : room::kAllowSpeaker,
                                    target);
            break;
        case I::Gag: Gag(target); break;
        case I::ViewAddress:
            // Look also requires the target to be in the room.
            if (HasRight(room::kRightViewAddress)) Look<room::ViewAddress>(target);
            break;
        case I::ViewHardware: Look<room::ViewHardware>(target); break;
        case I::ViewCoins: {
            if (!them) break;
            room::ViewCoins q;
            q.TargetId = target;
            q.UserType = session_.Param().UserGroup;
            session_.SendFromMe(q);
            break;
        }
        case I::MakeManager: AddToList(room::kManagerList, target); break;
        case I::EndManager: RemoveFromList(room::kManagerList, target); break;
        case I::ClearKicked: ClearList(true); break;
        case I::ClearBanned: ClearList(false); break;
        // One request covers both items; its Lock field tells them apart.
        case I::Lock:
        case I::Unlock:
            if (HasRight(room::kRightGroup2)) {
                room::LockRoom q;
                q.Lock = item == I::Lock ? 1 : 0;
                session_.SendFromMe(q);
            }
            break;
        case I::Popularity:
            if (HasRight(room::kRightGroup3)) session_.SendFromMe(room::PopularityRequest{});
            break;
        default: break;
    }
}

// ---- the settings dialog's requests

bool TRoomAdmin::SendSettings(const room::RoomRecord &record) {
    // Rights here come from the user's own member entry, not the login parameters HasRight reads.
    const auto me = session_.Member(session_.Param().UserId);
    if (!me || !(TestRight(me->User.RightsKey, room::kRightGroup3) ||
                 TestRight(me->User.RightsKey, room::kRightGroup4)))
        return false;
    room::RoomSettings q;
    q.Room = record;
    if (!session_.SendFromMe(q)) return false;
    session_.SetRoom(record);  // the dialog's edit shows at once; the room's notice confirms it
    return true;
}

// The text is stored only after a successful send, so OnWelcomeSet can apply it when the room's
// success answer arrives. A later send before that answer replaces the stored text.
bool TRoomAdmin::SendWelcome(const std::string &text) {
    if (!HasRight(room::kRightGroup3)) return false;
    room::SetWelcomeTexts q;
    q.Text = text;
    if (!session_.SendFromMe(q)) return false;
    std::lock_guard lock(mutex_);
    last_welcome_ = text;
    return true;
}

bool TRoomAdmin::RequestList(uint8_t list) {
    if (!HasRight(room::kRightGroup3)) return false;
    room::ListRequest q;
    q.List = list;
    return session_.SendFromMe(q);
}

bool TRoomAdmin::AddToList(uint8_t list, uint32_t user_id) {
    // A user id of 0 is refused before anything is sent.
    if (!HasRight(room::kRightGroup3) || user_id == 0) return false;
    room::AddToList q;
    q.List = list;
    q.TargetId = user_id;
    q.UserType = session_.Param().UserGroup;
    return session_.SendFromMe(q);
}

bool TRoomAdmin::RemoveFromList(uint8_t list, uint32_t user_id) {
    if (!HasRight(room::kRightGroup3)) return false;
    room::RemoveFromList q;
    q.List = list;
    q.TargetId = user_id;
    q.UserType = session_.Param().UserGroup;
    return session_.SendFromMe(q);
}

// The manager list is stored under key 1 and any other list under key 2, the same mapping
// OnListReply and OnListAdded use. Returns a copy taken under the lock, and an empty list before
// any reply.
std::vector<std::string> TRoomAdmin::List(uint8_t list) const {
    std::lock_guard lock(mutex_);
    const auto it = lists_.find(list == room::kManagerList ? 1 : 2);
    return it == lists_.end() ? std::vector<std::string>{} : it->second;
}

// ---- answers and notices (delivery threads)

void TRoomAdmin::OnLock(const uint8_t *body, size_t size) {
    // Each handler drops a body that fails to decode without any tip.
    const auto r = room::Decode<room::LockReply>(body, size);
    if (!r) return;
    chat_.ShowTip(r->Locked ? "【提示】：当前房间状态为：锁定" : "【提示】：当前房间状态为：开放");
}

void TRoomAdmin::OnAddress(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::AddressReply>(body, size);
    if (!r) return;
    const uint8_t t = session_.Param().UserGroup;
    // Types 1 and 2 see the full address; everyone else sees the masked form.
    const std::string addr = t == 1 || t == 2 ? AddrToText(r->Addr) : AddrToMaskedText(r->Addr);
    chat_.ShowTip("【提示】：用户: " + chat_.LinkById(r->UserId) + "IP地址: " + addr +
                  "  位置:" + EscapeHtml(r->Location));
}

void TRoomAdmin::OnHardware(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::HardwareReply>(body, size);
    if (!r) return;
    chat_.ShowTip("【提示】：用户 " + chat_.LinkById(r->UserId) + "的MAC：" + EscapeHtml(r->Adapter) +
                  " 硬盘序列号为：" + EscapeHtml(r->DiskSerial));
}

void TRoomAdmin::OnCoins(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::CoinsReply>(body, size);
    if (!r) return;
    chat_.ShowTip("<font color=red>【提示】：用户" + chat_.LinkById(r->UserId, kCoinsLinkColour) +
                  "的金币数：" + std::to_string(r->Coins) + " 积分：" + std::to_string(r->Points) +
                  "</font>");
}

void TRoomAdmin::OnListAdded(const uint8_t *body, size_t size, bool added) {
    // both answers share one layout
    const auto r = room::Decode<room::ListAdded>(body, size);
    if (!r) return;
    if (OnListChanged) OnListChanged(r->List == room::kManagerList ? 1 : 2, r->UserId, added);
}

void TRoomAdmin::OnListReply(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::ListReply>(body, size);
    if (!r) return;
    const uint8_t list = r->List == room::kManagerList ? 1 : 2;
    std::vector<std::string> lines;
    // Lines use the "id(nick)" form that ListLineId parses back.
    for (const auto &e : r->Entries) lines.push_back(std::to_string(e.UserId) + "(" + e.NickName + ")");
    {
        std::lock_guard lock(mutex_);
        // The whole list is replaced under the lock, and the callback runs after the lock is
        // released.
        lists_[list] = std::move(lines);
    }
    if (OnListReceived) OnListReceived(list);
}

void TRoomAdmin::OnPopularity(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::PopularityReply>(body, size);
    if (!r) return;
    chat_.ShowTip("【提示】： 人气指数：" + std::to_string(r->Popularity));
}

// Only a success answer applies the stored text to the chat's welcome parts; a failure leaves the
// chat's parts unchanged.
void TRoomAdmin::OnWelcomeSet(const uint8_t *body, size_t size) {
    const auto r = room::Decode<room::WelcomeSetReply>(body, size);
    if (!r) return;
    if (!r->Success) {
        chat_.ShowTip("【提示】房间欢迎词更新失败");
        return;
    }
    chat_.ShowTip("【提示】房间欢迎词更新成功");
    std::string text;
    {
        std::lock_guard lock(mutex_);
        text = last_welcome_;
    }
    chat_.SetWelcomeParts(text);
}

// Pane 1 carries public notices and pane 2 the personal ones addressed to the user. A
// default-built line means no line, for the user's own removal and for unknown actions.
TManagedLine TRoomAdmin::ManagedLine(const room::Managed &n, uint32_t me, const std::string &actor,
                                     const std::string &target, const std::string &actor_nick,
                                     size_t mic_order_items) {
    const bool to_me = n.TargetId == me;
    const std::string nick_id = actor_nick + "(" + std::to_string(n.ActorId) + ")";
    auto plain = [](const std::string &text) { return TManagedLine{1, TipLine(text)}; };
    auto coloured = [](const std::string &text) {
        return TManagedLine{1, "<div>" + ColourSpan(text, kManagedColour) + "</div>"};
    };
    auto personal = [](const std::string &text) { return TManagedLine{2, TipLine(text)}; };
    switch (n.Action) {
        case room::kRemoveFromRoom:
            if (to_me) return {};  // the window closes with the removal text
            return plain(target + "已经被" + actor + "请出房间");
        case room::kMakeTempManager: return coloured(actor + "已经将" + target + "提升为临时管理员");
        case room::kEndTempManager: return coloured(actor + "已经将" + target + "恢复为普通用户");
        case room::kRemoveFromMicOrder: return coloured(actor + "取消了" + target + "的麦序");
        case room::kAddToMicOrder:
            // Fewer than four people on or waiting for a mic reads as an invitation to the public
            // mic. Example: 3 invites, 4 or more adds to the order.
            return coloured(mic_order_items < 4 ? actor + "邀请" + target + "上公麦"
                                                : actor + "将" + target + "添加到麦序中");
        case room::kAddMicTime:
            // Shown in whole seconds: 30000 ms gives 30. This line is not wrapped as a tip.
            return {1, actor + "为" + target + "增加麦时" + std::to_string(n.Ms / 1000) + "秒"};
        case room::kForbidSpeaker:
            return to_me ? personal("您已经被" + nick_id + "禁止发送小喇叭")
                         : plain(target + "已经被" + actor + "禁止发送小喇叭");
        case room::kAllowSpeaker:
            return to_me ? personal(nick_id + "允许您发送小喇叭")
                         : plain(actor + "允许" + target + "发送小喇叭");
        case 8: return coloured(actor + "邀请" + target + "上私麦");
        case 9: return coloured(actor + "取消了" + target + "的私麦");
        case 10:
            return to_me ? personal("您已经被" + nick_id + "禁止发言")
                         : plain(target + "已经被" + actor + "禁止发言");
        case 11: return to_me ? personal(nick_id + "允许您发言") : plain(actor + "允许" + target + "发言");
        default: return {};
    }
}

// Ignored while logged out. The user's own removal closes the room through RemovedWith and returns
// before any line is built.
void TRoomAdmin::OnManaged(const uint8_t *body, size_t size) {
    const auto n = room::Decode<room::Managed>(body, size);
    if (!n || !session_.LoggedIn()) return;
    const uint32_t me = session_.Param().UserId;
    const auto actor = session_.Member(n->ActorId);
    // an actor who is not in the room is named by its number
    const std::string nick =
        actor && !actor->User.NickName.empty() ? actor->User.NickName : std::to_string(n->ActorId);
    if (n->Action == room::kRemoveFromRoom && n->TargetId == me) {
        session_.RemovedWith("您已经被" + nick + "(" + std::to_string(n->ActorId) + ")请出房间");
        return;
    }
    if (n->Action == room::kAddMicTime && OnMicTimeAdded) OnMicTimeAdded(n->TargetId, n->Ms);
    // the mic list counts everybody on a mic and everybody waiting in the order
    std::set<uint32_t> mic_list;
    const auto members = session_.Members();
    for (const auto &m : members)
        if (m.User.State.MicState != room::kMicNone) mic_list.insert(m.User.UserId);
    for (const auto &e : session_.MicOrder())
        if (std::any_of(members.begin(), members.end(),
                        [&](const TMemberEntry &m) { return m.User.UserId == e.UserId; }))
            mic_list.insert(e.UserId);
    const size_t on_mic = mic_list.size();
    // Links for actor and target come from the chat, while the actor's nickname is escaped here.
    const TManagedLine line = ManagedLine(*n, me, chat_.LinkById(n->ActorId), chat_.LinkById(n->TargetId),
                                          EscapeHtml(nick), on_mic);
    if (line.Html.empty()) return;
    out_.QueueHtml(line.Html, line.Pane);
}

// The new record is applied even while logged out. A tip appears only when logged in and the
// change names a member. A type 1 changer is named generically rather than linked.
void TRoomAdmin::OnRoomChangedNotice(const uint8_t *body, size_t size) {
    const auto n = room::Decode<room::RoomChanged>(body, size);
    if (!n) return;
    session_.SetRoom(n->Room);
    if (session_.LoggedIn() && n->ChangedBy != 0) {
        const auto who = session_.Member(n->ChangedBy);
        if (who && who->User.UserType == 1)
            chat_.ShowTip("【提示】：系统管理员改变了房间设置");
        else
            chat_.ShowTip("【提示】：" + chat_.LinkById(n->ChangedBy) + "改变了房间设置");
    }
    // Runs last, after the session already holds the new record.
    if (OnRoomChanged) OnRoomChanged();
}

}  // namespace zv
