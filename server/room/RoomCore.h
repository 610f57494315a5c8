// One room of a room server, apart from any socket: a received request goes in, the datagrams to send
// come out, and Tick runs what time decides (keep-alive expiry, presence points). The room is chosen by
// the port it is served on; nothing a client sends is trusted: every request is checked against the
// sender's entry (address, user id, entry id) and every room rule the client applies is applied again.
// Thread-safe: one lock per room; the store and the chat server's sessions are reached through the
// server core.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomRecords.h"
#include "protocol/room/RoomSession.h"
#include "server/MediaRelay.h"
#include "server/ServerCore.h"
#include "tools/assets/AssetCatalogue.h"

namespace zv::room {
struct Manage;
}

namespace zv::server {

struct RoomOptions {
    int64_t keepalive_timeout_ms = 60000;  // a member without keep-alives this long is removed
    uint32_t min_client_version = 0;
    size_t max_members_total = 20000;       // across all rooms of this server ("server full")
    int64_t guest_chat_interval_ms = 5000;  // what the client waits; the server allows for jitter
    // coins an acclaim costs its sender (the acclaim catalogue names no price: free unless set)
    int64_t acclaim_coins = 0;
    size_t guest_text_bytes = 100;
    std::vector<std::string> filtered_words;  // replaced by "*" unless the room turns filtering off
    // where the room's media channels are relayed; channel keys need the relay's secret
    RelayEndpoint relay;
    std::optional<RelaySecret> relay_secret;
    int64_t relay_key_lifetime_s = 24 * 3600;
    // the gifts and their prices; nullptr: the catalogue the web server publishes
    const std::vector<assets::GiftEntry> *gifts = nullptr;
    // a gift costing this much gold or more is told to every room of the server
    int64_t wide_gift_gold = 10000;
    // the seals and magic emotions and their prices; nullptr: the deployment data's catalogues
    const std::vector<assets::SealEntry> *seals = nullptr;
    const std::vector<assets::MagicEntry> *magic_emotions = nullptr;
    // gold one speaker message costs (the enter reply tells the members), and clearing any seal
    int64_t speaker_gold = 1000;
    int64_t seal_clear_gold = 10000;
    // dice: gold a throw costs and the least time between two throws of one member (the client waits
    // 5 s; the network's jitter must not cost a fair throw)
    int64_t dice_gold = 100;
    int64_t dice_interval_ms = 4500;
    // the points exchange: the fewest points taken, and the percentage of them paid in gold where the
    // room record names none
    int64_t min_exchange_points = kMinExchangePoints;
    uint32_t exchange_percent = kDefaultExchangePercent;
    // gold per game point where the room record names none; the game catalogue (nullptr: the
    // deployment data's); presence that earns one game point
    uint32_t game_point_gold = 100;
    const std::vector<assets::GameEntry> *games = nullptr;
    int64_t game_reward_ms = 60 * 60 * 1000;
    std::function<void(const std::string &)> log;
};

class RoomCore {
public:
    // Loads the room's settings from the store (a room without any gets defaults, written back).
    RoomCore(uint32_t room_id, ServerCore &core, const Clock &wall_clock, RandomSource &random,
             RoomOptions options = {});
    ~RoomCore();
    RoomCore(const RoomCore &) = delete;
    RoomCore &operator=(const RoomCore &) = delete;

    // sequence: the transport's number of the request (0: unknown); a request that moves money and
    // comes again with the same number is answered as before and not applied again.
    std::vector<Outgoing> Handle(uint8_t type, const uint8_t *body, size_t size, Endpoint from,
                                 uint32_t sequence = 0);
    std::vector<Outgoing> Tick();
    // Where datagrams that answer nothing of this room go (another room's server-wide gift); without
    // it they are dropped.
    void SetSend(std::function<void(const std::vector<Outgoing> &)> send);
    // Another room's gift for the whole server: kept as the latest event and told to every member.
    void ServerWideGift(const room::GiftEvent &event);
    // Another room's speaker message or system announcement (a notice 47): told to every member.
    void ServerWideChat(const room::Body &line);
    // A server-wide event a room of another process told (ServerCore::Broadcast).
    void FromOtherProcess(int kind, const std::string &body);

