/*
 * Manages the room's media windows: a TRecvForm for each public channel slot in the dock, floating
 * TRecvForm windows for private mics that were granted, and one TSendForm for the user's own
 * publishing. Build creates or reuses the slot windows from the session's channels. ApplyChannels
 * and ApplyMicOrder touch only windows Build already made, so Build must run first.
 * PrivateMicAnswered opens floating windows and CloseFloating hides them; hidden windows stay in
 * floating_ and are reused. Publish and StopPublishing drive send_, and publishing_ records the
 * state that was last started so that a repeated grant only renews the key.
 */
#include "client/room/ui/MicSlots.h"

#include <QThread>
#include <algorithm>

#include "client/room/ChatHtml.h"
#include "protocol/room/RoomRights.h"

namespace zv {

TMicSlots::TMicSlots(MessageQueue &queue, TRoomSession &session, TRoomChat &chat, QWidget *dock,
                     QWidget *centre, ZvWindow *room)
    : queue_(queue), session_(session), chat_(chat), dock_(dock), centre_(centre), room_(room) {}

// The slot windows are cleared but not deleted because they were created with the dock as parent.
// The floating ones were created without a parent, so they are deleted here. send_ goes with the
// unique_ptr after this body.
TMicSlots::~TMicSlots() {
    if (send_) send_->StopSend();
    for (TRecvForm *w : slots_) w->SetRecvUser(0, 0, 0, 0, "");
    for (TRecvForm *w : floating_) delete w;
}

// Slot windows always get WindowKind 1, whereas PrivateMicAnswered uses the member's mic state.
// The channel key arrives masked and is unmasked before use.
TReceiveBlock TMicSlots::BlockOf(const TChannel &channel, int slot) {
    TReceiveBlock b;
    b.WindowKind = 1;
    b.RelayAddr1 = channel.Entry.Addr1;
    b.RelayAddr2 = channel.Entry.Addr2;
    b.RelayPort1 = channel.Entry.Port1;
    b.RelayPort2 = channel.Entry.Port2;
    b.ChannelValue = channel.Entry.ChannelId;
    b.PublishKey = session_.Unmask(channel.Entry.ChannelKey);
    b.SlotIndex = slot;
    // Only the first relay's address and port are measured.
    b.RelayRtt = RelayRtt(b.RelayAddr1, b.RelayPort1);
    return b;
}

// GetRTT may throw TMDTError, which gives 0. A negative measure is also clamped to 0 (for example,
// -5 becomes 0), so callers only ever see values of 0 or more.
int32_t TMicSlots::RelayRtt(uint32_t addr, uint16_t port) {
    int32_t rtt = 0;
    try {
        relay_.GetRTT(addr, port, rtt);
    } catch (const TMDTError &) {
        rtt = 0;  // no measure: the relay starts from its own guess
    }
    return std::max(rtt, 0);
}

// slots_ only grows. Windows past the current channel count are kept, emptied and hidden, so a
// later room with more channels shows them again instead of creating new ones.
void TMicSlots::Build() {
    const auto channels = session_.Channels();
    const uint8_t line = session_.Param().LineIndex;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i >= slots_.size()) {
            auto *w = new TRecvForm(queue_, dock_);
            w->SetRoomWindow(room_);
            w->SetSlotIndex(int(i));
            // the cheer is an acclaim of the shown member; its refusals are the chat's tips
            // the cheer is an acclaim of a kind 1..9 for the shown member; refusals are the chat's tips
            w->OnCheer = [this](uint32_t user, int kind) {
                // The empty string returned means the cheer itself produces no text for the
                // window.
                chat_.SendAcclaim(uint32_t(kind), user, queue_.clock().NowMs());
                return std::string();
            };
            w->OnChatLine = [this](const std::string &text) { chat_.ShowTip(EscapeHtml(text)); };
            w->OnPopupMenu = [this](uint32_t user, int slot) {
                if (OnPopupMenu) OnPopupMenu(user, slot);
            };
            slots_.push_back(w);
        }
        TRecvForm *w = slots_[i];
        // Windows that already exist also get a fresh block and size mode, so re-entering a room
        // re-targets every visible slot.
        w->SetBlock(BlockOf(channels[i], int(i)), line);
        w->SetSizeMode(0);
        w->show();
    }
    // a room with fewer slots than before hides the rest
    for (size_t i = channels.size(); i < slots_.size(); ++i) {
        slots_[i]->SetRecvUser(0, 0, 0, 0, "");
        slots_[i]->hide();
    }
}

