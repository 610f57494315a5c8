// The member views on the right of the room window: all users, the mic queue, the managers and the
// private-mic viewers, each a tab; the search below them and the member-icon timer that animates the
// badges. Runs on the window's thread only.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <memory>

#include "client/room/RoomAdmin.h"
#include "client/room/RoomSession.h"
#include "client/room/ui/MemberViews.h"

namespace zv {

class TMemberPanel : public QWidget {
public:
    static constexpr int kIconTickMs = 500;

    // dir: the program directory with a trailing slash (pictures)
    TMemberPanel(QWidget *parent, std::string dir = {});
    ~TMemberPanel() override;

    // Who looks: hidden members show only to staff (and to themselves).
    void SetViewer(uint32_t user_id, uint8_t user_type);
    // A member's row in the views it belongs in (removed from the others); hidden and anonymous
    // members leave every view.
    void Show(const TMemberEntry &member);
    // All views rebuilt from the member table, then sorted.
    void Build(const std::vector<TMemberEntry> &members);
    void RemoveMember(uint32_t user_id);
    void Clear();
    // Tab captions with their counts, every view sorted.
    void SortViews();
    // The member's row of the user list made current and shown; false when not there.
    bool Select(uint32_t user_id);
    // One tick of the member-icon timer: the clock, and the next frame of the animated badges.
    void IconTick();

    // A member picked with the mouse (left: chat target); the member menu asks for these too.
    std::function<void(uint32_t user_id)> OnPick;
    // Tips of the search (HTML of the client's own).
    std::function<void(const std::string &html)> OnTip;

    QTabWidget *pgcUsers;
    TMemberView *lvUsers, *lvMicOrder, *lvMng, *lvPrivateMic;
    QWidget *tsUsers, *tsMicOrder, *tsMng, *tsPrivateMic;
    QWidget *pnlSearch;
    QComboBox *cbFindUser;
    QLineEdit *edtUser;
    QPushButton *btnFindUser, *btnMyself;
    QLabel *lblTime;
    QMenu *ppUserOpt, *ppPrivateUsers;
    QAction *imUserID, *acSetChatTarget, *acLocateUser, *acRecvPrivateMic, *acAcceptPrivateMicReq, *acAddMic,
        *acCancelMic, *actOpenPriMic, *actCancelPriMic, *acDropPrivateMicUser;
    // a manager's mic action on the current member (index of TRoomMic::TAction)
    std::function<void(int action, uint32_t user_id)> OnMicAction;
    // the member menu's private-mic items for the current member
    std::function<void(uint32_t user_id)> OnRecvPrivateMic, OnAcceptPrivateMic;
    // the staff's items and the member menu's own (copy, mask); the items of the room menu stay null
    std::array<QAction *, size_t(TAdminItem::Count)> AdminActions{};
    QAction *acCopyId, *acCopyNick, *acSetGiveTarget, *acSelectGive, *acSelectChat, *actRewordGift,
        *actGiveSeal, *actCancelSeal, *acViewProfile;
    // the member's public profile (the hall's user information window)
    std::function<void(uint32_t user_id)> OnViewProfile;
    // the seal items: a seal for the member (0: none chosen), its clearing
    std::function<void(uint32_t user_id)> OnGiveSeal, OnClearSeal;
    // the gift items: the member becomes the gift's receiver; the reward gift dialog for it
    std::function<void(uint32_t user_id)> OnGiveTarget, OnRewardGift;
    std::vector<QAction *> StaffSeparators;
    // what the menu shows for a member (the enabling pass), and its commands
    std::function<TMenuState(uint32_t user_id, bool from_list)> StateFor;
    std::function<void(TAdminItem item, uint32_t user_id)> OnAdmin;
    std::function<void(uint32_t user_id, bool nickname)> OnCopy;
    // The member menu for a member, from a name link or a video window (from_list false) or a row.
    void PopupMember(uint32_t user_id, const QPoint &global, bool from_list);
    // Applies the enabling pass to the menu (also run by every popup).
    void ApplyMenuState(uint32_t user_id, bool from_list);
    QTimer tmrGif;
    uint32_t CurrentMember = 0;
    int Frame() const { return frame_; }
    std::vector<TMemberView *> Views() const { return {lvUsers, lvMicOrder, lvMng, lvPrivateMic}; }
    const TMemberDelegate &Delegate() const { return *delegate_; }

private:
    void Find();
    void FindMyself();
    void LocateUser();
    void Clicked(TMemberView *view, const QModelIndex &index);
    void MenuAt(TMemberView *view, const QPoint &at);

    std::unique_ptr<TMemberIcons> icons_;
    TMemberDelegate *delegate_;
    uint32_t viewer_ = 0;
    uint8_t viewer_type_ = 0;
    int frame_ = 0;
};

}  // namespace zv
