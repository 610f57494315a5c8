// The room's chat without widgets: received lines turned into pane HTML by the member table's rules
// and the user's display filters, the welcome texts, the automatic reply, and the send flow with its
// checks, the word filter and the local echo. Everything it shows goes through the output queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "client/room/ChatHtml.h"
#include "client/room/HtmlQueue.h"
#include "client/room/MemberList.h"
#include "client/room/RoomSession.h"

namespace zv {

// The display filters of the chat (section PBSet of the user's settings).
struct TChatFilters {
    bool NoPublic = false;     // cbNoPublicMsg
    bool NoPrivate = false;    // cbNoPrivateMsg
    bool NoUserLogin = false;  // cbNoUserLoginMsg: no leave lines
};

struct TChatSend {
    uint32_t Target = 0;  // 0: everybody
    std::string TargetName;
    bool Whisper = false;
    std::string Text;  // the editor's text, pictures as "[name.gif]"
    TChatFont Font;
};

class TRoomChat {
public:
    static constexpr int64_t kGuestPublicIntervalMs = 5000;
    static constexpr uint32_t kPublicHeaderColour = 15181903, kPrivateHeaderColour = 255;
    static constexpr uint32_t kDefaultLinkColour = 15181903;
    // a VIP's acclaims must be more than this apart
    static constexpr int64_t kVipAcclaimIntervalMs = 1000;

    // dir: the program directory with a trailing slash (pictures); link_colour: the name-link colour
    TRoomChat(TRoomSession &session, THtmlQueue &out, std::string dir,
              uint32_t link_colour = kDefaultLinkColour);

    // "hh:mm:ss" of now; tests fix it
    std::function<std::string()> TimeText;
    // a line addressed to the user was queued (the window flashes its caption)
    std::function<void()> OnAddressedToMe;

    // ---- any thread
    void OnChatLine(const room::ChatMessage &line);
    void OnWelcomeText(const std::string &text);
    void SetFilters(const TChatFilters &filters);
    TChatFilters Filters() const;
    void SetMasked(uint32_t user_id, bool masked);
    bool Masked(uint32_t user_id) const;
    // enabled with a text, off with an empty one
    void SetAutoReply(const std::string &text);
    std::string AutoReply() const;
    void SetWordFilter(const std::vector<std::string> &patterns);  // bad patterns are skipped
    void ShowTip(const std::string &html);
    // The colour of members' name links (a Windows COLORREF), from the program's settings.
    void SetLinkColour(uint32_t colour) { link_colour_ = colour; }
    uint32_t LinkColour() const { return link_colour_; }
    // The room admitted the user: a guest's first public line waits its interval from now.
    void NoteEntered(int64_t now_ms);

    // ---- acclaim
    struct TAcclaimKind {
        std::string Name, Html;  // Html: the catalogue's own markup (program directory pictures)
    };
    void SetAcclaims(std::map<uint32_t, TAcclaimKind> kinds);
    const std::map<uint32_t, TAcclaimKind> &Acclaims() const { return acclaims_; }
    void SetNoAcclaimLines(bool on);  // "屏蔽喝彩消息": only acclaims for the user are shown
    // The checks before request 57, then the request; refusals are printed. The window's thread.
    bool SendAcclaim(uint32_t acclaim_id, uint32_t target, int64_t now_ms);
    void OnAcclaimed(const room::Acclaimed &acclaim);  // any thread
    // Where an acclaim's new count goes (any thread): the window message for the window showing the
    // target (2035), or for the publishing window when the user is the target (2044).
    std::function<void(uint32_t window_message, uint32_t target, uint32_t count)> OnAcclaimCount;
    void OnAcclaimResult(uint8_t result);  // any thread
    // "感谢" of a gift line: the thanks go out as a temporary bulletin (the window's thread)
    bool SendThanks(const std::string &text, const TChatFont &font, int64_t now_ms);