void TMicSlots::ApplyChannels() {
    const auto channels = session_.Channels();
    const uint8_t line = session_.Param().LineIndex;
    for (size_t i = 0; i < channels.size() && i < slots_.size(); ++i)
        slots_[i]->SetBlock(BlockOf(channels[i], int(i)), line);
}

uint32_t TMicSlots::ShownUser(TRecvForm *window) const { return window->UserId(); }

// used marks the slots that some mic-order entry claims. Entries with a channel outside slots_ or
// an unknown member are skipped before marking, so a slot claimed only by such an entry is emptied
// by the second loop.
void TMicSlots::ApplyMicOrder() {
    std::vector<bool> used(slots_.size(), false);
    const uint32_t me = session_.Param().UserId;
    const room::RoomRecord record = session_.Room();
    for (const auto &e : session_.MicOrder()) {
        if (e.Channel < 0 || size_t(e.Channel) >= slots_.size()) continue;
        const auto member = session_.Member(e.UserId);
        if (!member) continue;
        TRecvForm *w = slots_[size_t(e.Channel)];
        used[size_t(e.Channel)] = true;
        // the user's own slot stays empty: the publishing window sits over it
        if (e.UserId == me) {
            if (ShownUser(w) != 0) w->SetRecvUser(0, 0, 0, 0, "");
            continue;
        }
        // The same member is already on this slot, so the window is left running and only the gift
        // target is reported again.
        if (ShownUser(w) == e.UserId) {
            if (OnGiftTarget) OnGiftTarget(e.UserId, member->User.NickName);
            continue;
        }
        // The old member is cleared first. The thread then sleeps 9 ms before the new member is
        // set on the same window.
        w->SetRecvUser(0, 0, 0, 0, "");
        QThread::msleep(9);
        const auto &u = member->User;
        // Members holding kRightNoLimits get 0 as their mic time. Everyone else gets the room's
        // MicTimeMs.
        const int mic_time = room::TestRight(u.RightsKey, room::kRightNoLimits) ? 0 : int(record.MicTimeMs);
        w->SetRecvUser(u.UserId, u.UserType, int(u.LastAcclaim), mic_time,
                       u.NickName.empty() ? std::to_string(u.UserId) : u.NickName);
        w->SetMicMedia(u.State.PublishesVideo != 0, u.State.PublishesAudio != 0);
        if (OnGiftTarget) OnGiftTarget(u.UserId, u.NickName);
    }
    // Slots that no entry claimed but that still show someone are emptied, with a 12 ms pause
    // after each one.
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (used[i] || ShownUser(slots_[i]) == 0) continue;
        slots_[i]->SetRecvUser(0, 0, 0, 0, "");
        QThread::msleep(12);
    }
    // the first order after opening: watch the VIP private mics when the hall asked, or tell a guest
    // or basic member what they are missing
    if (const auto auto_receive = session_.TakeFirstMicOrder()) {
        const uint8_t type = session_.Param().UserGroup;
        for (const auto &m : session_.Members()) {
            if (m.User.State.MicState != room::kMicPrivateVip || m.User.UserId == me) continue;
            if (*auto_receive) {
                AskPrivateMic(m.User.UserId);
                QThread::msleep(50);
            } else if (type == 0 || type == 6) {
                chat_.ShowTip("<font color=red>【系统提示】：" + chat_.SenderName(m.User) +
                              "正上私麦，该私麦仅对VIP及以上等级用户免费开放，请<a href=\"" +
                              EscapeHtml(chat_.UpgradeLink()) + "\" target=\"_blank\"> 点击升级 </a></font>");
            }
        }
    }
}

void TMicSlots::ShowMedia(uint32_t user_id) {
    const auto member = session_.Member(user_id);
    TRecvForm *w = Showing(user_id);
    if (!member || !w) return;
    w->SetMicMedia(member->User.State.PublishesVideo != 0, member->User.State.PublishesAudio != 0);
}

// A user id of 0 never matches, because empty windows hold 0. Slot windows are searched before
// floating ones, so the first match wins.
TRecvForm *TMicSlots::Showing(uint32_t user_id) const {
    if (user_id == 0) return nullptr;
    for (TRecvForm *w : slots_)
        if (w->UserId() == user_id) return w;
    for (TRecvForm *w : floating_)
        if (w->UserId() == user_id) return w;
    return nullptr;
}

