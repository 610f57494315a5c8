/*
 * Keeps four member lists in step, one per tab (users, mic queue, managers, private-mic viewers),
 * and drives the search row, the clock and the member menus below and over them. Show sends each
 * member to the lists its view bits name and removes it from the rest. Clicks, right-clicks and
 * outside callers store the chosen id in CurrentMember and in imUserID, and the menus' actions
 * then report that id through the On… callbacks. Every popup of the member menu first runs the
 * enabling pass (StateFor) over AdminActions. A timer ticks the badge animation frame that the
 * shared delegate reads.
 */
#include "client/room/ui/MemberPanel.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <tuple>

namespace zv {
namespace {

constexpr const char *kNotFound = "【提示】：此房间没有找到您查询的用户.";

// Builds one tab page around a new view whose model is owned by the page; every view shares the
// one delegate, so the animation frame and pictures are common to all tabs.
TMemberView *Tab(QTabWidget *tabs, QWidget *&page, const char *name, const char *list_name,
                 const QString &caption, TMemberDelegate *delegate) {
    page = new QWidget(tabs);
    page->setObjectName(name);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new TMemberView(list_name, new TMemberModel(page), delegate, page);
    view->setToolTip("左键点击设为聊天对象，右键点击打开用户菜单");
    view->setAccessibleName(caption);
    layout->addWidget(view);
    tabs->addTab(page, caption);
    return view;
}

}  // namespace

TMemberPanel::TMemberPanel(QWidget *parent, std::string dir) : QWidget(parent) {
    setObjectName("pnlUsers");
    // The icons are made before the delegate, which keeps a reference to them; the delegate also
    // reads frame_ by reference, so each increment in IconTick changes the frame it paints.
    icons_ = std::make_unique<TMemberIcons>(std::move(dir));
    delegate_ = new TMemberDelegate(*icons_, frame_, this);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(2);
    pgcUsers = new QTabWidget(this);
    pgcUsers->setObjectName("pgcUsers");
    lvUsers = Tab(pgcUsers, tsUsers, "tsUsers", "lvUsers", "用户", delegate_);
    lvMicOrder = Tab(pgcUsers, tsMicOrder, "tsMicOrder", "lvMicOrder", "麦序", delegate_);
    lvMng = Tab(pgcUsers, tsMng, "tsMng", "lvMng", "管理", delegate_);
    lvPrivateMic = Tab(pgcUsers, tsPrivateMic, "tsPrivateMic", "lvPrivateMic", "私麦", delegate_);
    root->addWidget(pgcUsers, 1);

    pnlSearch = new QWidget(this);
    pnlSearch->setObjectName("pnlSearch");
    auto *search = new QHBoxLayout(pnlSearch);
    search->setContentsMargins(2, 0, 2, 0);
    cbFindUser = new QComboBox(pnlSearch);
    cbFindUser->setObjectName("cbFindUser");
    cbFindUser->addItems({"号码", "昵称"});
    cbFindUser->setAccessibleName("查找方式");
    edtUser = new QLineEdit(pnlSearch);
    edtUser->setObjectName("edtUser");
    // the box searches by the kind in front of it, and is named by it ("号码", "昵称")
    const auto name_search = [this] { edtUser->setAccessibleName("查找" + cbFindUser->currentText()); };
    name_search();
    // Runs again on every change of the combo, so the edit's accessible name follows the chosen
    // search kind.
    connect(cbFindUser, &QComboBox::currentIndexChanged, this, name_search);
    btnFindUser = new QPushButton("查找", pnlSearch);
    btnFindUser->setObjectName("btnFindUser");
    btnMyself = new QPushButton("我在哪儿", pnlSearch);
    btnMyself->setObjectName("btnMyself");
    search->addWidget(cbFindUser);
    search->addWidget(edtUser, 1);
    search->addWidget(btnFindUser);
    search->addWidget(btnMyself);
    root->addWidget(pnlSearch);
    lblTime = new QLabel(this);
    lblTime->setObjectName("lblTime");
    lblTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    root->addWidget(lblTime);

    ppUserOpt = new QMenu(this);
    ppUserOpt->setObjectName("ppUserOpt");
    imUserID = ppUserOpt->addAction(QString());
    imUserID->setObjectName("imUserID");
    imUserID->setEnabled(false);
    ppUserOpt->addSeparator();
    acSetChatTarget = ppUserOpt->addAction("设为聊天对象");
    acSetChatTarget->setObjectName("acSetChatTarget");
    acViewProfile = ppUserOpt->addAction("查看个人资料");
    acViewProfile->setObjectName("acViewProfile");
    acSetGiveTarget = ppUserOpt->addAction("设为赠与对象");
    acSetGiveTarget->setObjectName("acSetGiveTarget");
    acSelectGive = ppUserOpt->addAction("选中赠送");
    acSelectGive->setObjectName("acSelectGive");
    acSelectChat = ppUserOpt->addAction("选中聊天");
    acSelectChat->setObjectName("acSelectChat");
    actRewordGift = ppUserOpt->addAction("发送赠言礼物");
    actRewordGift->setObjectName("actRewordGift");
    actGiveSeal = ppUserOpt->addAction("盖章");
    actGiveSeal->setObjectName("actGiveSeal");
    actCancelSeal = ppUserOpt->addAction("清除印章");
    actCancelSeal->setObjectName("actCancelSeal");
    acLocateUser = ppUserOpt->addAction("用户定位");
    acLocateUser->setObjectName("acLocateUser");
    acCopyId = ppUserOpt->addAction("复制用户ID");
    acCopyId->setObjectName("acCopyId");
    acCopyNick = ppUserOpt->addAction("复制用户昵称");
    acCopyNick->setObjectName("acCopyNick");
    // Adds a staff item, keeps its first text in the "caption" property for ApplyMenuState to
    // restore, and files it under its TAdminItem. The trigger passes CurrentMember to OnAdmin
    // without checking it for 0.
    auto admin = [this](TAdminItem item, const char *name, const char *caption) {
        QAction *a = ppUserOpt->addAction(QString::fromUtf8(caption));
        a->setObjectName(name);
        a->setProperty("caption", QString::fromUtf8(caption));
        AdminActions[size_t(item)] = a;
        connect(a, &QAction::triggered, this, [this, item] {
            if (OnAdmin) OnAdmin(item, CurrentMember);
        });
        return a;
    };
    admin(TAdminItem::Mask, "acMaskUser", "屏蔽该用户消息");
    StaffSeparators.push_back(ppUserOpt->addSeparator());
    acRecvPrivateMic = ppUserOpt->addAction("连接私麦");
    acRecvPrivateMic->setObjectName("acRecvPrivateMic");
    acAcceptPrivateMicReq = ppUserOpt->addAction("允许接收私麦");
    acAcceptPrivateMicReq->setObjectName("acAcceptPrivateMicReq");
    StaffSeparators.push_back(ppUserOpt->addSeparator());
    const std::pair<QAction **, std::pair<const char *, const char *>> mic_items[] = {
        {&acAddMic, {"acAddMic", "邀请主持节目"}},
        {&acCancelMic, {"acCancelMic", "取消麦序"}},
        {&actOpenPriMic, {"actOpenPriMic", "邀请上私麦"}},
        {&actCancelPriMic, {"actCancelPriMic", "取消私麦"}},
        {&acDropPrivateMicUser, {"acDropPrivateMicUser", "断开"}}};
    // Parallel to mic_items: the item at index i reports kActions[i], so actOpenPriMic (third)
    // sends 3 and acDropPrivateMicUser (fifth) sends 5.
    const int kActions[] = {0, 1, 3, 4, 5};  // TRoomMic::TAction, "增加麦时" not shown
    // the viewers of the user's private mic have their own menu: "断开" cuts one off
    ppPrivateUsers = new QMenu(this);
    ppPrivateUsers->setObjectName("ppPrivateUsers");
    for (size_t i = 0; i < std::size(mic_items); ++i) {
        // Only the drop item goes into the private-viewer menu; the other four join the member
        // menu.
        QMenu *menu = mic_items[i].first == &acDropPrivateMicUser ? ppPrivateUsers : ppUserOpt;
        QAction *a = menu->addAction(QString::fromUtf8(mic_items[i].second.second));
        a->setObjectName(mic_items[i].second.first);
        *mic_items[i].first = a;
        const int action = kActions[i];
        connect(a, &QAction::triggered, this, [this, action] {
            if (CurrentMember && OnMicAction) OnMicAction(action, CurrentMember);
        });
    }
    // These items keep their own trigger handlers; they are filed in AdminActions only so that the
    // enabling pass can show, enable and rename them.
    AdminActions[size_t(TAdminItem::InviteMic)] = acAddMic;
    AdminActions[size_t(TAdminItem::CancelMic)] = acCancelMic;
    AdminActions[size_t(TAdminItem::InvitePrivate)] = actOpenPriMic;
    AdminActions[size_t(TAdminItem::CancelPrivate)] = actCancelPriMic;
    AdminActions[size_t(TAdminItem::SetChatTarget)] = acSetChatTarget;
    AdminActions[size_t(TAdminItem::SetGiveTarget)] = acSetGiveTarget;
    AdminActions[size_t(TAdminItem::RewardGift)] = actRewordGift;
    AdminActions[size_t(TAdminItem::ClearSeal)] = actCancelSeal;
    AdminActions[size_t(TAdminItem::ViewProfile)] = acViewProfile;
    connect(acViewProfile, &QAction::triggered, this, [this] {
        if (CurrentMember && OnViewProfile) OnViewProfile(CurrentMember);
    });
    for (QAction *a :
         {acSetGiveTarget, acSelectGive, acSelectChat, actRewordGift, actGiveSeal, actCancelSeal})
        connect(a, &QAction::triggered, this, [this, a] {
            // This check runs before the member check, so a seal request is still made when
            // CurrentMember is 0, with 0 passed on.
            if (a == actGiveSeal && OnGiveSeal) OnGiveSeal(CurrentMember);  // none: the window says so
            if (!CurrentMember) return;
            // all three pick the gift's receiver
            if ((a == acSetGiveTarget || a == acSelectGive || a == acSelectChat) && OnGiveTarget)
                OnGiveTarget(CurrentMember);
            if (a == actRewordGift && OnRewardGift) OnRewardGift(CurrentMember);
            if (a == actCancelSeal && OnClearSeal) OnClearSeal(CurrentMember);
        });
    StaffSeparators.push_back(ppUserOpt->addSeparator());
    const std::tuple<TAdminItem, const char *, const char *> staff_items[] = {
        {TAdminItem::Kick, "acKickUser", "请出"},
        {TAdminItem::KickForbid, "acKickAndForbid", "请出并禁止进入房间"},
        {TAdminItem::KickAddress, "acKickAndBlockIP", "请出并封IP"},
        {TAdminItem::KickMac, "acKickAndBlockMac", "请出并封Mac"},
        {TAdminItem::KickDisk, "acKickAndBlockDisk", "请出并封硬盘号"},
        {TAdminItem::Gag, "acForbidChat", "禁止该用户发言"},
        {TAdminItem::ForbidSpeaker, "acForbidSpeaker", "禁止该用户发送小喇叭"},
        {TAdminItem::AllowSpeaker, "acAllowSpeaker", "允许该用户发送小喇叭"},
        {TAdminItem::MakeTempManager, "acSetTempMng", "设为临时管理员"},
        {TAdminItem::EndTempManager, "acCancelTempMng", "取消临时管理员"},
        {TAdminItem::MakeManager, "acSetRoomMng", "设为房间管理员"},
        {TAdminItem::EndManager, "acCancelRoomMng", "取消房间管理员"},
        {TAdminItem::ViewAddress, "acViewIP", "查看用户IP"},
        {TAdminItem::ViewHardware, "acViewHardware", "查看用户硬件信息"},
        {TAdminItem::ViewCoins, "acViewCoins", "查看用户金币积分"},
        {TAdminItem::ClearKicked, "acClearKickList", "清空踢出用户列表"},
        {TAdminItem::ClearBanned, "acClearIPList", "清空屏蔽IP列表"},
        {TAdminItem::Popularity, "acRoomPopularity", "查询房间人气指数"}};
    for (const auto &[item, name, caption] : staff_items) admin(item, name, caption);
    // The enabling pass runs on every opening of the member menu. "fromList" is set by PopupMember
    // just before popup, which carries the caller's flag to this handler.
    connect(ppUserOpt, &QMenu::aboutToShow, this,
            [this] { ApplyMenuState(CurrentMember, ppUserOpt->property("fromList").toBool()); });
    connect(acCopyId, &QAction::triggered, this, [this] {
        if (CurrentMember && OnCopy) OnCopy(CurrentMember, false);
    });
    connect(acCopyNick, &QAction::triggered, this, [this] {
        if (CurrentMember && OnCopy) OnCopy(CurrentMember, true);
    });
    connect(acRecvPrivateMic, &QAction::triggered, this, [this] {
        if (CurrentMember && OnRecvPrivateMic) OnRecvPrivateMic(CurrentMember);
    });
    connect(acAcceptPrivateMicReq, &QAction::triggered, this, [this] {
        if (CurrentMember && OnAcceptPrivateMic) OnAcceptPrivateMic(CurrentMember);
    });

    connect(btnFindUser, &QPushButton::clicked, this, [this] { Find(); });
    connect(edtUser, &QLineEdit::returnPressed, this, [this] { Find(); });
    connect(btnMyself, &QPushButton::clicked, this, [this] { FindMyself(); });
    connect(acSetChatTarget, &QAction::triggered, this, [this] {
        if (CurrentMember && OnPick) OnPick(CurrentMember);
    });
    connect(acLocateUser, &QAction::triggered, this, [this] { LocateUser(); });
    for (TMemberView *view : Views()) {
        connect(view, &QListView::clicked, this, [this, view](const QModelIndex &i) { Clicked(view, i); });
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint &at) { MenuAt(view, at); });
    }
    // The timer starts right away, and SortViews fills in the first captions, with a count of 0 in
    // each tab.
    tmrGif.setInterval(kIconTickMs);
    connect(&tmrGif, &QTimer::timeout, this, [this] { IconTick(); });
    tmrGif.start();
    SortViews();
}