    uint32_t room_id() const { return room_id_; }
    size_t MemberCount();
    room::RoomRecord Record();

private:
    struct Member {
        room::UserRecord user;
        uint32_t entry_id = 0;
        uint32_t ticket = 0;
        Endpoint peer;
        bool guest = false;
        int64_t last_seen_ms = 0;
        int64_t last_chat_ms = 0;
        int64_t last_public_chat_ms = 0;
        bool chatted = false, chatted_public = false;
        int64_t last_acclaim_ms = 0;
        bool acclaimed = false;
        int64_t presence_ms = 0;  // presence not yet turned into points
        uint32_t addr = 0;
        std::string mac, disk;
        int64_t last_mic_ask_ms = 0;
        bool asked_mic = false;
        int private_index = -1;          // its private mic's channel while it has one
        bool private_invited = false;    // a manager invited it to a private mic it has no right to
        std::set<uint32_t> mic_askers;   // who asked to watch its private mic
        std::set<uint32_t> mic_viewers;  // whom it let watch
        // the last paid gift, magic emotion or seal: a gift of more than one waits the room's interval
        int64_t last_gift_ms = 0;
        bool gave = false;
        void Gave(int64_t at_ms) {
            last_gift_ms = at_ms;
            gave = true;
        }
        bool no_gift_messages = false;  // wants no notices of others' gifts
        bool trial = false;             // a trial account: no administration
        // the answers to its latest requests that move money, by type and transport sequence
        std::deque<std::pair<uint64_t, Outgoing>> answered;
        int64_t seal_until_ms = 0;   // while user.SealId is not 0
        int64_t reward_from_ms = 0;  // presence since then not yet rewarded with a game point
        int64_t last_dice_ms = 0;
        bool threw_dice = false;
    };
    struct Seat {
        uint32_t user = 0;
        int64_t until_ms = 0;  // 0: no mic time
    };
    using Out = std::vector<Outgoing>;

