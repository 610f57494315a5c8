/*
 * Tests a room's administration: which member may kick, ban, gag, promote or move another to the
 * mic, and how kicks and bans persist. It also covers settings, trial accounts, staff lists,
 * locks, look-ups, popularity and welcome texts. The fixture seeds seven accounts, staff lists, a
 * castle king, an owner and a one-minute kick time. Each test then enters members with In, sends
 * commands through Do, and reads the datagrams left in out_ with To and Refused. Seen queries the
 * live room's member list, Stored reads the store, and room_.reset() followed by In shows what
 * survives a restart.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <tuple>

#include "RoomCoreFixture.h"
#include "protocol/room/RoomAdmin.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomMic.h"
#include "protocol/room/RoomRights.h"
#include "server/room/RoomSettings.h"

namespace zv::server {
namespace {

constexpr uint32_t kAdmin = 20009, kVip = 20001, kRich = 20002;
// Consecutive ids, so the constructor can create all seven by looping from kOwner to kStaff.
constexpr uint32_t kOwner = 20031, kDeputy = 20032, kManager = 20033, kPlain = 20034, kKing = 20035,
                   kPlain2 = 20036, kStaff = 20037;
constexpr uint32_t kLoopback = 0x0100007f;

// inet_addr gives the address in network byte order, the same form the endpoints here take.
uint32_t Addr(const char *dotted) { return inet_addr(dotted); }

// 20031 owns the room, 20032 is a deputy owner, 20033 a manager, 20034..20036 members of type 5 without
// a role (20035 the castle king), 20037 staff of type 29; 20009 is the administrator (type 1) and 20001
// a VIP member (type 3). Kicks keep a member out for a minute. The default rights table rules.
// A refusal answers its request with an empty acknowledgement and nothing else, so the sender's
// transport stops asking and nobody learns anything.
bool Refused(const std::vector<Outgoing> &out, uint8_t request) {
    // Any extra datagram, such as a broadcast or a reply, makes this false, as does an answer
    // whose body is not the empty acknowledgement for the request's answer type.
    return out.size() == 1 && out[0].answer && out[0].body == EncodeAck(msg::AnswerOf(request));
}

class RoomAdminTest : public RoomCoreTest {
protected:
    // Every seeded account gets the password pw-adm, as PasswordOf expects, and only kStaff gets
    // group 29. The deputy goes on the owner list and the manager on the manager list, which is
    // how they hold their roles on entry.
    RoomAdminTest() {
        for (uint32_t id = kOwner; id <= kStaff; ++id) {
            AccountFields f;
            f.password_md5 = Md5("pw-adm");
            f.group = id == kStaff ? 29 : 5;
            f.nickname = "adm" + std::to_string(id);
            store_->AddAccount(id, f);
        }
        store_->SetRoomStaff(kRoom, kDeputy, kOwnerList, true);
        store_->SetRoomStaff(kRoom, kManager, kManagerList, true);
        CastleFields castle;
        castle.king = kKing;
        store_->SetCastle(kRoom, castle, kStartMs);
        // KickMs of 60000 is the one-minute kick that the kick test measures to the millisecond.
        SetRecord([](RoomRecord &r) {
            r.OwnerId = kOwner;
            r.KickMs = 60000;
        });
    }

    static std::string PasswordOf(uint32_t id) {
        // Must match the accounts: kAdmin, kVip and kRich have their own passwords, and everyone
        // else has the pw-adm set above.
        return id == kAdmin ? "pw-staff" : id == kVip ? "pw-one" : id == kRich ? "pw-two" : "pw-adm";
    }
    // Gives each account its own port, id + 20000, so kOwner enters from port 40031.
    static Endpoint At(uint32_t id, uint32_t addr = kLoopback) { return {addr, uint16_t(id + 20000)}; }

    // Logs in and enters from its own port; the result of the entry.
    uint8_t TryIn(uint32_t id, Endpoint at) {
        // Unlike In, does not expect success: it returns the entry result, so tests can check
        // refusals such as kEnterKicked.
        ChatLogin(id, PasswordOf(id), at);
        return Enter(id, PasswordOf(id), at).Result;
    }
    // Asserts a successful entry and returns the identity that commands must carry: user id, entry
    // id, ticket, and the endpoint they must come from.
    Who In(uint32_t id, uint32_t addr = kLoopback) {
        const Endpoint at = At(id, addr);
        ChatLogin(id, PasswordOf(id), at);
        const EnterReply r = Enter(id, PasswordOf(id), at);
        EXPECT_EQ(r.Result, kEntered) << id;
        return {r.UserId, r.EntryId, r.ServerTicket, at};
    }

    // Replaces out_ with only this send's datagrams, so To and Refused see nothing from earlier
    // commands.
    void Do(const Body &body, const Who &w) { out_ = Send(body, w.peer); }
    // value is the action's argument. With kRemoveFromRoom, 0 kicks, 1 forbids entry, 2 bans the
    // address, 3 the adapter and 4 the disk, as the tests below use them.
    static Body ManageBody(const Who &actor, uint8_t action, uint32_t target, uint32_t value = 0) {
        room::Manage m;
        m.Action = action;
        m.UserId = actor.id;
        m.EntryId = actor.entry;
        m.TargetId = target;
        m.Value = value;
        return Encode(m);
    }
    static Body GagBody(const Who &actor, uint32_t target, bool gag, uint8_t other_bits = 0) {
        room::SetUserFlags f;
        f.UserId = actor.id;
        f.EntryId = actor.entry;
        f.TargetId = target;
        // Every flag byte is first set to other_bits, and only kFlagNoChat is then set or cleared.
        // The gag test sends 0xFF to show the server keeps the gag bit alone.
        f.Flags.fill(other_bits);
        SetBit(f.Flags, kFlagNoChat, gag);
        return Encode(f);
    }
    // Returns a default T carrying only the sender's user id and entry id.
    template <class T>
    T Identified(const Who &w) {
        T t;
        t.UserId = w.id;
        t.EntryId = w.entry;
        return t;
    }

    // The last datagram of type T sent to w in out_.
    template <class T>
    std::optional<T> To(const Who &w) {
        // Scans all of out_ and keeps the last match for w, so earlier datagrams of the same type
        // to w are passed over; returns nullopt when there is none.
        std::optional<T> found;
        for (auto &d : out_)
            if (d.to == w.peer && d.type() == T::kType) found = Decode<T>(d.body);
        return found;
    }
    // The member as the member list shows it to w.
    std::optional<UserRecord> Seen(uint32_t id, const Who &w) {
        // Sends a fresh member-list request from w's endpoint without touching out_, and searches
        // every batch. nullopt means w's list no longer shows the member.
        for (auto &d : Send(Encode(MemberListRequest{}), w.peer)) {
            const auto batch = Decode<MemberBatch>(d.body);
            for (auto &u : batch->Users)
                if (u.UserId == id) return u;
        }
        return std::nullopt;
    }
    // Reads the record back from the store rather than the live room, so it shows what a restart
    // would see.
    RoomRecord Stored() { return LoadRoomSettings(*store_, kRoom).record; }
    // Serialises every field, so two records can be compared whole rather than field by field.
    static std::string Bytes(const RoomRecord &r) {
        WireWriter w;
        wire::Out out(w);
        Fields(out, r);
        return std::string(w.bytes().begin(), w.bytes().end());
    }
    // Sets the adapter and disk identifiers that the following logins report; the ban test changes
    // them between entries.
    void Machine(const char *mac, const char *disk) {
        mac_ = mac;
        disk_ = disk;
    }

    std::vector<Outgoing> out_;
};

// Maps to the requests in the switch below; the four removals differ only in ManageBody's value.
enum Command { kKick, kForbidEntry, kBanAddress, kBanAdapter, kGag, kTempManager, kSpeakerBan, kOntoMic };

// Each case starts from an empty live room, with stored kick and speaker bans cleared, since those
// outlast the reset. A command counts as allowed only if the target's flags, role or mic state
// changed, or it left the watcher's list, and the watching administrator got a Managed notice. A
// refused manage or gag command sends nothing at all, not even the empty acknowledgement that
// Refused looks for.
TEST_F(RoomAdminTest, TheActorsRightsKeyAndTheRightsTableDecideTogether) {
    struct Case {
        uint32_t actor, target;
        Command command;
        bool allowed;
    };
    const Case cases[] = {
        {kOwner, kPlain, kKick, true},
        {kDeputy, kPlain, kKick, true},
        {kOwner, kDeputy, kKick, true},
        {kDeputy, kOwner, kKick, false},   // the table gives deputies nothing over the owner
        {kManager, kPlain, kKick, false},  // the key's kick bit, but no table row for type 5
        {kVip, kPlain, kKick, false},      // type 3 reads the owners' row, but holds no kick bit
        {kPlain, kPlain2, kKick, false},
        {kAdmin, kOwner, kKick, true},
        {kOwner, kAdmin, kKick, false},  // cannot be removed, and no row
        {kOwner, kStaff, kKick, false},
        {kOwner, kKing, kKick, false},  // the castle shields its king
        {kAdmin, kKing, kKick, true},
        {kOwner, kOwner, kKick, false},
        {kOwner, kPlain, kForbidEntry, true},
        {kDeputy, kPlain, kBanAddress, true},
        {kManager, kPlain, kBanAddress, false},
        {kOwner, kPlain, kBanAdapter, true},
        {kDeputy, kPlain, kBanAdapter, false},  // deputies' masks lack the hardware action
        {kOwner, kPlain, kGag, true},
        {kManager, kPlain, kGag, false},
        {kVip, kPlain, kGag, false},
        {kOwner, kKing, kGag, false},
        {kAdmin, kKing, kGag, true},
        {kOwner, kOwner, kGag, false},
        {kOwner, kPlain, kTempManager, true},
        {kDeputy, kPlain, kTempManager, true},
        {kPlain, kPlain2, kTempManager, false},
        {kOwner, kPlain, kSpeakerBan, true},
        {kManager, kPlain, kSpeakerBan, false},
        {kOwner, kPlain, kOntoMic, true},
        {kVip, kPlain, kOntoMic, false},
        {kOwner, kKing, kOntoMic, false},
        {kAdmin, kKing, kOntoMic, true},
    };
    // An adapter identifier is set, so that a ban by adapter has something to ban; the end of the
    // ban test shows the case without one.
    mac_ = "00AABBCCDDEE";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.actor) + " on " + std::to_string(c.target) + ", command " +
                     std::to_string(c.command));
        // room_.reset() drops the live room, so a previous case's kick, roles or gag cannot carry
        // over.
        room_.reset();
        store_->ClearRoomBans(kRoom, kBanKick, kBanSpeaker);
        clock_.Advance(5000);  // logins from one address are rationed
        const Who watcher = In(kAdmin);
        // When the administrator acts, it reuses the watcher's entry rather than logging in twice.
        // The target enters unless it is the actor or the administrator, who is already in.
        const Who actor = c.actor == kAdmin ? watcher : In(c.actor);
        if (c.target != c.actor && c.target != kAdmin) In(c.target);
        const auto before = Seen(c.target, watcher);
        ASSERT_TRUE(before);
        switch (c.command) {
            case kKick: Do(ManageBody(actor, kRemoveFromRoom, c.target, 0), actor); break;
            case kForbidEntry: Do(ManageBody(actor, kRemoveFromRoom, c.target, 1), actor); break;
            case kBanAddress: Do(ManageBody(actor, kRemoveFromRoom, c.target, 2), actor); break;
            case kBanAdapter: Do(ManageBody(actor, kRemoveFromRoom, c.target, 3), actor); break;
            case kGag: Do(GagBody(actor, c.target, true), actor); break;
            case kTempManager: Do(ManageBody(actor, kMakeTempManager, c.target), actor); break;
            case kSpeakerBan: Do(ManageBody(actor, kForbidSpeaker, c.target), actor); break;
            case kOntoMic: Do(ManageBody(actor, kAddToMicOrder, c.target), actor); break;
        }
        const auto after = Seen(c.target, watcher);
        // A removal shows as the target missing from the list; every other allowed command shows
        // in the flags, the role or the mic state.
        const bool changed = !after || after->State.Flags != before->State.Flags ||
                             after->State.RoomRole != before->State.RoomRole ||
                             after->State.MicState != before->State.MicState;
        EXPECT_EQ(changed, c.allowed);
        EXPECT_EQ(To<Managed>(watcher).has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_TRUE(out_.empty());
        }
    }
}

// For each user type from 0 to 30, that member's share of the table must survive one RightsReply
// round trip unchanged. It must also decide every role, target type and action from 1 to 13
// exactly as the whole table does: 31 × 4 × 31 × 13 = 49,972 comparisons. Spot checks for staff
// types and for a registered manager of type 6 follow.
TEST(DefaultRightsTable, EachMembersShareFitsOneDatagramAndLetsStaffAndRegisteredManagersWork) {
    const std::string table = DefaultRightsTable();
    auto user = [](uint8_t type, uint8_t role) {
        UserRecord u;
        u.UserType = type;
        u.State.RoomRole = role;
        return u;
    };
    for (uint8_t type = 0; type <= 30; ++type) {
        // a member's window decides as the server does on the share it gets, whatever its role becomes
        const std::string share = RightsTableFor(table, type);
        // A share that was cut short would decode to a different text, so equality shows the whole
        // share travels.
        ASSERT_EQ(Decode<RightsReply>(Encode(RightsReply{share}))->Text, share)
            << "cut short for " << int(type);
        const auto own = *ParseRightsTable(share);
        for (uint8_t role : {kRoleNone, kRoleOwner, kRoleDeputy, kRoleManager})
            for (uint8_t target = 0; target <= 30; ++target)
                for (unsigned action = 1; action <= 13; ++action)
                    ASSERT_EQ(MayAct(own, user(type, role), user(target, kRoleNone), action),
                              MayAct(table, user(type, role), user(target, kRoleNone), action))
                        << int(type) << " as " << int(role) << " over " << int(target) << ", action "
                        << action;
    }
    for (uint8_t staff : {1, 2, 29})
        EXPECT_TRUE(MayAct(table, user(staff, kRoleNone), user(6, kRoleNone), 1)) << int(staff);
    const UserRecord manager = user(6, kRoleManager);
    EXPECT_TRUE(MayAct(table, manager, user(6, kRoleNone), 1));
    EXPECT_TRUE(MayAct(table, manager, user(5, kRoleNone), 5));
    EXPECT_FALSE(MayAct(table, manager, user(6, kRoleOwner), 1));
    EXPECT_FALSE(MayAct(table, manager, user(6, kRoleDeputy), 5));
    EXPECT_FALSE(MayAct(table, manager, user(3, kRoleNone), 1)) << "type 3 shares the owner's class";
    EXPECT_FALSE(MayAct(table, manager, user(29, kRoleNone), 1));
    EXPECT_FALSE(MayAct(table, manager, user(6, kRoleNone), 2)) << "no address bans for managers";
}

// A kick tells the kicked member through Managed and the others through UserLeft. Its length is
// the room's KickMs: refused at 59,999 ms, let in at 60,000. A forbidden entry survives a reset
// and more than a minute. A plain member's ClearKicked and the owner's ClearBanned leave it in
// place, while the manager's ClearKicked lifts it.
TEST_F(RoomAdminTest, AKickKeepsOutForTheRoomsTimeAndAForbiddenEntryUntilTheListIsCleared) {
    const Who owner = In(kOwner), b = In(kPlain), c = In(kPlain2);
    Do(ManageBody(owner, kRemoveFromRoom, b.id, 0), owner);
    const auto told = To<Managed>(b);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->Action, kRemoveFromRoom);
    EXPECT_EQ(told->ActorId, owner.id);
    EXPECT_FALSE(To<UserLeft>(b));  // the notice is its close text
    EXPECT_EQ(To<UserLeft>(c)->UserId, b.id);

    clock_.Advance(59999);
    EXPECT_EQ(TryIn(kPlain, b.peer), kEnterKicked);
    clock_.Advance(1);
    const Who b2 = In(kPlain);

    Do(ManageBody(owner, kRemoveFromRoom, b.id, 1), owner);
    ASSERT_TRUE(To<Managed>(b2));
    room_.reset();  // a restart forgets nothing
    const Who owner2 = In(kOwner), manager2 = In(kManager), c2 = In(kPlain2);
    // Another 60000 ms has passed since the forbidding, well beyond KickMs, and the member is
    // still refused.
    clock_.Advance(60000);
    EXPECT_EQ(TryIn(kPlain, b.peer), kEnterKicked);

    // clearing needs bit 27 with bit 10; clearing the bans leaves the kicks
    Do(Encode(Identified<ClearKicked>(c2)), c2);
    Do(Encode(Identified<ClearBanned>(owner2)), owner2);
    EXPECT_EQ(TryIn(kPlain, b.peer), kEnterKicked);
    Do(Encode(Identified<ClearKicked>(manager2)), manager2);
    EXPECT_EQ(TryIn(kPlain, b.peer), kEntered);
}

TEST_F(RoomAdminTest, BansByAddressAdapterAndDiskOutlastReentryAndRestart) {
    struct Case {
        uint32_t kind;
        Endpoint again;  // still refused from here, though the other identifiers changed
        const char *mac, *disk;
    };
    const Endpoint banned_addr{Addr("127.0.0.2"), 45000}, elsewhere{Addr("127.0.0.9"), 45001};
    const Case cases[] = {
        {2, banned_addr, "0A0000000001", "OTHER"},
        {3, elsewhere, "0A0B0C0D0E0F", "OTHER"},
        {4, elsewhere, "0A0000000001", "DISK-B"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        room_.reset();
        // The owner's identifiers are kept apart from b's, so the ban never catches the owner.
        Machine("0A0000000009", "OWNER");
        Who owner = In(kOwner);
        Machine("0A0B0C0D0E0F", "DISK-B");
        const Who b = In(kPlain, Addr("127.0.0.2"));
        Do(ManageBody(owner, kRemoveFromRoom, b.id, c.kind), owner);
        ASSERT_TRUE(To<Managed>(owner));
        Machine(c.mac, c.disk);
        EXPECT_EQ(TryIn(kPlain, c.again), kEnterBlackListed);
        room_.reset();
        Machine("0A0000000009", "OWNER");
        owner = In(kOwner);
        Machine(c.mac, c.disk);
        EXPECT_EQ(TryIn(kPlain, c.again), kEnterBlackListed);
        // the ban is on the identifier, not on the account
        Machine("0A0000000002", "NEW");
        EXPECT_EQ(TryIn(kPlain, {Addr("127.0.0.3"), 45002}), kEntered);
        Machine(c.mac, c.disk);
        Do(Encode(Identified<ClearBanned>(owner)), owner);
        EXPECT_EQ(TryIn(kPlain, c.again), kEntered);
    }

    // an adapter the member never told is no ban
    room_.reset();
    mac_.clear();
    const Who owner = In(kOwner), b = In(kPlain);
    // Without an adapter to ban, the request is refused silently, sending nothing, just like a
    // manage command without the right.
    Do(ManageBody(owner, kRemoveFromRoom, b.id, 3), owner);
    EXPECT_TRUE(out_.empty());
    EXPECT_TRUE(Seen(b.id, owner));
}

// Each case sends a kick and a gag, and both must change and send nothing. The cases are a user id
// not matching the entry, a wrong entry id, a valid identity from another member's or a stranger's
// endpoint, an absent target, a sender without the right, a deputy against the owner, and the
// owner against itself. The genuine kick at the end shows the same request works when nothing is
// wrong.
TEST_F(RoomAdminTest, ForgedOrMisdirectedCommandsChangeNothing) {
    const Who owner = In(kOwner), deputy = In(kDeputy), b = In(kPlain), c = In(kPlain2);
    struct Case {
        const char *what;
        Who as;
        uint32_t target;
        Endpoint from;
    };
    const Case cases[] = {
        {"another member's id", {deputy.id, owner.entry, 0, owner.peer}, b.id, owner.peer},
        {"a wrong entry id", {owner.id, owner.entry + 1, 0, owner.peer}, b.id, owner.peer},
        {"another address", owner, b.id, deputy.peer},
        {"a stranger's address", owner, b.id, {kLoopback, 49999}},
        {"an absent target", owner, kKing, owner.peer},
        {"no right", c, b.id, c.peer},
        {"a higher class", deputy, owner.id, deputy.peer},
        {"itself", owner, owner.id, owner.peer},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        out_ = Send(ManageBody(k.as, kRemoveFromRoom, k.target), k.from);
        EXPECT_TRUE(out_.empty());
        out_ = Send(GagBody(k.as, k.target, true), k.from);
        EXPECT_TRUE(out_.empty());
        // kKing never entered, so in that case b is checked instead.
        EXPECT_TRUE(Seen(k.target == kKing ? b.id : k.target, owner));
        EXPECT_FALSE(TestBit(Seen(b.id, owner)->State.Flags, kFlagNoChat));
    }
    Do(ManageBody(owner, kRemoveFromRoom, b.id), owner);
    EXPECT_FALSE(Seen(b.id, owner));
}

// The owner's edit mixes basic and advanced fields. The staff member then sends invalid records,
// each answered with the acknowledgement first and then the room as it stands, with ChangedBy 0,
// leaving the store unchanged. A plain member is refused, and reducing the video channels takes
// speakers off the mic.
TEST_F(RoomAdminTest, SettingsAreCheckedWholeAndTheAdvancedFieldsNeedTheirRight) {
    const Who owner = In(kOwner), staff = In(kStaff), b = In(kPlain), c = In(kPlain2);
    auto settings = [&](const Who &w, const std::function<void(RoomRecord &)> &edit) {
        room::RoomSettings s = Identified<room::RoomSettings>(w);
        // Starts from the live room's record, so each edit is the only difference sent.
        s.Room = Room().Record();
        edit(s.Room);
        Do(Encode(s), w);
    };
    const RoomRecord old = Stored();

    // the owner has the basic right only: the advanced fields keep their values
    settings(owner, [](RoomRecord &r) {
        r.Name = "新名字";
        r.GiftIntervalMs = 3000;
        SetBit(r.Options, kOptNoDice);
        r.MaxUsers = 7;
        r.OwnerId = kPlain;
        r.VideoFrameRate = 15;
        SetBit(r.Options, kOptVipRoom);
    });
    const auto changed = To<RoomChanged>(c);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->ChangedBy, owner.id);
    EXPECT_EQ(changed->Room.Name, "新名字");
    RoomRecord now = Stored();
    // The new name reaches the store's room entry as well as the settings record.
    EXPECT_EQ(store_->FindRoom(kRoom)->name, "新名字");
    EXPECT_EQ(now.GiftIntervalMs, 3000u);
    EXPECT_TRUE(now.Option(kOptNoDice));
    EXPECT_EQ(now.MaxUsers, old.MaxUsers);
    EXPECT_EQ(now.OwnerId, kOwner);
    EXPECT_EQ(now.VideoFrameRate, old.VideoFrameRate);
    EXPECT_FALSE(now.Option(kOptVipRoom));

    struct Case {
        const char *what;
        std::function<void(RoomRecord &)> edit;
    };
    const Case invalid[] = {
        {"empty name", [](RoomRecord &r) { r.Name.clear(); }},
        {"bar in the name", [](RoomRecord &r) { r.Name = "a|b"; }},
        {"markup in the description", [](RoomRecord &r) { r.Description = "<b>"; }},
        {"line break in the description", [](RoomRecord &r) { r.Description = "a\nb"; }},
        {"frame rate 0", [](RoomRecord &r) { r.VideoFrameRate = 0; }},
        {"frame rate 16", [](RoomRecord &r) { r.VideoFrameRate = 16; }},
        {"video size 5", [](RoomRecord &r) { r.VideoSize = 5; }},
        {"bit rate 5", [](RoomRecord &r) { r.VideoBitRate = 5; }},
        {"no channel", [](RoomRecord &r) { r.VideoChannels = 0; }},
        {"owner share 101", [](RoomRecord &r) { r.OwnerShare = 101; }},
        {"an interval over a day", [](RoomRecord &r) { r.ChatIntervalMs = 24 * 3600 * 1000 + 1; }},
        {"an owner without account", [](RoomRecord &r) { r.OwnerId = 999; }},
    };
    // Each invalid record comes from the staff member, who later sets MaxUsers and VideoChannels
    // successfully, so these refusals come from the values rather than from a missing right.
    for (const auto &k : invalid) {
        SCOPED_TRACE(k.what);
        settings(staff, k.edit);
        const auto back = To<RoomChanged>(staff);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->ChangedBy, 0u);
        // The name from the owner's earlier edit shows that the reply carries the room as stored,
        // not the rejected record.
        EXPECT_EQ(back->Room.Name, "新名字");
        ASSERT_EQ(out_.size(), 2u) << "the room as it is, and the acknowledgement";
        EXPECT_EQ(out_[0].body, EncodeAck(msg::AnswerOf(msg::kRoomSettings)));
        EXPECT_TRUE(out_[0].answer);
        // Byte-for-byte comparison of every field: a rejected record changes nothing, not even its
        // valid fields.
        EXPECT_EQ(Bytes(Stored()), Bytes(now));
    }
    settings(b, [](RoomRecord &r) { r.Name = "mine"; });
    EXPECT_TRUE(Refused(out_, msg::kRoomSettings));

    // fewer channels take the dropped slots' speakers off the mic
    Do(Encode(MicRequest{b.id, b.entry, kMicPublic}), b);
    Do(Encode(MicRequest{c.id, c.entry, kMicPublic}), c);
    // c asked second and was given slot 1. Cutting to one channel sends c a grant of kMicNone and
    // sends b no PublishGrant at all.
    ASSERT_EQ(To<PublishGrant>(c)->Slot, 1);
    settings(staff, [](RoomRecord &r) {
        r.VideoChannels = 1;
        r.MaxUsers = 7;
    });
    EXPECT_EQ(To<RoomChanged>(b)->ChangedBy, staff.id);
    EXPECT_EQ(To<PublishGrant>(c)->Granted, kMicNone);
    EXPECT_FALSE(To<PublishGrant>(b));
    EXPECT_EQ(Stored().MaxUsers, 7);
    EXPECT_EQ(Stored().VideoChannels, 1);
}

// A trial account logs in as one and is kept out of the room's administration whatever its rights;
// once a full account it may act again.
TEST_F(RoomAdminTest, ATrialAccountIsKeptOutOfTheAdministration) {
    // A trial lasting seven days from kStartMs, so the login answer reports the account as a
    // trial.
    AccountFields trial;
    trial.trial_until_ms = kStartMs + 7 * 86'400'000LL;
    store_->UpdateAccount(kOwner, trial);
    hall::LoginRequest login;
    login.UserId = kOwner;
    login.Account = std::to_string(kOwner);
    login.PasswordHash = Md5("pw-adm");
    const Body body = hall::Encode(login);
    const auto answer = core_.Handle(kChat, body[0], body.data(), body.size(), At(kOwner));
    ASSERT_EQ(answer.size(), 1u);
    const auto a = hall::DecodeLoginAnswer(answer[0].body.data(), answer[0].body.size());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Trial, 1);
    // The expiry is kStartMs converted to days (divided by 86,400,000), plus 25569, plus the seven
    // days of the trial.
    EXPECT_DOUBLE_EQ(a->TrialExpiry, double(kStartMs) / 86'400'000.0 + 25569.0 + 7);

    // While on trial, the owner's gag gives b no Managed notice, the kick leaves b in the room,
    // and a popularity request is refused. The first test shows an owner's rights allow the gag
    // and the kick.
    const Who owner = In(kOwner), b = In(kPlain);
    Do(GagBody(owner, b.id, true), owner);
    EXPECT_FALSE(To<Managed>(b));
    Do(ManageBody(owner, kRemoveFromRoom, b.id), owner);
    EXPECT_TRUE(Seen(b.id, owner)) << "a trial owner removed a member";
    Do(Encode(PopularityRequest{owner.id, owner.entry}), owner);
    EXPECT_TRUE(Refused(out_, msg::kPopularity));

    // A zero trial_until_ms ends the trial; after entering again, the same gag succeeds with
    // Managed action 10.
    trial.trial_until_ms = 0;
    store_->UpdateAccount(kOwner, trial);
    const Who full = In(kOwner);
    Do(GagBody(full, b.id, true), full);
    EXPECT_EQ(To<Managed>(b)->Action, 10);
}

// The gag is held by the server: the member cannot lift it, and it returns on re-entry along with
// a speaker ban. The owner's lift, Managed action 11, lets the member chat again, and a second
// lift sends nothing.
TEST_F(RoomAdminTest, AGagIsTheServersToKeepAndOutlastsReentry) {
    const Who owner = In(kOwner), b = In(kPlain);
    auto say = [&](const Who &w) {
        clock_.Advance(5000);
        return Say(Line(w, "hi"), w.peer).result;
    };
    Do(GagBody(owner, b.id, true, 0xFF), owner);  // of the flags only the gag is taken
    EXPECT_EQ(To<Managed>(b)->Action, 10);
    const auto state = To<UserState>(owner);
    ASSERT_TRUE(state);
    // The notice to the owner carries the gag bit alone, although every other flag bit was set in
    // the request.
    std::array<uint8_t, 10> gagged{};
    SetBit(gagged, kFlagNoChat);
    EXPECT_EQ(state->State.Flags, gagged);
    EXPECT_EQ(say(b), kChatSenderBanned);

    Do(GagBody(b, b.id, false), b);
    EXPECT_TRUE(out_.empty());
    Do(ManageBody(owner, kForbidSpeaker, b.id), owner);
    EXPECT_EQ(To<Managed>(b)->Action, kForbidSpeaker);

    // Enters again from b's endpoint without a new chat login; the reply already shows both flags
    // set.
    const EnterReply again = Enter(kPlain, "pw-adm", b.peer);
    EXPECT_TRUE(TestBit(again.User.State.Flags, kFlagNoChat));
    EXPECT_TRUE(TestBit(again.User.State.Flags, kFlagNoSpeaker));
    const Who b2{b.id, again.EntryId, again.ServerTicket, b.peer};
    EXPECT_EQ(say(b2), kChatSenderBanned);

    Do(GagBody(owner, b.id, false), owner);
    EXPECT_EQ(To<Managed>(b2)->Action, 11);
    EXPECT_EQ(say(b2), kChatSent);
    Do(GagBody(owner, b.id, false), owner);  // nothing to lift
    EXPECT_TRUE(out_.empty());
}

// List 1 is the manager list and list 2 the deputy list, as the store and the roles after the
// restart show. role_told finds a UserState sent to the owner carrying kReplaceRightsMarker, and
// returns -1 if none was sent. Changes to a list take effect at once for members present.
TEST_F(RoomAdminTest, StaffListsArePersistedAndPresentMembersTakeTheirRoles) {
    const Who owner = In(kOwner), deputy = In(kDeputy), manager = In(kManager), b = In(kPlain);
    auto list = [&](uint8_t type, const Who &w, uint8_t which, uint32_t target) {
        ListChange q;
        q.List = which;
        q.UserId = w.id;
        q.EntryId = w.entry;
        q.TargetId = target;
        Body body = type == msg::kAddToList ? Encode(AddToList{q}) : Encode(RemoveFromList{q});
        Do(body, w);
    };
    auto role_told = [&](uint32_t id) -> int {
        for (auto &d : out_)
            if (d.to == owner.peer && d.type() == msg::kUserState) {
                const auto s = Decode<UserState>(d.body);
                if (s->UserId == id && s->State.Marker == kReplaceRightsMarker) return s->State.RoomRole;
            }
        return -1;
    };

    list(msg::kAddToList, owner, 1, b.id);
    ASSERT_TRUE(To<ListAdded>(owner));
    EXPECT_EQ(To<ListAdded>(owner)->UserId, b.id);
    EXPECT_EQ(role_told(b.id), kRoleManager);
    EXPECT_TRUE(TestRight(Seen(b.id, owner)->RightsKey, kRightGroup2));
    // Entries keep the order they were added in: the constructor's manager first, then b.
    EXPECT_EQ(store_->RoomStaff(kRoom, kManagerList), (std::vector<uint32_t>{kManager, kPlain}));

    Do(Encode(ListRequest{1, owner.id, owner.entry}), owner);
    const auto reply = To<ListReply>(owner);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->Entries.size(), 2u);
    EXPECT_EQ(reply->Entries[1].UserId, kPlain);
    EXPECT_EQ(reply->Entries[1].NickName, "adm20034");

    // refused: the deputy list is the owner's; no account; itself; a list already holding the id
    for (auto [w, which, target] : {std::tuple{deputy, 2, kPlain2},
                                    {owner, 1, 999u},
                                    {owner, 1, kGuestBase},
                                    {owner, 1, owner.id},
                                    {owner, 1, b.id}}) {
        list(msg::kAddToList, w, uint8_t(which), target);
        EXPECT_TRUE(Refused(out_, msg::kAddToList)) << target;
    }
    // a member without the right is refused the lists too, with an answer
    const Who rich = In(kRich);
    list(msg::kRemoveFromList, rich, 1, kPlain);
    EXPECT_TRUE(Refused(out_, msg::kRemoveFromList));
    Do(Encode(ListRequest{1, rich.id, rich.entry}), rich);
    EXPECT_TRUE(Refused(out_, msg::kListRequest));
    list(msg::kAddToList, owner, 2, kPlain2);
    EXPECT_EQ(To<ListAdded>(owner)->List, 2);

    list(msg::kRemoveFromList, owner, 1, b.id);
    EXPECT_EQ(To<ListRemoved>(owner)->UserId, b.id);
    EXPECT_EQ(role_told(b.id), kRoleNone);

    // a temporary manager lasts while present and yields to the list
    Do(ManageBody(owner, kMakeTempManager, b.id), owner);
    EXPECT_EQ(role_told(b.id), kRoleTempManager);
    list(msg::kAddToList, deputy, 1, b.id);
    EXPECT_EQ(role_told(b.id), kRoleManager);
    // Target 0 empties the whole of list 1, so both b and the registered manager lose the role and
    // the stored list ends up empty.
    list(msg::kRemoveFromList, deputy, 1, 0);
    const auto emptied = To<ListRemoved>(deputy);
    ASSERT_TRUE(emptied);
    EXPECT_EQ(emptied->UserId, 0u);
    EXPECT_EQ(role_told(b.id), kRoleNone);
    EXPECT_EQ(role_told(manager.id), kRoleNone);
    EXPECT_TRUE(store_->RoomStaff(kRoom, kManagerList).empty());

    // After a reset, kPlain2, added to list 2 above, enters with the deputy role taken from the
    // stored list.
    room_.reset();
    const Who owner2 = In(kOwner);
    In(kPlain2);
    EXPECT_EQ(Seen(kPlain2, owner2)->State.RoomRole, kRoleDeputy);
}

TEST_F(RoomAdminTest, LockLookUpsPopularityAndWelcomeTexts) {
    mac_ = "00AABBCCDDEE";
    disk_ = "DISK-1";
    const Who admin = In(kAdmin), owner = In(kOwner), deputy = In(kDeputy), manager = In(kManager),
              b = In(kPlain, Addr("192.168.1.77")), rich = In(kRich);

    Do(Encode(LockRoom{manager.id, manager.entry, 1}), manager);
    EXPECT_EQ(To<LockReply>(manager)->Locked, 1);
    EXPECT_EQ(To<RoomChanged>(b)->ChangedBy, manager.id);
    EXPECT_TRUE(Stored().Option(kOptRoomLocked));
    EXPECT_EQ(TryIn(kPlain2, At(kPlain2)), kEnterRoomLocked);
    Do(Encode(LockRoom{b.id, b.entry, 0}), b);
    EXPECT_TRUE(Refused(out_, msg::kLockRoom));
    Do(Encode(LockRoom{manager.id, manager.entry, 0}), manager);
    EXPECT_EQ(To<LockReply>(manager)->Locked, 0);

    auto look = [&](uint8_t type, const Who &w, uint32_t target) {
        room::LookUp q;
        q.UserId = w.id;
        q.EntryId = w.entry;
        q.TargetId = target;
        Do(type == msg::kViewAddress ? Encode(ViewAddress{q}) : Encode(ViewHardware{q}), w);
    };
    look(msg::kViewAddress, owner, b.id);
    EXPECT_EQ(To<AddressReply>(owner)->Addr, Addr("192.168.1.0"));
    EXPECT_EQ(To<AddressReply>(owner)->Location, "局域网");
    look(msg::kViewAddress, admin, b.id);
    EXPECT_EQ(To<AddressReply>(admin)->Addr, Addr("192.168.1.77"));
    look(msg::kViewAddress, admin, owner.id);
    EXPECT_EQ(To<AddressReply>(admin)->Location, "本机");
    look(msg::kViewAddress, manager, b.id);
    EXPECT_TRUE(Refused(out_, msg::kViewAddress));

    look(msg::kViewHardware, owner, b.id);
    EXPECT_EQ(To<HardwareReply>(owner)->Adapter, "00AABBCCDDEE");
    EXPECT_EQ(To<HardwareReply>(owner)->DiskSerial, "DISK-1");
    look(msg::kViewHardware, deputy, b.id);
    EXPECT_TRUE(Refused(out_, msg::kViewHardware));

    // The owner reads kRich's coins and points, while b, lacking the right, is refused.
    Do(Encode(room::ViewCoins{owner.id, owner.entry, rich.id, 0}), owner);
    EXPECT_EQ(To<CoinsReply>(owner)->Coins, 10);
    EXPECT_EQ(To<CoinsReply>(owner)->Points, 2);
    Do(Encode(room::ViewCoins{b.id, b.entry, rich.id, 0}), b);
    EXPECT_TRUE(Refused(out_, msg::kViewCoins));

    Do(Encode(PopularityRequest{b.id, b.entry}), b);
    EXPECT_TRUE(Refused(out_, msg::kPopularity));

    // every entry counts, kept across a restart
    Do(Encode(PopularityRequest{owner.id, owner.entry}), owner);
    const uint32_t before = To<PopularityReply>(owner)->Popularity;
    // Six entries so far, one each for admin, owner, deputy, manager, b and rich; kPlain2's entry
    // refused while the room was locked is not among them. The owner's re-entry after the reset
    // makes seven.
    EXPECT_EQ(before, 6u);
    room_.reset();
    const Who owner2 = In(kOwner);
    Do(Encode(PopularityRequest{owner2.id, owner2.entry}), owner2);
    EXPECT_EQ(To<PopularityReply>(owner2)->Popularity, before + 1);

    auto welcome = [&](const Who &w, const std::string &text) {
        Do(Encode(SetWelcomeTexts{w.id, w.entry, text}), w);
        return To<WelcomeSetReply>(w)->Success;
    };
    EXPECT_EQ(welcome(owner2, "一+二+三+四"), 1);
    // Five '+'-separated parts is one too many. A plain member cannot set the texts, yet any
    // member may read them back.
    EXPECT_EQ(welcome(owner2, "1+2+3+4+5"), 0);
    const Who b2 = In(kPlain2);
    EXPECT_EQ(welcome(b2, "mine"), 0);
    const auto texts = Send(Encode(WelcomeRequest{}), b2.peer);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(Decode<WelcomeReply>(texts[0].body)->Text, "一+二+三+四");
}

}  // namespace
}  // namespace zv::server