// Stops the timer so that no tick runs while the views are being destroyed.
TMemberPanel::~TMemberPanel() { tmrGif.stop(); }

// Show reads these values; members that are already listed are not filtered again here.
void TMemberPanel::SetViewer(uint32_t user_id, uint8_t user_type) {
    viewer_ = user_id;
    viewer_type_ = user_type;
}

void TMemberPanel::Show(const TMemberEntry &m) {
    // A member the viewer may not see gets no bits, so the loop below takes it out of all four
    // views.
    const uint8_t views =
        MayShowMember(m.User, viewer_, viewer_type_) ? MemberViews(m.User, m.PrivateMicViewer) : 0;
    // Must stay in the order of Views(): bit i decides view i.
    const uint8_t bits[] = {kViewUsers, kViewMicOrder, kViewManagers, kViewPrivateMic};
    const auto all = Views();
    for (size_t i = 0; i < all.size(); ++i) {
        if (views & bits[i])
            all[i]->Model()->Put(m);
        else
            all[i]->Model()->Remove(m.User.UserId);
    }
}

void TMemberPanel::Build(const std::vector<TMemberEntry> &members) {
    // With the timer stopped, no tick repaints while the rows are being put in; each view is
    // sorted once, after the last member.
    tmrGif.stop();
    for (const auto &m : members) Show(m);
    SortViews();
    tmrGif.start();
}