    // ---- broadcasts: bulletins (kinds 1, 2), system announcements (4), speaker messages (3)
    // The bulletin editor's text (a system announcement when system), and the speaker editor's; the
    // refusals are shown. True when the request went out.
    bool SendRoomBulletin(const std::string &text, const TChatFont &font, bool system, int64_t now_ms);
    bool SendSpeaker(const std::string &text, const TChatFont &font);
    // The room's answer to a chat request: speaker messages are told their outcome (any thread).
    void OnChatReply(const room::ChatReply &r);
    // The line of a broadcast as its pane shows it, and the pane; empty when it is not shown.
    std::pair<uint8_t, std::string> BroadcastLine(const room::ChatMessage &m) const;

    // ---- members coming and going
    // The room's type colours, cars and car pictures (set before the window shows).
    void SetMemberLineContext(TMemberLineContext context);
    // The red line when emphasised, else a tip line, in the public pane.
    void ShowRoomLine(const std::string &html, bool emphasised);
    // An entry notice of a new member (any thread): its greeting, when it may be shown.
    void OnMemberArrived(const room::UserRecord &u);
    // The first fill of the list: a greeting for everybody present but the user.
    void GreetPresent(const std::vector<room::UserRecord> &members);
    void OnMemberLeft(const room::UserRecord &u);  // any thread
    // Another member went on or off a mic (any thread), and the room's answer to the user's own request.
    void OnMicStateChanged(const room::UserRecord &u, uint8_t old_state);
    void OnMicResult(uint8_t result);
    // The owner's side of a private mic: a member asks to watch; a viewer's link state.
    void OnPrivateMicAsked(const room::UserRecord &viewer);
    void OnPrivateMicLink(const room::UserRecord &other, uint8_t state);
    // "欢迎" of an entry line: the welcome goes out as a temporary bulletin (the window's thread).
    bool SendWelcomeBack(uint32_t user_id, const TChatFont &font, int64_t now_ms);

    // ---- the window's thread
    // Runs the whole send flow; true when the request went out. Refusals are printed as tips.
    bool Send(const TChatSend &send, int64_t now_ms);
    // UrlRecharge + "?roomid=" + room (+ "&userId=" + id for members): the link of every refusal.
    void SetRechargeUrl(std::string url) { recharge_url_ = std::move(url); }
    std::string UpgradeLink() const;
    // the welcome texts as last received, split at "+" (at most four)
    std::vector<std::string> WelcomeParts() const;

    // A user's link by id: nickname and id for a member, the id alone for an absent user; colour 0 is
    // the name-link colour.
    std::string LinkById(uint32_t user_id, uint32_t colour = 0) const;
    // A member's name in the gift lines: its badge link for the starred types and the room's owners
    // (type 19 too when asked), else its member link; both without the id.
    std::string GiftLineName(const room::UserRecord &u, bool badge_for_19) const;
    // The welcome texts the room now holds ("+"-separated), kept without being shown.
    void SetWelcomeParts(const std::string &text);
    // The name of a member as a link, by the rules of the chat header.
    std::string SenderName(const room::UserRecord &u) const;
    std::string AddresseeName(const room::UserRecord &u) const;

private:
    std::string EmotionDir() const { return "file://" + dir_ + "Emotion/"; }
    std::string Now() const;
    std::string MemberLink(const room::UserRecord &u) const;
    std::string BadgeLink(const room::UserRecord &u) const;
    std::string ApplyWordFilter(const std::string &text) const;
    TMemberLineContext LineContext() const;
    bool SendBulletin(const std::string &text, const TChatFont &font, int64_t now_ms);
    void RefuseRelay();

    TRoomSession &session_;
    THtmlQueue &out_;
    std::string dir_;
    std::atomic<uint32_t> link_colour_;
    std::string recharge_url_;

    mutable std::mutex mutex_;
    TChatFilters filters_;
    std::set<uint32_t> masked_;
    std::string auto_reply_;
    std::vector<std::regex> word_filter_;
    std::vector<std::string> welcome_;
    std::optional<int64_t> last_public_send_ms_, last_chat_ms_, last_acclaim_ms_;
    std::map<uint32_t, TAcclaimKind> acclaims_;  // set before the window shows; read-only after
    bool no_acclaim_lines_ = false;
    TMemberLineContext line_context_;  // set before the window shows; read-only after
};

}  // namespace zv
