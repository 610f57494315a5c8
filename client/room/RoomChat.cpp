/*
 * Turns what the room delivers into HTML lines on the output queue: chat lines, bulletins,
 * announcements, speaker messages, acclaims, welcome texts, members arriving and leaving, and mic
 * changes. Pane 1 takes room lines and chat not aimed at the user, pane 2 takes tips and the
 * user's own or addressed lines, and pane 3 takes speaker messages. The sending side checks the
 * user's own chat, bulletins, speaker messages and acclaims locally, shows any refusal as a tip,
 * and otherwise hands a "font|text" body to the session. Filters, masked members, the auto reply,
 * welcome parts, the word filter and the send timestamps are read and written under mutex_.
 */
#include "client/room/RoomChat.h"

#include <charconv>

#include <ctime>

#include "client/messaging/WindowMessages.h"
#include "client/room/ChatRules.h"
#include "platform/Gbk.h"

namespace zv {
namespace {

// Types 0 and 6 get the basic limits in this file: no whispers, a public-chat interval, and a
// 120-second acclaim interval.
bool IsBasic(uint8_t type) { return type == 0 || type == 6; }

bool OneOf(uint8_t type, std::initializer_list<uint8_t> types) {
    for (uint8_t t : types)
        if (t == type) return true;
    return false;
}

// An empty nickname falls back to the id, so user 42 without a nick reads "42(42)".
std::string NickWithId(const room::UserRecord &u) {
    return (u.NickName.empty() ? std::to_string(u.UserId) : u.NickName) + "(" + std::to_string(u.UserId) +
           ")";
}

std::string LocalTimeText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Uses the POSIX localtime_r. "%H:%M:%S" needs 8 characters plus the terminator, which fits
    // the 16-byte buffer.
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// A refusal that names the way to a higher membership.
std::string Refusal(const std::string &before, const std::string &link, const std::string &link_text,
                    const std::string &after) {
    // Only the link is escaped. before, link_text and after are inserted as HTML, so callers must
    // pass markup they built themselves.
    return "<font color=red>" + before + "<a href=\"" + EscapeHtml(link) + "\" target=\"_blank\">" +
           link_text + "</a>" + after + "</font>";
}

}  // namespace

TRoomChat::TRoomChat(TRoomSession &session, THtmlQueue &out, std::string dir, uint32_t link_colour)
    : TimeText(LocalTimeText),
      session_(session),
      out_(out),
      dir_(std::move(dir)),
      link_colour_(link_colour) {}

// TimeText can be replaced, for example by tests, to get fixed stamps. When it is cleared, the
// local clock is used.
std::string TRoomChat::Now() const { return TimeText ? TimeText() : LocalTimeText(); }

std::string TRoomChat::MemberLink(const room::UserRecord &u) const {
    return UserLinkWithSeal(u.UserId, NickWithId(u), HtmlColour(link_colour_), u.SealId, dir_);
}

std::string TRoomChat::BadgeLink(const room::UserRecord &u) const {
    return UserLinkWithBadge(u.UserId, NickWithId(u), link_colour_, u.SealId, LineBadge(u), dir_);
}

// Gives a badge link to the listed user types and to room roles 1 and 2. Type 19 gets a badge only
// when badge_for_19 is set. Every other member gets a seal link without the id suffix.
std::string TRoomChat::GiftLineName(const room::UserRecord &u, bool badge_for_19) const {
    const std::string nick = u.NickName.empty() ? std::to_string(u.UserId) : u.NickName;
    if (OneOf(u.UserType, {5, 11, 12, 13, 18, 20, 21, 22}) || (badge_for_19 && u.UserType == 19) ||
        u.State.RoomRole == 1 || u.State.RoomRole == 2) {
        return UserLinkWithBadge(u.UserId, nick, link_colour_, u.SealId, LineBadge(u), dir_);
    }
    return UserLinkWithSeal(u.UserId, nick, HtmlColour(link_colour_), u.SealId, dir_);
}

// User type 1 gets a fixed label instead of a link. Unlike AddresseeName, type 19 is not in the
// badge list here, so a type-19 sender shows a plain member link.
std::string TRoomChat::SenderName(const room::UserRecord &u) const {
    if (u.UserType == 1) return "系统管理员";
    if (OneOf(u.UserType, {5, 11, 12, 13, 18, 20, 21, 22}) || u.State.RoomRole == 1 || u.State.RoomRole == 2)
        return BadgeLink(u);
    return MemberLink(u);
}

std::string TRoomChat::AddresseeName(const room::UserRecord &u) const {
    if (OneOf(u.UserType, {5, 11, 12, 13, 18, 19, 20, 21, 22}) || u.State.RoomRole == 1 ||
        u.State.RoomRole == 2)
        return BadgeLink(u);
    return MemberLink(u);
}

// Returns the pane and the HTML for the four broadcast kinds. An empty HTML means nothing is
// shown, and OnChatLine checks for that.
std::pair<uint8_t, std::string> TRoomChat::BroadcastLine(const room::ChatMessage &m) const {
    TChatFont font;
    // A font size of 0 in the message means the default of 10.
    font.Size = m.FontSize == 0 ? 10 : m.FontSize;
    font.Colour = m.FontColor;
    font.Bold = m.Bold != 0;
    font.Italic = m.Italic != 0;
    font.Underline = m.Underline != 0;
    auto message = [&](const std::string &name, const std::string &text) {
        font.Name = name.empty() ? "宋体" : name;
        return FontSpan(ChatTextToHtml(text, EmotionDir()), font);
    };
    const std::string pictures = EscapeHtml(dir_) + "Images/";
    switch (m.Kind) {
        case room::kBulletin:
        case room::kBulletin2: {
            const auto sender = session_.Member(m.SenderId);
            // A bulletin whose sender is not a known member is dropped.
            if (!sender) return {};
            const TChatText text = SplitChatText(m.Text);
            const std::string signature =
                sender->User.UserType == 1 ? " -- 系统管理员 发布" : LinkById(m.SenderId) + " 发布";
            return {2, "<Div Class=\"ChatMsg\"><img border=\"0\" src=\"" + pictures +
                           "tempBulletin.gif\" /><font color=#ba0c00>【临时公告】:</font>" +
                           message(text.FontName, text.Message) +
                           "--<font face=\"宋体\" color=#b16365 style=\"font-size:10pt\">" + signature +
                           "</font></Div>"};
        }
        case room::kAnnouncement: {
            const TChatText text = SplitChatText(m.Text);
            return {2, "<Div Class=\"ChatMsg\"><img border=\"0\" src=\"" + pictures +
                           "sysmng.bmp\" /><font color=#ba0c00>【系统公告】:</font>" +
                           message(text.FontName, text.Message) + "</Div>"};
        }
        case room::kSpeaker: {
            // "type&nick*font|message", the first two rebuilt by the room from the sender's own record
            const std::string &t = m.Text;
            // For "11&Ann*SimSun|hi", amp is 2 and star is 6, so type becomes 11, nick becomes
            // "Ann", and "SimSun|hi" is split into font and message. Without an '&', star stays
            // npos and the line is dropped.
            const size_t amp = t.find('&'), star = amp == std::string::npos ? amp : t.find('*', amp + 1);
            if (star == std::string::npos) return {};
            const TChatText text = SplitChatText(std::string_view(t).substr(star + 1));
            uint32_t type = 0;
            // from_chars parses only the digits before '&'. A non-numeric prefix leaves type at 0.
            std::from_chars(t.data(), t.data() + amp, type);
            const std::string nick = t.substr(amp + 1, star - amp - 1);
            const std::string stamp = "<font style=\"font-size:9pt\"> (" +
                                      (m.RoomId ? std::to_string(m.RoomId) + "房间 " : std::string()) +
                                      Now() + ")</font>";
            const std::string body =
                "<Div Class=\"ChatMsg\">" + message(text.FontName, text.Message) + stamp + "</Div>";
            // Sender id 1 gets the icon line without any name link. Every other sender is named by
            // a badge link built from the parsed type and nick.
            if (m.SenderId == 1) return {3, IconLine(body, true, dir_)};
            const std::string name = UserLinkWithBadge(
                m.SenderId,
                (nick.empty() ? std::to_string(m.SenderId) : nick) + "(" + std::to_string(m.SenderId) + ")",
                link_colour_, 0, type, dir_);
            return {3, name + ":" + IconLine(body, false, dir_)};
        }
        default: return {};
    }
}

void TRoomChat::OnChatReply(const room::ChatReply &r) {
    // Only speaker replies are handled, and only while logged in. Results 0 and 1 carry the new
    // balances, while results 2 and 3 leave them as they are.
    if (r.Kind != room::kSpeaker || !session_.LoggedIn()) return;
    switch (r.Result) {
        case 0:
            session_.SetBalances(r.Coins, r.Points);
            ShowTip("【提示】：小喇叭信息发布成功！");
            break;
        case 1:
            ShowTip("<font color=red>【提示】：发送小喇叭失败，您的金币不足，<a href=\"" +
                    EscapeHtml(UpgradeLink()) + "\" target=\"_blank\">点击充值！</a>");
            session_.SetBalances(r.Coins, r.Points);
            break;
        case 2:
            ShowTip("<font color=red>【提示】：发送小喇叭失败，因为房间已经设定为禁止发送小喇叭。</font>");
            break;
        case 3: ShowTip("<font color=red>【提示】：发送小喇叭失败，您被禁止发送小喇叭。</font>"); break;
        default: break;
    }
}

bool TRoomChat::SendRoomBulletin(const std::string &text, const TChatFont &font, bool system,
                                 int64_t now_ms) {
    const TRoomLoginParam p = session_.Param();
    // Either of the two rights is enough. Without both, the send is refused before any text is
    // looked at.
    if (!room::TestRight(p.RightsKey, room::kRightGroup1) &&
        !room::TestRight(p.RightsKey, room::kRightBulletin)) {
        ShowTip("<font color=red>【系统提示】：您没有此权限，点击<a href=\"" + EscapeHtml(UpgradeLink()) +
                "\" target=\"_blank\"> 升级成高级会员 </a>后才可以使用！</font>");
        return false;
    }
    std::string message = text;
    // Strips exactly one leading "<P>" and one trailing "</P>" that the editor wraps around the
    // text. For example "<P>hi</P>" becomes "hi".
    if (message.rfind("<P>", 0) == 0) message.erase(0, 3);
    if (message.size() >= 4 && message.compare(message.size() - 4, 4, "</P>") == 0)
        message.resize(message.size() - 4);
    // The word filter is skipped when the room's not-filtered option is set. The filter can empty
    // the text, and an empty text is not sent.
    if (!session_.Room().Option(room::kOptChatNotFiltered)) message = ApplyWordFilter(message);
    if (message.empty()) return false;
    const uint8_t kind = system ? room::kAnnouncement : room::kBulletin;
    TChatAttempt attempt;
    attempt.LoggedIn = session_.LoggedIn();
    attempt.Kind = kind;
    // Length limits are applied to the GBK byte count, not to the UTF-8 size.
    attempt.TextBytes = ToGbk(message).size();
    attempt.UserType = p.UserGroup;
    attempt.RightsKey = p.RightsKey;
    attempt.NowMs = now_ms;
    const std::string reason = ChatRefusal(attempt, session_.Room(), UpgradeLink());
    if (!reason.empty()) {
        ShowTip("<font color=red>【提示】：发送临时公告失败，原因 " + reason + "</font>");
        return false;
    }
    // A system announcement is addressed with the user's own id, and an ordinary bulletin with 0.
    return session_.SendChat(system ? p.UserId : 0, font.Name + "|" + message, kind, true,
                             static_cast<uint8_t>(font.Size), font.Colour, font.Bold, font.Italic,
                             font.Underline);
}

// Unlike the other senders, this applies no word filter and no ChatRefusal. The only local check
// is login, after the same "<P>" stripping.
bool TRoomChat::SendSpeaker(const std::string &text, const TChatFont &font) {
    const TRoomLoginParam p = session_.Param();
    std::string message = text;
    if (message.rfind("<P>", 0) == 0) message.erase(0, 3);
    if (message.size() >= 4 && message.compare(message.size() - 4, 4, "</P>") == 0)
        message.resize(message.size() - 4);
    if (message.empty()) return false;
    if (!session_.LoggedIn()) {
        ShowTip("<font color=red>【提示】小喇叭发送失败，原因：未登录</font>");
        return false;
    }
    // The font name is cut to 30 GBK bytes before it is converted back. An empty name becomes the
    // default font.
    const std::string name = FromGbk(GbkCut(ToGbk(font.Name.empty() ? "宋体" : font.Name), 30));
    // Builds the "type&nick*font|message" body that BroadcastLine parses on arrival, addressed to
    // 1.
    return session_.SendChat(1, std::to_string(p.UserGroup) + "&" + p.NickName + "*" + name + "|" + message,
                             room::kSpeaker, true, static_cast<uint8_t>(font.Size), font.Colour, font.Bold,
                             font.Italic, font.Underline);
}

void TRoomChat::OnChatLine(const room::ChatMessage &m) {
    // Broadcast kinds need only a login. The sender, mask and filter checks below apply only to
    // ordinary chat and automatic replies.
    if (m.Kind == room::kBulletin || m.Kind == room::kBulletin2 || m.Kind == room::kAnnouncement ||
        m.Kind == room::kSpeaker) {
        if (!session_.LoggedIn()) return;
        auto [pane, line] = BroadcastLine(m);
        if (!line.empty()) out_.QueueHtml(std::move(line), pane);
        return;
    }
    if (m.Kind != room::kChatLine && m.Kind != room::kAutoReply) return;
    if (!session_.LoggedIn()) return;
    const uint32_t me = session_.Param().UserId;
    const auto sender = session_.Member(m.SenderId);
    // Send queues the user's own lines itself, so a line from the user is dropped here. Unknown
    // and masked senders are dropped as well.
    if (!sender || m.SenderId == me || Masked(m.SenderId)) return;

    TChatAddressee to = TChatAddressee::All;
    std::string addressee;
    if (m.TargetId != 0) {
        const auto target = session_.Member(m.TargetId);
        // A line aimed at a member who is not known is dropped. Only a third member is named as
        // addressee, while a line to the user uses the Me form.
        if (!target) return;
        to = m.TargetId == me ? TChatAddressee::Me : TChatAddressee::Other;
        if (to == TChatAddressee::Other) addressee = AddresseeName(target->User);
    }
    const bool is_public = m.Public != 0;
    const TChatFilters filters = Filters();
    // Public lines obey NoPublic, and whispers obey NoPrivate.
    if ((is_public && filters.NoPublic) || (!is_public && filters.NoPrivate)) return;

    const TChatText text = SplitChatText(m.Text);
    TChatFont font;
    font.Name = text.FontName;
    font.Size = m.FontSize == 0 ? 10 : m.FontSize;
    font.Colour = m.FontColor;
    font.Bold = m.Bold != 0;
    font.Italic = m.Italic != 0;
    font.Underline = m.Underline != 0;
    const std::string line = ChatLine(ChatHeader(SenderName(sender->User), to, addressee, is_public),
                                      FontSpan(ChatTextToHtml(text.Message, EmotionDir()), font), Now());
    // Lines to all or to someone else go to pane 1. Lines to the user go to pane 2 and may trigger
    // the automatic reply and OnAddressedToMe.
    if (to != TChatAddressee::Me) {
        out_.QueueHtml(line, 1);
        return;
    }
    out_.QueueHtml(line, 2);
    const std::string reply = AutoReply();
    // an automatic reply is never answered, so two members away from their desks do not loop
    if (!reply.empty() && m.Kind != room::kAutoReply)
        session_.SendChat(m.SenderId, "宋体|" + reply, room::kAutoReply, false, 10, 0, false, false, false);
    if (OnAddressedToMe) OnAddressedToMe();
}

namespace {

// Splits on '+' into at most four parts. "a+b+c+d+e" yields a, b, c and d, and the text after the
// fourth '+' is dropped. An empty text yields one empty part.
std::vector<std::string> WelcomeSplit(const std::string &text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() < 4) {
        const size_t plus = text.find('+', start);
        parts.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return parts;
}

}  // namespace

// Stores the parts without showing anything, unlike OnWelcomeText.
void TRoomChat::SetWelcomeParts(const std::string &text) {
    auto parts = WelcomeSplit(text);
    std::lock_guard lock(mutex_);
    welcome_ = std::move(parts);
}

std::string TRoomChat::LinkById(uint32_t user_id, uint32_t colour) const {
    // A colour of 0 means the chat's own link colour. A member who is not known is linked by bare
    // id with seal 0.
    const std::string c = HtmlColour(colour ? colour : link_colour_.load());
    if (const auto m = session_.Member(user_id))
        return UserLinkWithSeal(user_id, NickWithId(m->User), c, m->User.SealId, dir_);
    return UserLinkWithSeal(user_id, std::to_string(user_id), c, 0, dir_);
}

void TRoomChat::OnWelcomeText(const std::string &text) {
    const std::vector<std::string> parts = WelcomeSplit(text);
    {
        std::lock_guard lock(mutex_);
        welcome_ = parts;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        // The first three parts are board lines on pane 2. The fourth part is shown as a whisper
        // from the room owner, or from the owner's bare id when the owner is not present.
        if (i < 3) {
            out_.QueueHtml(BoardLine(parts[i], dir_), 2);
            continue;
        }
        const room::RoomRecord record = session_.Room();
        const auto owner = session_.Member(record.OwnerId);
        const std::string owner_name =
            owner ? UserLinkWithSeal(owner->User.UserId,
                                     owner->User.NickName.empty() ? std::to_string(owner->User.UserId)
                                                                  : owner->User.NickName,
                                     HtmlColour(link_colour_), owner->User.SealId, dir_)
                  : std::to_string(record.OwnerId);
        ShowTip(ColourSpan(
            owner_name + " 悄悄对 您 说：" + ChatTextToHtml(parts[i], EmotionDir()) + "<br><br>", 9263295));
    }
}

std::vector<std::string> TRoomChat::WelcomeParts() const {
    std::lock_guard lock(mutex_);
    return welcome_;
}

void TRoomChat::SetFilters(const TChatFilters &filters) {
    std::lock_guard lock(mutex_);
    filters_ = filters;
}

TChatFilters TRoomChat::Filters() const {
    std::lock_guard lock(mutex_);
    return filters_;
}

void TRoomChat::SetMasked(uint32_t user_id, bool masked) {
    std::lock_guard lock(mutex_);
    if (masked)
        masked_.insert(user_id);
    else
        masked_.erase(user_id);
}

bool TRoomChat::Masked(uint32_t user_id) const {
    std::lock_guard lock(mutex_);
    return masked_.count(user_id) != 0;
}

void TRoomChat::SetAutoReply(const std::string &text) {
    std::lock_guard lock(mutex_);
    auto_reply_ = text;
}

std::string TRoomChat::AutoReply() const {
    std::lock_guard lock(mutex_);
    return auto_reply_;
}

// Patterns are compiled outside the lock. Empty patterns and ones std::regex rejects are skipped
// silently, so the active filter can be shorter than the list passed in.
void TRoomChat::SetWordFilter(const std::vector<std::string> &patterns) {
    std::vector<std::regex> compiled;
    for (const auto &p : patterns) {
        if (p.empty()) continue;
        try {
            compiled.emplace_back(p);
        } catch (const std::regex_error &) {
        }
    }
    std::lock_guard lock(mutex_);
    word_filter_ = std::move(compiled);
}

// Each pattern replaces every match with a single '*', in list order, and later patterns see the
// stars of earlier ones. For example, pattern "ab" turns "xaby" into "x*y".
std::string TRoomChat::ApplyWordFilter(const std::string &text) const {
    std::lock_guard lock(mutex_);
    std::string out = text;
    for (const auto &re : word_filter_) {
        try {
            out = std::regex_replace(out, re, "*");
        } catch (const std::regex_error &) {
        }
    }
    return out;
}

void TRoomChat::ShowTip(const std::string &html) { out_.QueueHtml(TipLine(html), 2); }

std::string TRoomChat::UpgradeLink() const {
    const TRoomLoginParam p = session_.Param();
    std::string link = recharge_url_ + "?roomid=" + std::to_string(p.RoomId);
    // Guests (group 0) get only the room id. For example, room 88 gives recharge_url_ followed by
    // "?roomid=88".
    if (p.UserGroup != 0) link += "&userId=" + std::to_string(p.UserId);
    return link;
}

// Stamps the public-send time on entry, so a basic user must wait the full interval before the
// first line.
void TRoomChat::NoteEntered(int64_t now_ms) {
    std::lock_guard lock(mutex_);
    last_public_send_ms_ = now_ms;
}

bool TRoomChat::Send(const TChatSend &send, int64_t now_ms) {
    // Text made only of spaces, tabs and line breaks is ignored without a tip.
    if (send.Text.find_first_not_of(" \t\r\n") == std::string::npos) return false;
    const TRoomLoginParam p = session_.Param();
    const uint8_t type = p.UserGroup;
    // A member carrying the no-chat flag in the session's record of the user is refused before any
    // other check.
    if (const auto me = session_.Member(p.UserId);
        me && room::TestBit(me->User.State.Flags, room::kFlagNoChat)) {
        ShowTip("<font color=red>【提示】您已呗禁止发言</font>");
        return false;
    }
    // Basic types are refused a whisper to a chosen member here. A whisper to everyone falls
    // through to the everyone refusal below.
    if (send.Target != 0 && send.Whisper && IsBasic(type)) {
        ShowTip(Refusal("【系统提示】：您还不能使用悄悄话，点击", UpgradeLink(), " 升级成VIP ",
                        "後才可以使用！"));
        return false;
    }
    if (IsBasic(type)) {
        std::lock_guard lock(mutex_);
        if (last_public_send_ms_ && now_ms - *last_public_send_ms_ < kGuestPublicIntervalMs) {
            out_.QueueHtml(
                TipLine("<font color = red>【系统提示】：您不是VIP用户，限制5秒後发言，需要<a href=\"" +
                        EscapeHtml(UpgradeLink()) +
                        "\" target=\"_blank\">升级到VIP</a>才能无限制发言哦</font>"),
                2);
            return false;
        }
        // The stamp is taken here, before the later checks, so a send refused further down still
        // starts a new interval.
        last_public_send_ms_ = now_ms;
    }
    const bool is_public = !send.Whisper;
    if (!is_public && send.Target == 0) {
        ShowTip("<font color=red>【提示】您当前选择的交谈对象为所有人，不能使用悄悄话!</font>");
        return false;
    }
    const room::RoomRecord record = session_.Room();
    const std::string text =
        record.Option(room::kOptChatNotFiltered) ? send.Text : ApplyWordFilter(send.Text);
    if (text.empty()) return false;

    TChatAttempt attempt;
    attempt.LoggedIn = session_.LoggedIn();
    attempt.Kind = room::kChatLine;
    attempt.Public = is_public;
    attempt.TextBytes = ToGbk(text).size();
    attempt.UserType = type;
    attempt.RightsKey = p.RightsKey;
    attempt.NowMs = now_ms;
    {
        std::lock_guard lock(mutex_);
        // The last accepted chat time goes into ChatRefusal. It is read and later written under
        // separate locks.
        attempt.LastChatMs = last_chat_ms_;
    }
    const std::string reason = ChatRefusal(attempt, record, UpgradeLink());
    if (!reason.empty()) {
        ShowTip("<font color=red>【提示】发送失败，原因：" + reason + "</font>");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded once ChatRefusal accepts, before SendChat runs, so the stamp stays even when
        // SendChat returns false.
        last_chat_ms_ = now_ms;
    }
    const TChatFont &f = send.Font;
    if (!session_.SendChat(send.Target, f.Name + "|" + text, room::kChatLine, is_public,
                           static_cast<uint8_t>(f.Size), f.Colour, f.Bold, f.Italic, f.Underline))
        return false;

    // The local echo is queued only after SendChat succeeds. It names the chosen target, or
    // everyone when the target is 0.
    const std::string target = send.Target == 0 ? "所有人" : send.TargetName;
    const std::string header =
        is_public ? ColourSpan(EscapeHtml("您 对 " + target + "说："), kPublicHeaderColour)
                  : ColourSpan(EscapeHtml("您 悄悄对 " + target + " 说："), kPrivateHeaderColour);
    out_.QueueHtml("<Div Class=\"ChatMsg\">" + header + FontSpan(ChatTextToHtml(text, EmotionDir()), f) +
                       "&nbsp;&nbsp;<font style=\"font-size:9pt\"> (" + EscapeHtml(Now()) + ")</font></Div>",
                   2);
    return true;
}

void TRoomChat::SetAcclaims(std::map<uint32_t, TAcclaimKind> kinds) { acclaims_ = std::move(kinds); }

void TRoomChat::SetNoAcclaimLines(bool on) {
    std::lock_guard lock(mutex_);
    no_acclaim_lines_ = on;
}

bool TRoomChat::SendAcclaim(uint32_t acclaim_id, uint32_t target, int64_t now_ms) {
    if (target == 0) {
        ShowTip("<font color=red>【提示】：请先选择用户</font>");
        return false;
    }
    const auto member = session_.Member(target);
    if (!member) return false;
    const auto refuse = [&](const std::string &reason) {
        ShowTip("<font color=red>【提示】：发送喝彩失败，原因：" + reason + "</font>");
        return false;
    };
    // A guest (user type 0) cannot be acclaimed, and an unknown target fails silently.
    if (member->User.UserType == 0) return refuse("不能对游客喝彩");
    if (session_.Room().Option(room::kOptNoAcclaim)) return refuse("房间当前设置为禁止喝彩");
    const bool basic = IsBasic(session_.Param().UserGroup);
    {
        std::lock_guard lock(mutex_);
        if (last_acclaim_ms_) {
            const int64_t elapsed = now_ms - *last_acclaim_ms_;
            // A non-basic user must let strictly more than kVipAcclaimIntervalMs pass, so an
            // elapsed time equal to it is still refused.
            if (!basic && elapsed <= kVipAcclaimIntervalMs) {
                out_.QueueHtml(
                    TipLine("<font color=red>【提示】：发送喝彩失败，原因：间隔时间未到，请稍候……</font>"),
                    2);
                return false;
            }
            if (basic && elapsed < 120000) {
                out_.QueueHtml(
                    TipLine(
                        "<font color=red>【提示】：发送喝彩失败，原因：<font color=red> 间隔时间未到，还剩 " +
                        std::to_string(120 - elapsed / 1000) +
                        "秒， 升级到VIP以上用户可以无限制刷彩条！<a href=\"" + EscapeHtml(UpgradeLink()) +
                        "\" target=\"_blank\"> 点击升级 </a></font>"),
                    2);
                return false;
            }
        }
        // The acclaim time is recorded before the session is asked to send.
        last_acclaim_ms_ = now_ms;
    }
    return session_.SendAcclaim(acclaim_id, target);
}

void TRoomChat::OnAcclaimResult(uint8_t result) {
    if (result == room::kAcclaimTooFewCoins)
        ShowTip("<font color=red>【提示】：喝彩失败，您的金币不足，<a href=\"" + EscapeHtml(UpgradeLink()) +
                "\" target=\"_blank\">点击充值！</a></font>");
    else if (result == room::kAcclaimRoomForbids)
        ShowTip("<font color=red>【提示】：喝彩失败，因为房间已经设定为禁止喝彩。</font>");
}

void TRoomChat::OnAcclaimed(const room::Acclaimed &a) {
    if (a.AcclaimId == room::kLinkReport) return;  // the receive windows show those
    const auto target = session_.Member(a.TargetId);
    // Target 0 stands for an acclaim to everyone. An acclaim to a member who is not known is
    // dropped entirely.
    if (a.TargetId != 0 && !target) return;
    if (target) session_.SetAcclaimValue(a.TargetId, a.Value);
    const uint32_t me = session_.Param().UserId;
    // the counters follow whatever the chat shows of it
    if (target && OnAcclaimCount) {
        // When the user is the target, the send counter is fed as well as the receive counter. For
        // any other known target, only the receive counter is fed.
        if (a.TargetId == me) OnAcclaimCount(wm::kRoomSendGifts, a.TargetId, a.Value);
        OnAcclaimCount(wm::kRoomRecvGifts, a.TargetId, a.Value);
    }
    const auto sender = session_.Member(a.SenderId);
    const std::string sender_name = sender ? MemberLink(sender->User) : std::to_string(a.SenderId);
    bool only_mine;
    {
        std::lock_guard lock(mutex_);
        only_mine = no_acclaim_lines_;
    }
    // With acclaim lines off, only acclaims aimed at the user are shown, as a short line. All
    // others are skipped.
    if (only_mine) {
        if (a.TargetId == me) out_.QueueHtml(sender_name + "为您喝彩<br>", 1);
        return;
    }
    std::string line = sender_name;
    if (a.TargetId == 0)
        line += "对所有人说：";
    else if (a.TargetId == me)
        line += "对你说：";
    else
        line += "对" + MemberLink(target->User) + "说：";
    const auto kind = acclaims_.find(a.AcclaimId);
    // An acclaim id missing from the table still gives a line, only without its picture HTML.
    if (kind != acclaims_.end()) line += kind->second.Html;
    out_.QueueHtml(line + "<br>", 1);
}

void TRoomChat::RefuseRelay() {
    ShowTip("<font color=red>【系统提示】：您没有转播的权限，点击<a href=\"" + EscapeHtml(UpgradeLink()) +
            "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！</font>");
}

bool TRoomChat::SendThanks(const std::string &text, const TChatFont &font, int64_t now_ms) {
    // Group 6 is refused thanks, while SendWelcomeBack refuses groups 0 and 6.
    if (session_.Param().UserGroup == 6) {
        RefuseRelay();
        return false;
    }
    return SendBulletin(text, font, now_ms);
}

bool TRoomChat::SendWelcomeBack(uint32_t user_id, const TChatFont &font, int64_t now_ms) {
    const uint8_t type = session_.Param().UserGroup;
    if (type == 0 || type == 6) {
        RefuseRelay();
        return false;
    }
    const auto member = session_.Member(user_id);
    if (!member) return false;
    const std::string text = WelcomeBackText(member->User, TLevelNames(session_.LevelNames()));
    // An empty welcome-back text sends nothing and returns false without a tip.
    return !text.empty() && SendBulletin(text, font, now_ms);
}

// Unlike SendRoomBulletin, this checks no bulletin right, strips no "<P>" and applies no word
// filter. ChatRefusal is its only local gate.
bool TRoomChat::SendBulletin(const std::string &text, const TChatFont &font, int64_t now_ms) {
    const TRoomLoginParam p = session_.Param();
    TChatAttempt attempt;
    attempt.LoggedIn = session_.LoggedIn();
    attempt.Kind = room::kBulletin;
    attempt.TextBytes = ToGbk(text).size();
    attempt.UserType = p.UserGroup;
    attempt.RightsKey = p.RightsKey;
    attempt.NowMs = now_ms;
    const std::string reason = ChatRefusal(attempt, session_.Room(), UpgradeLink());
    if (!reason.empty()) {
        ShowTip("<font color=red>【提示】发送失败，原因：" + reason + "</font>");
        return false;
    }
    return session_.SendChat(0, font.Name + "|" + text, room::kBulletin, true,
                             static_cast<uint8_t>(font.Size), font.Colour, font.Bold, font.Italic,
                             font.Underline);
}

void TRoomChat::SetMemberLineContext(TMemberLineContext context) {
    // Dir and LinkColour always come from the chat, whatever the caller set.
    context.Dir = dir_;
    context.LinkColour = link_colour_;
    line_context_ = std::move(context);
}

TMemberLineContext TRoomChat::LineContext() const {
    // Level names are fetched from the session on every call, so the lines follow the current
    // names.
    TMemberLineContext c = line_context_;
    c.Dir = dir_;
    c.Levels = TLevelNames(session_.LevelNames());
    return c;
}

void TRoomChat::ShowRoomLine(const std::string &html, bool emphasised) {
    out_.QueueHtml(emphasised ? RedLine(html) : TipLine(html), 1);
}

void TRoomChat::OnMemberArrived(const room::UserRecord &u) {
    const TRoomLoginParam p = session_.Param();
    if (!MayShowMember(u, p.UserId, p.UserGroup)) return;
    if (const auto line = WelcomeLine(u, true, LineContext())) ShowRoomLine(line->Html, line->Emphasised);
}

void TRoomChat::GreetPresent(const std::vector<room::UserRecord> &members) {
    const TRoomLoginParam p = session_.Param();
    const TMemberLineContext c = LineContext();
    for (const auto &u : members) {
        // The user is not greeted, nor anyone MayShowMember hides from the user's group.
        if (u.UserId == p.UserId || !MayShowMember(u, p.UserId, p.UserGroup)) continue;
        if (const auto line = WelcomeLine(u, false, c)) ShowRoomLine(line->Html, line->Emphasised);
    }
}

void TRoomChat::OnMemberLeft(const room::UserRecord &u) {
    if (!ShowsLeaveLine(u, Filters().NoUserLogin)) return;
    ShowRoomLine(LeaveLine(u, LineContext()), false);
}

void TRoomChat::OnMicStateChanged(const room::UserRecord &u, uint8_t old_state) {
    const TRoomLoginParam p = session_.Param();
    if (!MayShowMember(u, p.UserId, p.UserGroup)) return;
    const uint8_t now = u.State.MicState;
    auto public_line = [&](const char *what) {
        out_.QueueHtml(
            "<div><font color=red>【提示】：</font>" + ColourSpan(MemberLink(u) + what, 6644657) + "</div>",
            1);
    };
    // Leaving either kind of private mic, or the public mic, gives a room line on pane 1. Private
    // mics being opened are shown as a tip on pane 2 instead, with a link to receive.
    if (now == room::kMicNone) {
        if (old_state == room::kMicPrivateVip || old_state == room::kMicPrivateAccepted)
            public_line("已下私麦");
        if (old_state == room::kMicPublic) public_line("已下公麦");
    } else if (now == room::kMicPublic) {
        public_line("已上公麦");
    } else if (now == room::kMicPrivateVip || now == room::kMicPrivateAccepted) {
        ShowTip(
            std::string("<font color = red>【提示】：") + MemberLink(u) +
            (now == room::kMicPrivateVip ? "开启私麦，仅VIP可接收   " : "开启私麦，需要对方确认可接收   ") +
            PrivateMicOfferLink(u.UserId, "点击接收", link_colour_) + "</font>");
    }
}

void TRoomChat::OnMicResult(uint8_t result) {
    if (result == room::kNoLiveRight) ShowTip("<font color=red>【提示】：您没有使用视频直播的权限!</font>");
    if (result == room::kLiveBusy) ShowTip("<font color=red>【提示】：视频直播频道正在发布中!</font>");
}

void TRoomChat::OnPrivateMicAsked(const room::UserRecord &viewer) {
    ShowTip("<font color=red>【提示】：" + MemberLink(viewer) + "请求接收您的私麦  " +
            PrivateMicDecisionLink(viewer.UserId, "允许", link_colour_, 1) + "  " +
            PrivateMicDecisionLink(viewer.UserId, "拒绝", link_colour_, 2) + "</font>");
}

void TRoomChat::OnPrivateMicLink(const room::UserRecord &other, uint8_t state) {
    // State 0 means the other member started receiving, and state 2 means the user disconnected.
    // Any other state shows nothing.
    if (state == 0) {
        // hidden, anonymous and staff viewers watch without a word
        const bool quiet = other.State.OnlineStatus == 3 || room::TestRight(other.RightsKey, kBitAnonymous) ||
                           other.UserType == 1 || other.UserType == 2 || other.UserType == 29;
        if (!quiet) ShowTip("【提示】：" + MemberLink(other) + "开始接收您的私麦。");
    } else if (state == 2) {
        ShowTip("【提示】：您已经断开与" + MemberLink(other) + "私麦的连接。");
    }
}

}  // namespace zv