// Only the not-logged-in case and the mic-not-open case return text. A self request, an unknown
// owner and a missing VIP right return empty; in the last case the room is told through
// OnNoVipRight.
std::string TMicSlots::AskPrivateMic(uint32_t owner) {
    if (!session_.LoggedIn()) return "<font color=red>【提示】：接收私麦失败：未登陆</font>";
    const TRoomLoginParam p = session_.Param();
    const auto member = session_.Member(owner);
    if (!member || owner == p.UserId) return {};
    const uint8_t state = member->User.State.MicState;
    // a VIP private mic is for those with the right, or whom the rights table lets watch this member
    if (state == room::kMicPrivateVip && !room::TestRight(p.RightsKey, room::kRightNoLimits)) {
        const auto me = session_.Member(p.UserId);
        if (!me || !room::MayAct(session_.RightsTable(), me->User, member->User, 7)) {
            if (OnNoVipRight) OnNoVipRight();
            return {};
        }
    }
    if (state <= 3) return "<font color=red>【提示】：接收私麦失败：该用户尚未开启私麦</font>";
    session_.SendPrivateMicAsk(owner);
    chat_.ShowTip("【提示】：您的私麦连接请求已经送出");
    return {};
}

// Windows are placed in rows of three from the first one's place. n=2 gives column 1 and the first
// row. n=3 gives column 2. n=4 gives column 0 and one row down, since (4-1)/3 is 1. n=6 gives
// column 2 and is still one row down. n=7 gives column 0 and two rows down.
QPoint TMicSlots::FloatingPlace(int n, const QPoint &first, const QSize &size) {
    const int column = n % 3 == 0 ? 2 : n % 3 - 1;
    const int top = n < 4 ? first.y() : first.y() + ((n - 1) / 3) * size.height();
    return {first.x() + size.width() * column, top};
}

void TMicSlots::PrivateMicAnswered(uint32_t owner) {
    // The grant is taken from the session, so a second call for the same answer finds nothing and
    // returns.
    const auto grant = session_.TakePrivateMicGrant(owner);
    const auto member = session_.Member(owner);
    if (!grant || !member) return;
    // An owner who is already shown is not opened twice. Only an accepted grant on the same
    // channel swaps the key into the running block.
    if (TRecvForm *showing = Showing(owner)) {
        // the room renews the key of a private mic being watched before the old one expires
        TReceiveBlock b = showing->Core().Block();
        if (grant->Accepted && grant->Channel == b.ChannelValue) {
            b.PublishKey = session_.Unmask(grant->Key);
            showing->SetBlock(b, session_.Param().LineIndex);
        }
        return;
    }
    session_.SetMemberFlags(owner, false, std::nullopt);
    const auto &u = member->User;
    const std::string name = u.NickName.empty() ? std::to_string(owner) : u.NickName;
    if (!grant->Accepted) {
        chat_.ShowTip("【提示】：" + EscapeHtml(name) + "拒绝了您的私麦连接请求。");
        return;
    }
    chat_.ShowTip("【提示】：" + EscapeHtml(name) + "接受了您的私麦连接请求，现在开始接收。");
    TReceiveBlock b;
    // Unlike slot windows, a floating window's kind is the owner's mic state, and its slot index
    // is -1.
    b.WindowKind = u.State.MicState;
    b.RelayAddr1 = grant->Addr1;
    b.RelayPort1 = grant->Port1;
    b.RelayAddr2 = grant->Addr2;
    b.RelayPort2 = grant->Port2;
    b.ChannelValue = grant->Channel;
    b.PublishKey = session_.Unmask(grant->Key);
    b.SlotIndex = -1;
    b.RelayRtt = RelayRtt(b.RelayAddr1, b.RelayPort1);
    // The link is reported with 0 here, while CloseFloating reports it with 1.
    session_.SendPrivateMicLink(owner, 0);

    // An idle floating window (one showing user 0) is reused when there is one. The loop keeps the
    // last idle window it finds.
    TRecvForm *w = nullptr;
    for (TRecvForm *f : floating_)
        if (f->UserId() == 0) w = f;
    if (!w) {
        w = new TRecvForm(queue_, nullptr);
        w->SetRoomWindow(room_);
        w->OnCheer = [this](uint32_t user, int kind) {
            chat_.SendAcclaim(uint32_t(kind), user, queue_.clock().NowMs());
            return std::string();
        };
        w->OnPopupMenu = [this](uint32_t user, int slot) {
            if (OnPopupMenu) OnPopupMenu(user, slot);
        };
        floating_.push_back(w);
    }
    // The count is raised before placement, so the first open window gets 1 and is placed beside
    // the dock. Later windows are laid out from the first window's current position.
    ++floating_count_;
    w->SetBlock(b, session_.Param().LineIndex);
    w->SetSizeMode(0);
    // the first beside the left panel, the next ones in a grid of three columns
    const QPoint panel = dock_->mapToGlobal(QPoint(0, 0));
    const QPoint first = floating_count_ == 1 ? QPoint(panel.x() + dock_->width() + 5, panel.y() + 25)
                                              : floating_.front()->pos();
    w->move(floating_count_ == 1 ? first : FloatingPlace(floating_count_, first, TRecvForm::ModeSize(1)));
    w->show();
    w->raise();
    // Floating windows get 0 as their mic time.
    w->SetRecvUser(owner, u.UserType, int(u.LastAcclaim), 0, name);
    if (OnGiftTarget) OnGiftTarget(owner, u.NickName);
    w->SetMicMedia(u.State.PublishesVideo != 0, u.State.PublishesAudio != 0);
}