    Out Dispatch(uint8_t type, const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    Out Enter(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    // The entry after its password check (on a hash worker's thread), answered through the room's send.
    void Checked(const room::EnterRequest &q, const RoomEntrant &who, Endpoint from, uint32_t sequence);
    Out Admit(const room::EnterRequest &q, const RoomEntrant &who, Endpoint from);
    Out Leave(const uint8_t *body, size_t size, Endpoint from);
    Out KeepAlive(const uint8_t *body, size_t size, Endpoint from);
    Out Chat(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    // wide: the line for every other room, when it goes there
    Out Say(room::ChatMessage *q, Endpoint from, uint32_t sequence, std::optional<room::Body> &wide);
    Out Fetch(uint8_t type, const uint8_t *body, size_t size, Endpoint from);
    Out Members(Member &to);
    // a count-up step every pass of the members' chat output
    static constexpr int64_t kCountUpStepMs = 100;
    static constexpr size_t kMaxCountUps = 16;
    struct CountUp;
    void StartCountUp(const room::GiftGiven &gift, int64_t now_ms);
    static uint32_t CountUpStep(const CountUp &c, int64_t now_ms);
    void JoinCountUps(const Member &to, Out &out) const;
    Out OnlineStatus(const uint8_t *body, size_t size, Endpoint from);
    Out Shake(const uint8_t *body, size_t size, Endpoint from);
    Out Acclaim(const uint8_t *body, size_t size, Endpoint from);
    Out MicRequest(const uint8_t *body, size_t size, Endpoint from);
    Out LeaveMic(const uint8_t *body, size_t size, Endpoint from);
    Out PrivateMicAsk(const uint8_t *body, size_t size, Endpoint from);
    Out PrivateMicLink(const uint8_t *body, size_t size, Endpoint from);
    Out PrivateMicAnswer(const uint8_t *body, size_t size, Endpoint from);
    Out PrivateMicTarget(uint8_t type, const uint8_t *body, size_t size, Endpoint from);
    Out MediaSwitch(const uint8_t *body, size_t size, Endpoint from);
    Out Manage(const uint8_t *body, size_t size, Endpoint from);

    // Gifts and fireworks (server/room/RoomGifts.cpp).
    Out GiveGift(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    Out GiftMessagesSwitch(const uint8_t *body, size_t size, Endpoint from);
    Out BuyFireworks(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    // The answer given before to this request of the member, if it came already.
    std::optional<Outgoing> AnsweredBefore(const Member &m, uint8_t type, uint32_t sequence) const;
    void Remember(Member &m, uint8_t type, uint32_t sequence, const Outgoing &answer);
    // A paid request's answer: the payer's balances (read now unless given), the result; put first and
    // remembered for a retransmission.
    template <class Reply>
    void PaidAnswer(Member &m, Endpoint from, uint8_t type, uint32_t sequence, Reply &reply, uint8_t result,
                    std::optional<Balances> now, Out &out) {
        const uint32_t payer = m.user.UserId;
        if (!now && !m.guest)
            if (auto read = core_.TryStore([&](Store &store) { return store.GetBalances(payer); }))
                now = *read;
        if (now) {
            reply.Coins = now->gold;
            reply.Points = now->points;
        }
        reply.Result = result;
        out.insert(out.begin(), Outgoing{from, room::Encode(reply), true});
        Remember(m, type, sequence, out.front());
    }
    // The room's latest gift event becomes event, and every member is told.
    void KeepEvent(const room::GiftEvent &event, Out &out);
    // Tells every other room of this server; called without the room's lock.
    void TellOtherRooms(const room::GiftEvent &event);
    // The castle follows the room's biggest givers.
    void FollowGivers(Out &out);

    // Paid effects (server/room/RoomEffects.cpp).
    Out SendMagicEmotion(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    Out PutSeal(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    Out ClearSeal(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    // Sets (seal 0: clears) the member's seal and tells everybody through the member-field notice.
    void ShowSeal(Member &m, uint32_t seal_id, int64_t until_ms, Out &out);
    // Seals whose time is up come off.
    void SealTick(Out &out);
    // The member's seal kept in the store for this room, on entry.
    void RestoreSeal(Member &m);
    // A speaker message of the sender's (the request as q): priced, checked and rebuilt; the line to
    // tell every room of the server, with the sender's answer first in out.
    std::optional<room::Body> Speaker(Member &m, room::ChatMessage &q, Endpoint from, uint32_t sequence,
                                      Out &out);
    // Tells every other room of this server; called without the room's lock.
    void TellOtherRooms(const room::Body &line);
    // A speaker line this room does not show (its gifts hide speaker messages).
    bool HidesSpeaker(const room::Body &line) const;

    // Dice, the points exchange and the room games (server/room/RoomGames.cpp).
    Out Dice(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    Out Exchange(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    Out QueryGamePoints(const uint8_t *body, size_t size, Endpoint from);
    Out StartGame(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    Out BuyGames(const uint8_t *body, size_t size, Endpoint from, uint32_t sequence);
    // Members present a full hour since entering (or their last reward) earn a game point.
    void GameTick(Out &out);
    void PresenceTick(int64_t elapsed, Out &out);
    void KeyTick(Out &out);
    // Entries and visits are written together, once a tick.
    void BookEntries();
    uint32_t entries_unbooked_ = 0;
    std::unordered_map<uint32_t, RoomVisit> visits_unbooked_;
    int64_t keys_sent_s_ = 0;  // when every member last got fresh channel keys

    // Room staff (server/room/RoomAdmin.cpp).
    Out ManageMember(const room::Manage &q, Endpoint from);
    Out Lock(const uint8_t *body, size_t size, Endpoint from);
    Out ClearBans(uint8_t type, const uint8_t *body, size_t size, Endpoint from);
    Out LookUp(uint8_t type, const uint8_t *body, size_t size, Endpoint from);
    Out ViewCoins(const uint8_t *body, size_t size, Endpoint from);
    Out ChangeSettings(const uint8_t *body, size_t size, Endpoint from);
    Out SetUserFlags(const uint8_t *body, size_t size, Endpoint from);
    Out ChangeList(uint8_t type, const uint8_t *body, size_t size, Endpoint from);
    Out SendList(const uint8_t *body, size_t size, Endpoint from);
    Out Popularity(const uint8_t *body, size_t size, Endpoint from);
    Out SetWelcome(const uint8_t *body, size_t size, Endpoint from);
    struct Guard {
        bool castle = false;   // the castle's king and queen are kept from it, but for staff
        bool removal = false;  // members who cannot be removed are kept from it, but for the administrator
        bool self = false;     // the actor may be its own target
    };
    // The present target of a command, when the actor holds key_bit of its rights key and the rights
    // table grants action; nullptr otherwise.
    Member *TargetFor(const Member &actor, uint32_t target_id, unsigned key_bit, unsigned action,
                      Guard guard);
    // Gives the member its role and the key that goes with it, and tells everybody.
    void SetRole(Member &m, uint8_t role, Out &out);
    // Present members follow the owner id and the staff lists (a temporary manager stays one unless
    // promoted).
    void FollowRoles(Out &out);
    // Applies a new record: the seats follow the channel count, and members on dropped slots leave.
    void ApplyRecord(const room::RoomRecord &r, Out &out);

    // The mic (server/room/RoomMic.cpp).
    room::Body MicOrderBody() const;
    // Takes the member off whatever mic it is on; the order and seats are told by the caller's
    // MicChanged.
    // Returns whether it was in the public order.
    bool DropMic(Member &m, Out &out, bool tell_member = true);
    // Seats waiting members on free slots, then tells everybody the order.
    void MicChanged(Out &out);
    void SetMicState(Member &m, uint8_t state, Out &out);
    void Grant(const Member &m, uint8_t state, uint32_t channel, uint8_t slot, Out &out);
    void MicTick(Out &out);
    // What a re-entered member must learn again about the mic.
    void MicOnEntry(const Member &m, Out &out);
    // The member's publishing grant again, with a fresh key (nothing when it publishes nothing).
    void GrantAgain(const Member &m, Out &out);
    // Those watching the member's private mic get their grant again, with a fresh key.
    void ViewAgain(const Member &m, Out &out);
    int SeatOf(uint32_t user_id) const;
    bool InMicOrder(uint32_t user_id) const;
    uint32_t PrivateChannel(int index) const;
    uint32_t Masked(uint32_t key, uint32_t ticket) const { return key ^ ~ticket; }
    uint32_t RelayKey(RelayRole role, uint32_t channel) const;
    // The room's rights table: may actor do action (1..13) to target?
    bool MayDo(const Member &actor, const Member &target, unsigned action) const;
    // Takes the stored castle; when it changed, the members' castle bits follow and everybody is told.
    void PollCastle(Out &out);
    void SetCastleBits(room::UserRecord &u, bool guest) const;

    // The member behind a request: from its own address, naming its own user id (and entry id).
    Member *Sender(Endpoint from, uint32_t user_id, std::optional<uint32_t> entry_id = std::nullopt);
    Member *ByPeer(Endpoint from);
    uint8_t EnterResult(const room::EnterRequest &q, const RoomEntrant &who, bool staff, bool owner,
                        Endpoint from);
    // Removes a member and tells everybody (the member too when reason is not 0).
    void Remove(uint32_t user_id, uint8_t reason, Out &out);
    void ToAll(const room::Body &body, Out &out, uint32_t except = 0);
    void Save();
    void Log(const std::string &line) const;
    // the view keys masked for the member holding ticket
    room::ChannelTable Channels(uint32_t ticket) const;
    uint32_t RightsKeyOf(uint8_t user_type, uint8_t role) const;
    uint8_t RoleOf(uint32_t user_id) const;
    std::string FilterText(const std::string &text) const;

    const uint32_t room_id_;
    ServerCore &core_;
    const Clock &clock_;
    RandomSource &random_;
    RoomOptions options_;

    std::mutex mutex_;
    room::RoomRecord record_;
    std::string welcome_, rights_;
    std::vector<uint32_t> managers_, deputies_;
    std::map<uint32_t, Member> members_;    // by user id, in entry order of ids
    std::map<Endpoint, uint32_t> by_peer_;  // the member of each address
    room::GiftEvents gift_events_;          // the latest gift and the one before
    // Gifts whose count-up lines the members are still printing, one line a step: a member whose member
    // list arrives meanwhile joins the count where the others are.
    struct CountUp {
        room::GiftGiven given;
        int64_t at_ms = 0;
    };
    std::vector<CountUp> counting_;
    Castle castle_;  // as last read from the store
    int64_t last_tick_ms_ = 0, last_castle_poll_ms_ = 0;
    std::vector<uint32_t> mic_order_;                     // public mic, seated and waiting, in turn
    std::unordered_map<uint32_t, int64_t> extra_mic_ms_;  // mic time added before being seated
    std::vector<Seat> seats_;                             // one per public slot
    uint32_t live_ = 0;                                   // who broadcasts on the live channel
    std::function<void(const std::vector<Outgoing> &)> send_;
};

}  // namespace zv::server