void TMemberPanel::RemoveMember(uint32_t user_id) {
    for (TMemberView *view : Views()) view->Model()->Remove(user_id);
    // Clears the current member only when it was the one removed, so later menu actions don't
    // report a member who is gone.
    if (CurrentMember == user_id) CurrentMember = 0;
}

void TMemberPanel::Clear() {
    for (TMemberView *view : Views()) view->Model()->Clear();
    CurrentMember = 0;
    SortViews();
}

void TMemberPanel::SortViews() {
    // In the same order as Views(). Each caption gets the view's count after sorting, e.g. three
    // rows in the mic queue give "麦序/3".
    const std::pair<QWidget *, const char *> tabs[] = {
        {tsUsers, "用户/"}, {tsMicOrder, "麦序/"}, {tsMng, "管理/"}, {tsPrivateMic, "私麦/"}};
    const auto all = Views();
    for (size_t i = 0; i < all.size(); ++i) {
        all[i]->Model()->Sort();
        pgcUsers->setTabText(pgcUsers->indexOf(tabs[i].first),
                             tabs[i].second + QString::number(all[i]->count()));
    }
}

bool TMemberPanel::Select(uint32_t user_id) {
    // Only the user list is searched. On success its tab becomes the current one even when another
    // tab was showing.
    if (!lvUsers->SelectMember(user_id)) return false;
    pgcUsers->setCurrentWidget(tsUsers);
    CurrentMember = user_id;
    return true;
}