void TMicSlots::CloseFloating(uint32_t user_id) {
    for (TRecvForm *w : floating_) {
        // The window is only hidden and stays in floating_ for reuse. The count never drops below
        // 0.
        if (w->UserId() != user_id || user_id == 0) continue;
        session_.SendPrivateMicLink(user_id, 1);
        w->SetRecvUser(0, 0, 0, 0, "");
        w->hide();
        floating_count_ = std::max(0, floating_count_ - 1);
        return;
    }
}

void TMicSlots::Decide(uint32_t viewer, bool accept) {
    // The owner can decide only while their own mic state is kMicPrivateAccepted. A refusal also
    // prints a tip, but an acceptance does not.
    if (session_.Param().State.MicState != room::kMicPrivateAccepted) return;
    session_.SendPrivateMicAnswer(viewer, accept);
    session_.SetMemberFlags(viewer, false, std::nullopt);
    if (!accept) {
        const auto m = session_.Member(viewer);
        const std::string name = m && !m->User.NickName.empty() ? m->User.NickName : std::to_string(viewer);
        chat_.ShowTip("【提示】：您拒绝了" + EscapeHtml(name) + "的私麦连接请求");
    }
}

void TMicSlots::SetGifts(uint32_t user_id, int count) {
    // User id 0 addresses the publishing window.
    if (user_id == 0) {
        if (send_) send_->SetGiftCount(count);
        return;
    }
    if (TRecvForm *w = Showing(user_id)) w->SetGiftCount(count);
}

void TMicSlots::SetDelay(uint32_t user_id, int64_t ms) {
    if (TRecvForm *w = Showing(user_id)) w->SetDelay(ms);
}

void TMicSlots::AddMicTime(uint32_t user_id, int64_t ms) {
    // The user's own mic time goes to the publishing window only while something is being
    // published. Other members are looked up among the slot windows only, not the floating ones.
    if (user_id != 0 && user_id == session_.Param().UserId) {
        if (send_ && publishing_ != room::kMicNone) send_->SetMicTime(send_->MicTimeMs() + ms);
        return;
    }
    for (TRecvForm *w : slots_)
        if (w->UserId() == user_id && user_id != 0) w->SetMicTime(w->MicTimeMs() + ms);
}

void TMicSlots::StopPublishing() {
    if (send_) {
        send_->StopSend();
        send_->hide();
    }
    publishing_ = 0;
}

// The room hands a running publisher its grant again with a fresh key before the old one expires.
void TMicSlots::RenewKey() {
    // The key is handed to the sender only when the grant is still for the running channel and its
    // unmasked key differs from the current one.
    if (!send_ || publishing_ == room::kMicNone) return;
    const room::PublishGrant g = session_.Grant();
    const uint32_t key = session_.Unmask(g.Key);
    if (g.Channel == SendParam().ChannelValue && key != SendParam().PublishKey) send_->RenewKey(key);
}

