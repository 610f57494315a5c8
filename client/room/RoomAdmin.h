// Room staff's work without widgets: which commands of the member menu and the room menu the user sees
// and may use (the user's rights key, the room's rights table, the restricted flag), the requests behind
// them, the answers and management notices as chat lines, and the fields of the room settings dialog.
// The room server checks every command again; the menu only spares the user a useless request.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/room/HtmlQueue.h"
#include "client/room/RoomChat.h"
#include "client/room/RoomSession.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomRights.h"

namespace zv {

enum class TAdminItem : uint8_t {
    SetChatTarget,
    SetGiveTarget,
    RewardGift,
    ClearSeal,
    ViewProfile,
    Mask,
    Kick,
    KickForbid,
    KickAddress,
    KickMac,
    KickDisk,
    MakeTempManager,
    EndTempManager,
    MakeManager,
    EndManager,
    Gag,
    ForbidSpeaker,
    AllowSpeaker,
    ViewAddress,
    ViewHardware,
    ViewCoins,
    InviteMic,
    CancelMic,
    InvitePrivate,
    CancelPrivate,
    ClearKicked,
    ClearBanned,
    Popularity,
    Lock,
    Unlock,
    RoomSettings,
    RoomMenu,    // the button of the room management menu
    Separators,  // the member menu's separators of the managers' items
    Count
};

struct TItemState {
    bool Visible = true, Enabled = true;
    std::string Caption;  // empty: the item's own
};
using TMenuState = std::array<TItemState, size_t(TAdminItem::Count)>;

// Who opens the menu on whom.
struct TAdminContext {
    bool LoggedIn = false;
    bool Restricted = false;
    uint8_t MyType = 0;
    uint32_t MyKey = 0;  // the user's own rights key
    uint8_t MyRole = 0;
    std::optional<TMemberEntry> Me, Target;
    std::optional<room::RightsTable> Table;
    bool FromList = true;  // opened from the member list (not a name link or a video window)
    bool TargetMasked = false;
};

// The visibility pass, then (when both members are known) the enabling pass.
TMenuState MenuState(const TAdminContext &c);

// The question a command asks before it is sent; empty when it asks none.
std::string Confirmation(TAdminItem item);

// ---- the room settings dialog's fields, apart from its widgets
struct TRoomSettingsFields {
    std::string Name, Description, Password;
    bool Locked = false, NoAcclaim = false, ManualMicOrder = false, NoPublicChat = false, NotFiltered = false,
         NoSpeaker = false, NoPrivateChat = false, NoDice = false, GiftsHideSpeaker = false, Vip = false;
    // seconds
    uint32_t MicTimeS = 0, MicGrabS = 0, GiftS = 0, KickS = 0, ChatS = 0;
    std::string BlackList;
    int VideoSize = 0, BitRate = 0, FrameRate = 0;  // list indexes
    uint32_t BufferDelay = 0;
    uint32_t MaxUsers = 0, MinLevel = 0, MinCoins = 0, OwnerId = 0, OwnerShare = 0;
    int32_t MsPerPoint = 0;
    int Channels = 0;  // index of "0".."3"
};

struct TSettingsRefusal {
    std::string Caption, Text;
};

TRoomSettingsFields FieldsOf(const room::RoomRecord &r);
std::optional<TSettingsRefusal> CheckFields(const TRoomSettingsFields &f);
// Writes the fields into the record; an interval whose seconds did not change keeps its milliseconds.
void ApplyFields(const TRoomSettingsFields &f, room::RoomRecord &r);
// The next runs of digits, at most six; the rest of the slots 0.
std::array<uint32_t, 6> ParseBlackList(std::string_view text);
std::string BlackListText(const std::array<uint32_t, 6> &ids);
std::string WelcomeComposition(const std::string &w1, const std::string &w2, const std::string &w3,
                               const std::string &whisper);
// The leading number of a list line "id(nickname)"; nothing when it is not a number.
std::optional<uint32_t> ListLineId(std::string_view line);

// The line of a management notice as it is shown: pane 1 or 2 and its HTML (empty: nothing shown).
struct TManagedLine {
    uint8_t Pane = 1;
    std::string Html;
};

class TRoomAdmin {
public:
    static constexpr size_t kMaxManagers = 30, kMaxDeputies = 10;

    // Registers its answers and notices with the session (before the session is registered).
    TRoomAdmin(TRoomSession &session, TRoomChat &chat, THtmlQueue &out);

    TAdminContext Context(uint32_t target, bool from_list) const;

    // A command of the menus on the current member (0 for the room commands), after its question was
    // answered yes. Refusals the user should read are shown as tips.
    void Run(TAdminItem item, uint32_t target);
    // May the user open the room settings dialog (rights 11 or 12)? And see its advanced pages (12)?
    bool MayEditSettings() const;
    bool MayEditAdvanced() const;

    // ---- the room settings dialog's operations; false when nothing was sent
    bool SendSettings(const room::RoomRecord &record);
    bool SendWelcome(const std::string &text);
    bool RequestList(uint8_t list);
    bool AddToList(uint8_t list, uint32_t user_id);
    bool RemoveFromList(uint8_t list, uint32_t user_id);  // 0 empties it
    // The list as last received: lines "id(nickname)".
    std::vector<std::string> List(uint8_t list) const;

    // Delivery thread: the answers for an open settings dialog (an id added to or removed from a list, 0
    // removed: emptied), a list received, the room record changed.
    std::function<void(uint8_t list, uint32_t user_id, bool added)> OnListChanged;
    std::function<void(uint8_t list)> OnListReceived;
    std::function<void()> OnRoomChanged;
    // A manager added mic time to a member (the user included): its video window keeps it.
    std::function<void(uint32_t user_id, uint32_t ms)> OnMicTimeAdded;

    // ---- the notice's line, apart from the session (tests)
    static TManagedLine ManagedLine(const room::Managed &n, uint32_t me, const std::string &actor_link,
                                    const std::string &target_link, const std::string &actor_nick,
                                    size_t mic_order_items);

private:
    bool HasRight(unsigned bit) const;
    bool CheckRight(uint32_t target, unsigned action) const;
    bool Removal(uint32_t target, uint8_t kind, unsigned action);
    void Gag(uint32_t target);
    void ClearList(bool kicked);
    template <class T>
    bool Look(uint32_t target);

    void OnLock(const uint8_t *body, size_t size);
    void OnAddress(const uint8_t *body, size_t size);
    void OnHardware(const uint8_t *body, size_t size);
    void OnCoins(const uint8_t *body, size_t size);
    void OnListAdded(const uint8_t *body, size_t size, bool added);
    void OnListReply(const uint8_t *body, size_t size);
    void OnPopularity(const uint8_t *body, size_t size);
    void OnWelcomeSet(const uint8_t *body, size_t size);
    void OnManaged(const uint8_t *body, size_t size);
    void OnRoomChangedNotice(const uint8_t *body, size_t size);

    TRoomSession &session_;
    TRoomChat &chat_;
    THtmlQueue &out_;
    mutable std::mutex mutex_;
    std::map<uint8_t, std::vector<std::string>> lists_;  // 1 managers, 2 deputy owners
    std::string last_welcome_;
};

}  // namespace zv