void TMemberPanel::Find() {
    std::vector<TFindItem> items;
    items.reserve(size_t(lvUsers->count()));
    // Copies the id and nickname of each user-list row in row order, so the index FindMember
    // returns is also an index into items.
    for (int row = 0; row < lvUsers->count(); ++row) {
        const auto &u = lvUsers->Model()->At(row).User;
        items.push_back({u.UserId, u.NickName});
    }
    // Combo index 0 searches by number; any other index searches by nickname.
    const TFindBy by = cbFindUser->currentIndex() == 0 ? TFindBy::Number : TFindBy::Nickname;
    const auto found = FindMember(items, by, edtUser->text().toStdString());
    if (found) {
        Select(items[*found].Id);
    } else if (OnTip) {
        // This tip is wrapped in red font tags; FindMyself passes the same text without them.
        OnTip(std::string("<font color=red>") + kNotFound + "</font>");
    }
}

void TMemberPanel::FindMyself() {
    if (!Select(viewer_) && OnTip) OnTip(kNotFound);
}

void TMemberPanel::LocateUser() {
    // Scrolls to the top first and then selects, so a member who is found is scrolled into view
    // from there. An id of 0 in imUserID means no member was ever picked, and only the scroll
    // happens.
    lvUsers->scrollToTop();
    const uint32_t id = imUserID->data().toUInt();
    if (id) Select(id);
}