void TMicSlots::Publish(uint8_t state, bool take_video, bool take_audio) {
    // A repeated state restarts nothing; it only passes a possibly fresh key.
    if (state == publishing_) {
        RenewKey();
        return;
    }
    const room::PublishGrant g = session_.Grant();
    // a public grant without a slot starts nothing
    if (state == room::kMicNone || (state == room::kMicPublic && g.Slot == kNoSlot)) {
        StopPublishing();
        return;
    }
    const TRoomLoginParam p = session_.Param();
    if (!send_) {
        send_ = std::make_unique<TSendForm>(queue_, dock_);
        send_->SetRoomWindow(room_);
        send_->OnToggle = [this](uint32_t, bool video, bool audio) {
            session_.SendMediaSwitch(video, audio);
        };
    }
    send_->SetUser(p.UserId, p.UserGroup);
    // The receive window on the granted slot is emptied, because the publishing window is docked
    // over it.
    if (state == room::kMicPublic && g.Slot < slots_.size() && slots_[g.Slot]->UserId() != 0)
        slots_[g.Slot]->SetRecvUser(0, 0, 0, 0, "");
    // Any running send stops and audio is unchecked before the restart. If the user's own member
    // entry is missing, the method returns with publishing_ left unchanged.
    send_->StopSend();
    send_->pbAudio->setChecked(false);
    const auto own = session_.Member(p.UserId);
    if (!own) return;
    send_->SetMicMuted(false);
    send_->SetGiftCount(int(own->User.LastAcclaim));
    {
        const room::RoomRecord r = session_.Room();
        send_->SetRoomVideo(r.VideoSize, r.VideoFrameRate);
    }
    // Only a public mic without kRightNoLimits gets the room's time limit. Private and live mics
    // get 0.
    const bool limited = state == room::kMicPublic && !room::TestRight(p.RightsKey, room::kRightNoLimits);
    send_->SetMicTime(limited ? int64_t(session_.Room().MicTimeMs) : 0);

    TSendParam &param = SendParam();
    param = {};
    if (state == room::kMicPublic) {
        // docked over its slot window
        const int slot = g.Slot;
        const int height = TRecvForm::ModeSize(0).height();
        // Slots are stacked at (height + 2) px intervals starting at y 1. With a height of 240,
        // slot 1 lands at y 243. For slot 2 and above, if slot 2's window is no longer at its
        // computed place, slot 2's actual y is used instead.
        QPoint at(2, slot * (height + 2) + 1);
        if (slot >= 2 && size_t(2) < slots_.size() && slots_[2]->y() != 2 * (height + 2) + 1)
            at = QPoint(2, slots_[2]->y());
        send_->SetDockedPosition(at);
        send_->move(at);
        param.LabelText = own->User.NickName.empty() ? std::to_string(p.UserId) : own->User.NickName;
    } else {
        param.LabelText = state == room::kMicLive         ? "视频直播发送"
                          : state == room::kMicPrivateVip ? "私麦发送-仅VIP"
                                                          : "私麦发送-需确认";
    }
    param.RelayAddr1 = g.Addr1;
    param.RelayPort1 = g.Port1;
    param.RelayAddr2 = g.Addr2;
    param.RelayPort2 = g.Port2;
    param.ChannelValue = g.Channel;
    param.PublishKey = session_.Unmask(g.Key);
    param.RelayRtt = RelayRtt(g.Addr1, g.Port1);
    // StartSend runs after every field of the send parameters is filled in.
    send_->StartSend(p.LineIndex);
    send_->pbVideo->setChecked(take_video);
    if (state == room::kMicPublic && take_audio) send_->pbAudio->setChecked(true);
    // viewers follow the switches: tell the room how this start left them, not only later toggles
    session_.SendMediaSwitch(send_->pbVideo->isChecked(), send_->pbAudio->isChecked());
    // A non-public mic is moved into the chat's top-level window, right-aligned and 94 px above
    // the chat's bottom edge.
    if (state != room::kMicPublic && centre_) {
        // floating over the chat's lower right
        send_->setParent(centre_->window());
        const QRect c = centre_->geometry();
        send_->move(c.right() - send_->width(), c.bottom() - send_->height() - 94);
        send_->show();
    }
    send_->raise();
    // publishing_ is set last, so any early return above leaves the previous state in place.
    publishing_ = state;
}

}  // namespace zv