void TMemberPanel::IconTick() {
    // Stopped during the tick and started again at the end, so the next tick comes a full interval
    // after this one ends and no ticks pile up behind slow work.
    tmrGif.stop();
    ++frame_;
    lblTime->setText(QTime::currentTime().toString("hh:mm:ss"));
    // only the rows on screen, and only when one of them has a moving picture: in a window with web
    // views every repaint composes the whole window again
    if (auto *page = pgcUsers->currentWidget())
        for (TMemberView *view : Views()) {
            // Only the view on the current tab is checked; hidden and empty views are skipped.
            if (view->parentWidget() != page || view->count() == 0) continue;
            const QModelIndex top = view->indexAt(QPoint(1, 1));
            const QModelIndex bottom = view->indexAt(QPoint(1, view->viewport()->height() - 2));
            // The row under the top edge and the row under the bottom edge bound the visible
            // range. When the list ends above the bottom edge there is no row there, so the last
            // row closes the range.
            const int first = top.isValid() ? top.row() : 0;
            const int last = bottom.isValid() ? bottom.row() : view->count() - 1;
            for (int row = first; row <= last; ++row)
                if (delegate_->Moves(view->Model()->At(row))) {
                    // One moving badge is enough to repaint the whole viewport, so the scan stops
                    // there.
                    view->viewport()->update();
                    break;
                }
        }
    tmrGif.start();
}

void TMemberPanel::Clicked(TMemberView *view, const QModelIndex &index) {
    if (!index.isValid()) return;
    CurrentMember = view->IdAt(index.row());
    // The id is kept as the disabled title item's text and data, which is where LocateUser reads
    // it back.
    imUserID->setText(QString::number(CurrentMember));
    imUserID->setData(CurrentMember);
    if (OnPick) OnPick(CurrentMember);
}

void TMemberPanel::MenuAt(TMemberView *view, const QPoint &at) {
    const QModelIndex index = view->indexAt(at);
    if (!index.isValid()) return;
    // The row under the cursor becomes current before the menu opens, so the menu clearly belongs
    // to that row.
    view->setCurrentIndex(index);
    CurrentMember = view->IdAt(index.row());
    imUserID->setText(QString::number(CurrentMember));
    imUserID->setData(CurrentMember);
    if (view == lvPrivateMic) {
        // Private-mic viewers get their own menu; it has no aboutToShow handler, so no enabling
        // pass runs for it.
        ppPrivateUsers->popup(view->viewport()->mapToGlobal(at));
        return;
    }
    PopupMember(CurrentMember, view->viewport()->mapToGlobal(at), true);
}

void TMemberPanel::PopupMember(uint32_t user_id, const QPoint &global, bool from_list) {
    // A 0 id opens no menu and leaves CurrentMember unchanged.
    if (!user_id) return;
    CurrentMember = user_id;
    imUserID->setText(QString::number(user_id));
    imUserID->setData(user_id);
    ppUserOpt->setProperty("fromList", from_list);
    ppUserOpt->popup(global);
}

void TMemberPanel::ApplyMenuState(uint32_t user_id, bool from_list) {
    // Without StateFor the menu keeps whatever visibility, enabled state and texts it had last
    // time.
    if (!StateFor) return;
    const TMenuState state = StateFor(user_id, from_list);
    for (size_t i = 0; i < AdminActions.size(); ++i) {
        QAction *a = AdminActions[i];
        if (!a) continue;
        a->setVisible(state[i].Visible);
        a->setEnabled(state[i].Enabled);
        // Items not added through the admin helper get their first text saved here the first time;
        // after that an empty state caption restores that saved text. E.g. "取消麦序" renamed by the
        // state, then given an empty caption, shows "取消麦序" again.
        if (!a->property("caption").isValid()) a->setProperty("caption", a->text());
        a->setText(state[i].Caption.empty() ? a->property("caption").toString()
                                            : QString::fromStdString(state[i].Caption));
    }
    // Every staff separator follows the single Separators entry of the state.
    for (QAction *sep : StaffSeparators) sep->setVisible(state[size_t(TAdminItem::Separators)].Visible);
}

}  // namespace zv
