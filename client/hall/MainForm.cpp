/*
 * The hall main window builds the top panel, the left district list with favourites, and the
 * tabbed hall and game pages. It owns the hall client, the room-entry exchange and one room window
 * per room number. The constructor picks the transport centre or a sender supplied by tests,
 * registers for hall messages, and routes messages posted to its own Window into OnWindowMessage
 * on the window's thread. An entry runs EnterRoom, which starts the exchange in THallEntry. The
 * answer arrives as kRoomAnswered, CompleteEntry opens or reuses the room window, and kRoomState
 * shows the window. Dialogs and outside actions go through std::function members such as ShowBox,
 * AskEntryCharge, StartGame and ExecDialog, so tests can replace them.
 */
#include "client/hall/MainForm.h"

#include "client/hall/Declare.h"
#include "client/hall/OptionForm.h"
#include "client/hall/SafeBox.h"
#include "client/hall/SysMessage.h"
#include "client/hall/UserWindows.h"

#include <filesystem>

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

#include "client/features/MessageDialogs.h"
#include "client/foundation/Brand.h"
#include "client/foundation/TextUtils.h"
#include "client/hall/FileVersion.h"
#include "client/hall/SelectNetDialog.h"
#include "client/media/AVDevices.h"
#include "client/messaging/TransCenter.h"
#include "client/messaging/WindowMessages.h"
#include "client/web/WebAddress.h"
#include "client/web/WebPane.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace zv {
namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

QPushButton *Button(QWidget *parent, const char *name, const QString &text, QLayout *into) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    if (into) into->addWidget(b);
    return b;
}

QLabel *Label(QWidget *parent, const char *name, const QString &text = {}) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

}  // namespace

TAVRoom_MainForm::TAVRoom_MainForm(MessageQueue &queue, TMainFormPaths paths, ITransSender *sender_for_tests,
                                   TimerService *timers_for_tests)
    : queue_(queue), paths_(std::move(paths)) {
    // The message queue serves as the timer service unless tests supply one.
    TimerService &timers = timers_for_tests ? *timers_for_tests : static_cast<TimerService &>(queue_);
    setObjectName("TAVRoom_MainForm");
    res_ = std::make_unique<TPublicRes>("Zavira视频社区");
    // A test sender means there is no transport centre: nothing is registered, the room control
    // centre gets null, and the destructor frees no centre.
    TTransCenter *center = sender_for_tests ? nullptr : &GetTransCenter();
    center_ = center;
    ITransSender &sender = sender_for_tests ? *sender_for_tests : static_cast<ITransSender &>(*center);
    entry_ = std::make_unique<THallEntry>(sender, timers);
    sender_ = &sender;
    timers_ = &timers;
    room_center_ = std::make_unique<TRoomControlCenter>(center);
    window_ = std::make_unique<Window>(
        queue_, [this](uint32_t m, uintptr_t w, intptr_t l) { return OnWindowMessage(m, w, l); });
    entry_->MainWindow = window_->handle();
    // Remembered so that the destructor unloads the devices only when this load succeeded.
    devices_loaded_ = TAVDevices::Load(window_->handle());
    relay_ = std::make_unique<TMDTClient>();
    // Runs when a room entry gets no answer in time; without it the entering hint would stay up.
    entry_->OnEntryTimeout = [this] {
        HideHint();
        Box("登录失败，请重新登录", "提示信息");
    };
    if (center) center->Register(TransSlot::MainForm, [this](const TTransMsg &m) { entry_->OnMessage(m); });
    client_ = std::make_unique<TClient>(sender, timers, paths_.Client, center);
    client_->MainWindow = window_->handle();
    // notices arrive on a delivery thread; the text travels with the call to the window's thread
    ZvWindow *const main_window = window_->handle();
    client_->OnNotice = [this, main_window](const std::string &text, uint32_t) {
        PostCall(main_window, [this, text] {
            // Kept so that kShowSystemMessage with wparam 0 can show the last notice again.
            last_notice_ = text;
            ShowSystemMessage(text);
        });
    };
    entry_->OnRelayList = [this](const std::vector<hall::RelayEntry> &relays) {
        // The list is kept, each usable relay is handed to the relay component, and the list is
        // then passed on to OnRelayList if it is set.
        relays_ = relays;
        AddTransers(relays);
        if (OnRelayList) OnRelayList(relays);
    };
    client_version_ =
        static_cast<uint32_t>(std::strtoul(FileVersionText(ProgramPath("Ombrel.exe")).c_str(), nullptr, 10));

    ShowBox = [this](const QString &caption, const QString &text) {
        // texts may come from servers: shown as they are, never as markup with links
        QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    AskEntryCharge = [this](const QString &q) {
        return QMessageBox::question(this, "提示信息", q, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    // True only when ShowInputBox returns 1; the typed password comes back through the reference.
    AskRoomPassword = [this](QString &password) {
        return ShowInputBox(this, "该房间需要密码", "请输入房间密码：", QChar('*'), Q(ProgramDir()), password,
                            "确定", "取消", ikQuestion) == 1;
    };
    StartGame = [](const std::string &path, const std::string &credential) {
        // The credential goes to the started program as its input, and its only argument is
        // kGameCredentialArgument.
        return StartProgramWithInput(path, {kGameCredentialArgument}, credential);
    };
    OpenInBrowser = [](const std::string &url) { OpenInUserBrowser(url); };
    ExecDialog = [](QDialog &dialog) { dialog.exec(); };
    // Any change of application state or focus window recomputes which room's floating windows
    // stay on top; the destructor disconnects these connections first.
    auto focus = [this] {
        FocusChanged(QGuiApplication::applicationState() == Qt::ApplicationActive,
                     QApplication::activeWindow());
    };
    connect(qApp, &QGuiApplication::applicationStateChanged, this, focus);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, focus);

    // the window's popup menu: 退出 closes it (through the exit dialog)
    auto *quit = new QAction("退出", this);
    quit->setObjectName("miExit");
    connect(quit, &QAction::triggered, this, [this] { close(); });
    addAction(quit);
    // With ActionsContextMenu, the window's own actions form its right-click menu, and here the
    // exit action is the only one.
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // top panel
    auto *central = new QWidget(this);
    auto *root = new QVBoxLayout(central);
    auto *top = new QHBoxLayout;
    imgMyFace = Label(central, "imgMyFace");
    imgMyFace->setToolTip("头像");
    imgMyFace->setAccessibleName("头像");
    imgMyFace->setFixedSize(48, 48);
    imgMyFace->setScaledContents(true);
    lblMyID = Label(central, "lblMyID");
    imgUserGroup = Label(central, "imgUserGroup");
    imgUserGroup->setToolTip("等级");
    imgUserGroup->setAccessibleName("等级");
    lblJingBi = Label(central, "lblJingBi");
    lblJingBi->setToolTip("金币");
    // the amounts are read as shown; their captions name them
    lblJingBi->setAccessibleDescription("金币");
    lblUserTick = Label(central, "lblUserTick");
    lblUserTick->setToolTip("积分");
    lblUserTick->setAccessibleDescription("积分");
    top->addWidget(imgMyFace);
    top->addWidget(lblMyID);
    top->addWidget(imgUserGroup);
    QLabel *coins_caption = Label(central, "lblJingBiCaption", "金币：");
    coins_caption->setBuddy(lblJingBi);
    top->addWidget(coins_caption);
    top->addWidget(lblJingBi);
    QLabel *points_caption = Label(central, "lblUserTickCaption", "积分：");
    points_caption->setBuddy(lblUserTick);
    top->addWidget(points_caption);
    top->addWidget(lblUserTick);
    RzBmpButton1 = Button(central, "RzBmpButton1", "保险箱", top);
    RzBmpButton1->setToolTip("保险箱");
    btnXiaLia = Button(central, "btnXiaLia", "个人设置", top);
    top->addStretch();
    btnHallHome = Button(central, "btnHallHome", "大厅首页", top);
    btnCharge = Button(central, "btnCharge", "充值", top);
    btnOrder = Button(central, "btnOrder", "排行榜", top);
    btnSwitch = Button(central, "btnSwitch", "切换线路", top);
    btnDaliLogin = Button(central, "btnDaliLogin", "代理登录", top);
    btnHelp = Button(central, "btnHelp", "帮助", top);
    root->addLayout(top);

    // left panel and the pages
    auto *body = new QHBoxLayout;
    pnlLeft = new QWidget(central);
    pnlLeft->setObjectName("pnlLeft");
    auto *left = new QVBoxLayout(pnlLeft);
    left->setContentsMargins(0, 0, 0, 0);
    auto *left_header = new QHBoxLayout;
    left_header->addWidget(Label(pnlLeft, "lblHallHeader", "大厅列表"), 1);
    btnHideLeft = Button(pnlLeft, "btnHideLeft", "«", left_header);
    btnHideLeft->setToolTip("隐藏左栏");
    btnHideLeft->setAccessibleName("隐藏左栏");
    btnHideLeft->setFixedWidth(28);
    btnHideLeft->setStyleSheet("QPushButton { padding: 0px; }");  // a skin's padding would hide the arrow
    left->addLayout(left_header);
    auto *online = new QHBoxLayout;
    online->addWidget(Label(central, "lblOnlineCaption", "当前在线人数"));
    lblCurUserOnline = Label(central, "lblCurUserOnline");
    online->addWidget(lblCurUserOnline);
    left->addLayout(online);
    if (UseWebEngine) {
        wbDistricts = new QWebEngineView(central);
        wbDistricts->setObjectName("wbDistricts");
        wbDistricts->setAccessibleName("大厅列表");
        // The first callback acts on a clicked address through DistrictLink. The second only asks
        // whether DecideDistrictLink would allow the address, without acting on it.
        district_page_ = new TWebPane(
            wbDistricts, {[this](const std::string &a) { return DistrictLink(a); },
                          [this](const std::string &a) {
                              return DecideDistrictLink(a, WebAddresses(), User(), kWebGameAddress).Action ==
                                     THallAction::Allow;
                          }});
        wbDistricts->setPage(district_page_);
        wbDistricts->setMinimumSize(200, 300);
        left->addWidget(wbDistricts, 1);
    }
    left->addWidget(Label(central, "lblCollectionHeader", "我的收藏"));
    tvCollection = new QTreeWidget(central);
    tvCollection->setObjectName("tvCollection");
    tvCollection->setAccessibleName("我的收藏");
    tvCollection->setHeaderHidden(true);
    tvCollection->setContextMenuPolicy(Qt::CustomContextMenu);
    tvCollection->setMaximumHeight(150);
    left->addWidget(tvCollection);
    auto *direct = new QHBoxLayout;
    edtRoomID = new QLineEdit("0", central);
    edtRoomID->setObjectName("edtRoomID");
    QLabel *room_caption = Label(central, "lblRoomIDCaption", "房间号码：");
    room_caption->setBuddy(edtRoomID);  // names the box for screen readers
    direct->addWidget(room_caption);
    direct->addWidget(edtRoomID);
    btnDirectEnter = Button(central, "btnDirectEnter", "直接进入", direct);
    left->addLayout(direct);
    btnShowLeft = Button(central, "btnShowLeft", "»", nullptr);
    btnShowLeft->setToolTip("显示左栏");
    btnShowLeft->setAccessibleName("显示左栏");
    btnShowLeft->setFixedWidth(28);
    btnShowLeft->setStyleSheet("QPushButton { padding: 0px; }");  // a skin's padding would hide the arrow
    btnShowLeft->hide();
    body->addWidget(btnShowLeft, 0, Qt::AlignTop);
    body->addWidget(pnlLeft, 1);

    pgcHallWb = new QTabWidget(central);
    pgcHallWb->setObjectName("pgcHallWb");
    tsHall = new QWidget(pgcHallWb);
    tsHall->setObjectName("tsHall");
    auto *hall_layout = new QVBoxLayout(tsHall);
    hall_layout->setContentsMargins(0, 0, 0, 0);
    if (UseWebEngine) {
        wbHall = new QWebEngineView(tsHall);
        wbHall->setObjectName("wbHall");
        wbHall->setAccessibleName("大厅首页");
        // The same pair of callbacks for the hall page, through HallLink and DecideHallLink.
        hall_page_ = new TWebPane(wbHall, {[this](const std::string &a) { return HallLink(a); },
                                           [this](const std::string &a) {
                                               return DecideHallLink(a, WebAddresses(), User()).Action ==
                                                      THallAction::Allow;
                                           }});
        wbHall->setPage(hall_page_);
        hall_layout->addWidget(wbHall);
    }
    pgcHallWb->addTab(tsHall, "大厅首页");
    tsCarGame = new QWidget(pgcHallWb);
    tsCarGame->setObjectName("tsCarGame");
    auto *game_layout = new QVBoxLayout(tsCarGame);
    game_layout->setContentsMargins(0, 0, 0, 0);
    auto *game_buttons = new QHBoxLayout;
    btnCarRefresh = Button(tsCarGame, "btnCarRefresh", "刷新", game_buttons);
    btnCarExit = Button(tsCarGame, "btnCarExit", "退出", game_buttons);
    game_buttons->addStretch();
    game_layout->addLayout(game_buttons);
    if (UseWebEngine) {
        wbCarGame = new QWebEngineView(tsCarGame);
        wbCarGame->setObjectName("wbCarGame");
        wbCarGame->setAccessibleName("游戏");
        game_page_ = new TWebPane(wbCarGame);
        wbCarGame->setPage(game_page_);
        game_layout->addWidget(wbCarGame);
        // The game page's title becomes the text of its tab.
        connect(wbCarGame, &QWebEngineView::titleChanged, this, [this](const QString &title) {
            const int i = pgcHallWb->indexOf(tsCarGame);
            if (i >= 0) pgcHallWb->setTabText(i, title);
        });
    }
    // Shown by ShowGamePage and hidden again by the game exit button.
    btnCarRefresh->hide();
    btnCarExit->hide();
    body->addWidget(pgcHallWb, 4);
    root->addLayout(body, 1);
    setCentralWidget(central);

    // A floating frame outside the layouts, placed in the middle of the window by ShowHint.
    auto *hint = new QFrame(this);
    hint->setFrameShape(QFrame::Box);
    pnlLoginHint = hint;
    pnlLoginHint->setObjectName("pnlLoginHint");
    pnlLoginHint->setAutoFillBackground(true);
    auto *hint_layout = new QVBoxLayout(pnlLoginHint);
    lblLoginHint = Label(pnlLoginHint, "lblLoginHint", "正在进入房间，请稍候......");
    hint_layout->addWidget(lblLoginHint);
    pnlLoginHint->resize(320, 60);
    pnlLoginHint->hide();

    // wiring
    connect(btnHallHome, &QPushButton::clicked, this, [this] {
        // Reloads the home page and the district list, asks for a fresh online count and switches
        // to the hall tab.
        ShowHallHome();
        entry_->RequestOnlineCount();
        if (district_page_) district_page_->Go(Q(WebAddresses().UrlArea));
        pgcHallWb->setCurrentWidget(tsHall);
    });
    connect(btnCharge, &QPushButton::clicked, this, [this] { OpenInBrowser(WebAddresses().UrlRecharge); });
    connect(btnOrder, &QPushButton::clicked, this, [this] { OpenInBrowser(WebAddresses().UrlTop10); });
    connect(btnDaliLogin, &QPushButton::clicked, this,
            [this] { OpenInBrowser(WebAddresses().UrlSaleLogin); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { OpenInBrowser(WebAddresses().UrlUserHelp); });
    connect(RzBmpButton1, &QPushButton::clicked, this, [this] {
        // Guests and the basic group get a message instead of OpenSafeBox.
        if (IsGuestOrBasicGroup(client_->UserGroup()))
            Box("只有VIP及以上用户才可以使用");
        else
            OpenSafeBox();
    });
    connect(btnXiaLia, &QPushButton::clicked, this, [this] { OpenOptions(); });
    connect(btnSwitch, &QPushButton::clicked, this, [this] {
        // An empty result, as when the choice is cancelled, keeps the current line.
        if (auto line = SelectNetLine(this, LineIndex, paths_.Client.Settings)) LineIndex = *line;
    });
    connect(btnHideLeft, &QPushButton::clicked, this, [this] {
        pnlLeft->hide();
        btnShowLeft->show();
    });
    connect(btnShowLeft, &QPushButton::clicked, this, [this] {
        btnShowLeft->hide();
        pnlLeft->show();
    });
    connect(btnDirectEnter, &QPushButton::clicked, this, [this] {
        // DirectRoomNumber returning 0 means nothing is entered.
        if (const uint32_t room = DirectRoomNumber(edtRoomID->text().toStdString())) EnterRoom(room);
    });
    connect(edtRoomID, &QLineEdit::returnPressed, btnDirectEnter, &QPushButton::click);
    connect(tvCollection, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        // The item's UserRole carries the room number set by LoadFavourites.
        if (item) EnterRoom(item->data(0, Qt::UserRole).toUInt());
    });
    connect(tvCollection, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QTreeWidgetItem *item = tvCollection->itemAt(at);
        if (!item) return;
        QMenu menu(this);
        QAction *remove = menu.addAction("删除");
        if (menu.exec(tvCollection->viewport()->mapToGlobal(at)) == remove) {
            // The room is removed by number from the favourites file, then the whole tree is
            // rebuilt.
            RemoveFavourite(paths_.Favourites, item->data(0, Qt::UserRole).toUInt());
            LoadFavourites();
        }
    });
    connect(btnCarRefresh, &QPushButton::clicked, this, [this] {
        if (game_page_) game_page_->triggerAction(QWebEnginePage::Reload);
    });
    connect(btnCarExit, &QPushButton::clicked, this, [this] {
        // Clearing last_game_page_ makes the next ShowGamePage load its page even when the address
        // is the same.
        if (game_page_) game_page_->Go("about:blank");
        last_game_page_.clear();
        const int i = pgcHallWb->indexOf(tsCarGame);
        if (i >= 0) pgcHallWb->setTabVisible(i, false);
        pgcHallWb->setCurrentWidget(tsHall);
        btnCarRefresh->hide();
        btnCarExit->hide();
    });
    // The game tab starts hidden and both pages start blank; FirstShow later loads the district
    // list and the home page.
    pgcHallWb->setTabVisible(pgcHallWb->indexOf(tsCarGame), false);
    if (district_page_) district_page_->Go("about:blank");
    if (hall_page_) hall_page_->Go("about:blank");
    resize(1024, 738);
    RefreshUserPanel();
}

TAVRoom_MainForm::~TAVRoom_MainForm() {
    // focus moves while the windows go: nothing may reach the room list after it is gone
    QObject::disconnect(qApp, nullptr, this, nullptr);
    // Every step is guarded so that closing never throws out of the destructor; a throw skips the
    // steps after it.
    try {
        // they hold the hall client
        client_->OnUserInfo = nullptr;
        delete safe_box_;
        delete user_info_;
        // The room windows go before the room control centre they were given, and before logout.
        rooms_.clear();
        room_center_.reset();  // its transport slot goes before the transport centre
        client_->Logout();
        if (center_) center_->Unregister(TransSlot::MainForm);
        relay_.reset();
        if (devices_loaded_) TAVDevices::Unload();
        // The window goes before the entry and the client, which were given its handle.
        window_.reset();
        entry_.reset();
        client_.reset();  // clears its transport slot
        // The centre is freed only when this form took it itself, and only after everything
        // registered in it is gone.
        if (center_) FreeTransCenter();
        res_.reset();
    } catch (...) {
    }
}

void TAVRoom_MainForm::AddTransers(const std::vector<hall::RelayEntry> &relays) {
    for (const hall::RelayEntry &relay : relays) {
        // Relays with a zero address or port are skipped.
        if (relay.Addr == 0 || relay.Port == 0) continue;
        try {
            relay_->AddTranser(relay.Addr, relay.Port);
        } catch (...) {  // a relay the component refuses leaves the others to it
        }
    }
}

THallUser TAVRoom_MainForm::User() const {
    // A snapshot of the hall client's identity, used to build page addresses and decide links.
    THallUser u;
    u.UserId = client_->UserId();
    u.PasswordHash = client_->PasswordHash();
    u.UserGroup = client_->UserGroup();
    u.UserFlagA = client_->UserFlagA() != 0;
    return u;
}

void TAVRoom_MainForm::Box(const QString &text, const QString &caption) {
    // With no ShowBox hook, nothing is shown.
    if (ShowBox) ShowBox(caption, text);
}

void TAVRoom_MainForm::ResetTitle() {
    const QString title = Q(WebAddresses().BrandName) + "(大厅)";
    setWindowTitle(title);
    QApplication::setApplicationDisplayName(title);
}

void TAVRoom_MainForm::changeEvent(QEvent *e) {
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::ActivationChange) return;
    // coming back from another program (or a room window) lifts the hall above its room windows once
    if (!isActiveWindow()) {
        // deactivated_ makes the raise happen once per return to this window rather than on every
        // activation change.
        deactivated_ = true;
    } else if (deactivated_) {
        deactivated_ = false;
        raise();
    }
}

void TAVRoom_MainForm::showEvent(QShowEvent *e) {
    QMainWindow::showEvent(e);
    FirstShow();
}

void TAVRoom_MainForm::FirstShow() {
    // The district list reloads on every show; everything below runs only on the first show.
    if (district_page_) district_page_->Go(Q(WebAddresses().UrlArea));
    if (shown_once_) return;
    shown_once_ = true;
    pgcHallWb->setCurrentWidget(tsHall);
    TClientSettings settings(paths_.Client.Settings, paths_.Client.KeyDir);
    // The hall endpoint is read from settings and given to both the entry and the client before
    // the relay list and the online count are requested.
    entry_->HallAddr = ResolveHost(settings.HallServerIP());
    entry_->HallPort = settings.HallServerPort();
    client_->SetHallEndpoint(entry_->HallAddr, entry_->HallPort);
    LoadFavourites();
    ResetTitle();
    entry_->RequestRelayList();
    ShowHallHome();
    entry_->RequestOnlineCount();
}

void TAVRoom_MainForm::ShowHallHome() {
    // CurrentArea 0 marks the home page rather than a district.
    CurrentArea = 0;
    if (hall_page_) hall_page_->Go(HallHomeUrl(WebAddresses(), User()));
}

void TAVRoom_MainForm::ShowDistrict(uint32_t area) {
    CurrentArea = area;
    if (hall_page_) hall_page_->Go(DistrictUrl(WebAddresses(), User(), area));
}

void TAVRoom_MainForm::RefreshUserPanel() {
    const uint8_t group = client_->UserGroup();
    const std::string dir = ProgramDir();
    auto picture = [](QLabel *label, const std::string &path) {
        QPixmap pixmap;
        // A missing or unreadable picture clears the label instead of keeping the old one.
        if (FileExists(path) && pixmap.load(Q(path)))
            label->setPixmap(pixmap);
        else
            label->clear();
    };
    // Group 0 is the guest view: zero balances, and "游客" followed by the id.
    if (group != 0) {
        lblUserTick->setText(Q(client_->UserInfoValue("UserTick")));
        lblJingBi->setText(Q(client_->UserInfoValue("UserMoney")));
        lblMyID->setText(Q(client_->UserInfoValue("NickName")) + "(" + QString::number(client_->UserId()) +
                         ")");
        int face = 1;
        const std::string face_text = client_->UserInfoValue("FaceIndex");
        // Only all-digit text shorter than 6 characters is parsed, so stoi cannot fail or
        // overflow; anything else keeps face 1. Example: "12" shows face/12.bmp, "80" shows
        // face/80.gif, and "" shows face/1.bmp.
        if (!face_text.empty() && face_text.find_first_not_of("0123456789") == std::string::npos &&
            face_text.size() < 6)
            face = std::stoi(face_text);
        picture(imgMyFace, dir + "face/" + std::to_string(face) + (face > 71 ? ".gif" : ".bmp"));
        picture(imgUserGroup, dir + "Images/UserGroup/" + std::to_string(group) + ".gif");
    } else {
        lblUserTick->setText("0");
        lblJingBi->setText("0");
        lblMyID->setText("游客" + QString::number(client_->UserId()));
        picture(imgUserGroup, dir + "Images/UserGroup/0.gif");
        picture(imgMyFace, dir + "face/1.bmp");
    }
}

void TAVRoom_MainForm::LoadFavourites() {
    tvCollection->clear();
    for (const auto &fav : zv::LoadFavourites(paths_.Favourites)) {
        auto *item = new QTreeWidgetItem(tvCollection, QStringList{Q(fav.Text)});
        item->setData(0, Qt::UserRole, fav.RoomId);
    }
}

bool TAVRoom_MainForm::HallLink(const std::string &address) {
    // Returns true only to let the page load the address itself. Every other decision is acted on
    // here, and the page's own navigation is refused.
    const THallDecision d = DecideHallLink(address, WebAddresses(), User());
    switch (d.Action) {
        case THallAction::Navigate:
            if (hall_page_) hall_page_->Go(d.Url);
            return false;
        case THallAction::EnterRoom:
            // The decision's flag is stored before EnterRoom so that CompleteEntry uses it for
            // this entry.
            EnterFlag = d.Flag;
            EnterRoom(d.Room);
            return false;
        case THallAction::Allow: return true;
        default: return false;
    }
}

bool TAVRoom_MainForm::DistrictLink(const std::string &address) {
    const THallDecision d = DecideDistrictLink(address, WebAddresses(), User(), kWebGameAddress);
    switch (d.Action) {
        case THallAction::Allow: return true;
        case THallAction::ShowDistrict:
            // An area of 0 only switches to the hall tab.
            if (d.Area > 0) ShowDistrict(d.Area);
            pgcHallWb->setCurrentWidget(tsHall);
            return false;
        case THallAction::Box: Box(Q(d.Text)); return false;
        case THallAction::LaunchGame:
            // Launching needs a logged-in user id; with id 0 the link does nothing.
            if (client_->UserId() != 0)
                StartGame(ProgramPath("Game\\Jorund.exe"),
                          GameLaunchParameter(client_->UserId(), client_->PasswordHash()));
            return false;
        case THallAction::OpenBrowser: OpenInBrowser(WebAddressText(d.Url)); return false;
        case THallAction::ShowGame: ShowGamePage(d.Url); return false;
        case THallAction::Navigate:
            if (hall_page_) hall_page_->Go(d.Url);
            pgcHallWb->setCurrentWidget(tsHall);
            return false;
        default: return false;
    }
}

void TAVRoom_MainForm::ShowGamePage(const QUrl &url) {
    const int game = pgcHallWb->indexOf(tsCarGame);
    // Making the game tab visible also makes the hall tab visible.
    if (!pgcHallWb->isTabVisible(game)) {
        pgcHallWb->setTabVisible(game, true);
        pgcHallWb->setTabVisible(pgcHallWb->indexOf(tsHall), true);
    }
    pgcHallWb->setCurrentWidget(tsCarGame);
    btnCarRefresh->show();
    btnCarExit->show();
    // The page loads only for a new address, so following the same link again keeps the running
    // game.
    if (url != last_game_page_ && game_page_) game_page_->Go(url);
    last_game_page_ = url;
}

TFormBigRoom *TAVRoom_MainForm::RoomWindow(uint32_t room) const {
    auto it = rooms_.find(room);
    return it == rooms_.end() ? nullptr : it->second.get();
}

// Erasing the entry destroys the window held in the map.
void TAVRoom_MainForm::CloseRoomWindow(uint32_t room) { rooms_.erase(room); }

void TAVRoom_MainForm::CloseAllRoomWindows() {
    // Each session is closed before its window is destroyed.
    for (auto &[room, window] : rooms_) window->Session().Close();
    rooms_.clear();
    ResetTitle();
}

void TAVRoom_MainForm::FocusChanged(bool application_active, QWidget *active) {
    for (auto &[room, window] : rooms_) {
        // A room owns the focus when the active widget is its window, lies inside it, or is or
        // lies inside one of its floating windows. Its floating windows stay on top only while the
        // application is active and the room owns the focus. For example, switching to another
        // program turns topmost off for every room.
        bool owns = active && (active == window.get() || window->isAncestorOf(active));
        if (active && !owns)
            for (QWidget *w : window->FloatingWindows())
                owns = owns || w == active || w->isAncestorOf(active);
        window->SetFloatingTopmost(application_active && owns);
    }
}

void TAVRoom_MainForm::FreeFailedRoomWindows() {
    // Failed windows are dropped, so they neither count against MaxRooms nor block a fresh entry.
    std::erase_if(rooms_,
                  [](const auto &r) { return r.second->Session().LoginState() == TRoomLoginState::Failed; });
}

void TAVRoom_MainForm::ShowHint(const QString &text) {
    lblLoginHint->setText(text);
    // Centred in the window: a 1024 by 738 window and the 320 by 60 panel give (352, 339).
    pnlLoginHint->move((width() - pnlLoginHint->width()) / 2, (height() - pnlLoginHint->height()) / 2);
    pnlLoginHint->show();
    pnlLoginHint->raise();
}

void TAVRoom_MainForm::HideHint() { pnlLoginHint->hide(); }

void TAVRoom_MainForm::EnterRoom(uint32_t room) {
    // There is no entry without a user id, and none for room 0.
    if (client_->UserId() == 0 || room == 0) return;
    // A live window for the room is just brought forward; a failed one is replaced further on.
    if (TFormBigRoom *w = RoomWindow(room); w && w->Session().LoginState() != TRoomLoginState::Failed) {
        w->show();
        w->raise();
        return;
    }
    FreeFailedRoomWindows();
    // Counted after the failed windows are freed; at MaxRooms the entry stops with a message.
    if (static_cast<int32_t>(rooms_.size()) >= client_->MaxRooms()) {
        Box("您不能进入更多的房间了，请提升您的会员级别!");
        return;
    }
    ShowHint("正在创建房间.....");
    // Replaces the text just shown. The hint stays up until kRoomState, kRoomNotOpen, a refusal or
    // the entry timeout hides it.
    lblLoginHint->setText("正在连接服务器.....");
    // The answer comes back later as kRoomAnswered and is handled by CompleteEntry.
    entry_->StartEntry(room, static_cast<uint8_t>(LineIndex), client_->UserId(), client_->PasswordHash());
}

void TAVRoom_MainForm::CompleteEntry(uint32_t room) {
    lblLoginHint->setText("准备登录房间......");
    // The questions below run nested event loops, in which another kRoomAnswered can arrive. An
    // answer arriving while busy is dropped, and Done clears the flag on every return path.
    if (entering_busy_) return;
    // The flag survives only for a user with flag A.
    if (EnterFlag) EnterFlag = client_->UserFlagA() != 0;
    entering_busy_ = true;
    struct Done {
        bool &busy;
        ~Done() { busy = false; }
    } done{entering_busy_};
    TRoomLoginParam block = entry_->LoginBlock();
    // An answer whose block names a different room is ignored.
    if (block.RoomId != room) return;
    // a room that lost its link is entered again by the same window, with what it had
    if (TFormBigRoom *w = RoomWindow(room); w && w->Session().ReEntering() && block.ServerAddr != 0) {
        TRoomLoginParam again = w->Session().Param();
        again.ServerAddr = block.ServerAddr;
        again.ServerPort = block.ServerPort;
        again.RoomKey = block.RoomKey;
        // entered again as the first time: restricted, watching, hidden alike
        w->OpenRoom(again, client_->TrialAccount(), client_->UserFlagB() != 0, w->Session().HiddenLogin());
        return;
    }
    // A zero server address means the room is not open.
    if (block.ServerAddr == 0) {
        HideHint();
        Box("该房间没有开启。", "提示信息");
        return;
    }
    // A negative charge is asked about first, and refusing it cancels the entry.
    if (block.EntryCharge < 0 && !AskEntryCharge(Q(EntryChargeQuestion(block.EntryCharge)))) {
        HideHint();
        return;
    }
    const uint8_t group = client_->UserGroup();
    // Groups for which SkipsRoomPassword holds enter without a password; cancelling the question
    // cancels the entry.
    if (block.PasswordFlag && !SkipsRoomPassword(group)) {
        QString password;
        if (!AskRoomPassword(password)) {
            HideHint();
            return;
        }
        block.RoomPassword = password.toStdString();
    }
    lblLoginHint->setText("正在进入房间，获取房间信息.....");
    block.UserGroup = group;
    block.ClientVersion = client_version_;
    // The map slot is created only here, after every question was answered, so a cancelled entry
    // leaves no empty slot behind.
    auto &window = rooms_[room];
    if (!window) {
        window =
            std::make_unique<TFormBigRoom>(queue_, *sender_, *timers_, room_center_.get(), window_->handle());
        window->UrlRecharge = WebAddresses().UrlRecharge;
        // The settings directory is the parent of the settings file's path.
        window->SettingDir = std::filesystem::path(paths_.Client.Settings).parent_path().string();
        window->OpenDeclare = [] { ShowDeclareWindow(); };
        window->OnBalances = [this](const QString &coins, const QString &points) {
            // a guest's balances stay hidden
            if (client_->UserGroup() == 0) return;
            lblJingBi->setText(coins);
            lblUserTick->setText(points);
        };
    }
    // a trial account stays out of the room's administration; flag B watches private mics at once
    window->OpenRoom(block, client_->TrialAccount(), client_->UserFlagB() != 0, EnterFlag);
    // Recorded in LastEnterFlag, then cleared so the next entry starts without it.
    LastEnterFlag = EnterFlag;
    EnterFlag = false;
    // the window shows once the room admits the member (1529): a refusal leaves no empty room behind
    if (OnRoomOpened) OnRoomOpened(block);
}

intptr_t TAVRoom_MainForm::OnWindowMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    // Any exception from a handler is swallowed, and every message returns 0.
    try {
        switch (msg) {
            // The room number comes in lparam.
            case wm::kRoomAnswered: CompleteEntry(static_cast<uint32_t>(lparam)); break;
            case wm::kRoomPasswordHash:
                // The hall client takes over the password hash of that room's session.
                if (TFormBigRoom *w = RoomWindow(static_cast<uint32_t>(wparam)))
                    client_->SetPasswordHash(w->Session().Param().PasswordHash);
                break;
            case wm::kRoomState: {
                const uint32_t room = static_cast<uint32_t>(wparam);
                // another room closing meanwhile leaves the hint of the entry going on
                if (lparam == 0 || room == entry_->EnteringRoom()) HideHint();
                // A nonzero lparam clears the current room and resets the title instead of showing
                // a window.
                if (lparam != 0) {
                    CurrentRoom = 0;
                    ResetTitle();
                    break;
                }
                CurrentRoom = room;
                if (TFormBigRoom *w = RoomWindow(room)) {
                    // a window already showing came back from a lost link: its re-entry timer runs
                    // until its own entry stops it
                    if (w->isVisible())
                        w->Session().HandleWindowMessage(wm::kRoomTimers, 1, 1);
                    else
                        w->show();
                    w->raise();
                    w->activateWindow();
                }
                break;
            }
            case wm::kOpenOptions: OpenOptions(); break;
            case wm::kRoomNotOpen:
                HideHint();
                Box("该房间没有开启。", "提示信息");
                break;
            case wm::kRefreshUserPanel: RefreshUserPanel(); break;
            case wm::kShowUserInfo: ShowUserInfo(static_cast<uint32_t>(wparam)); break;
            // A wparam of 1 carries the count in lparam; any other value reports a failure.
            case wm::kOnlineCount:
                // the number online as the hall server counts it (never doubled for show)
                if (wparam == 1)
                    lblCurUserOnline->setText(QString::number(static_cast<int64_t>(lparam)));
                else
                    Box("获取在线人数失败");
                break;
            case wm::kAddFavourite: {
                const uint32_t room = static_cast<uint32_t>(wparam);
                TFormBigRoom *w = RoomWindow(room);
                // named as the room names itself: "欢乐大厅(1001)"
                const std::string name = w ? w->Session().Room().Name : std::string();
                AddFavourite(paths_.Favourites, room,
                             name.empty() ? std::to_string(room) : name + "(" + std::to_string(room) + ")");
                LoadFavourites();
                break;
            }
            case wm::kCloseRoom:
                // the entry timer belongs to the room being closed only: another entry keeps its own
                if (entry_->EnteringRoom() == static_cast<uint32_t>(lparam)) entry_->StopTimer();
                CloseRoomWindow(static_cast<uint32_t>(lparam));
                ResetTitle();
                break;
            case wm::kStartHeartbeat: client_->StartHeartbeat(); break;
            case wm::kShowSystemMessage:
                // 1: the hall client's popup text; 0: the last server notice again
                ShowSystemMessage(wparam == 1 ? client_->PopupText() : last_notice_);
                break;
            case wm::kRelocateRoom:
                // Relocation uses the line chosen at this moment.
                entry_->Relocate(static_cast<uint32_t>(lparam), static_cast<uint8_t>(LineIndex));
                break;
            default: break;
        }
    } catch (...) {
    }
    return 0;
}

void TAVRoom_MainForm::ShowSystemMessage(const std::string &text) {
    // Empty text shows nothing.
    if (text.empty()) return;
    if (ShowSysMessage) {
        ShowSysMessage(Q(text));
        return;
    }
    // Created once without a parent and reused for later messages.
    if (!sys_message_) sys_message_ = new TfrmSysMessage(nullptr);
    sys_message_->ShowMessage(Q(text));
}

void TAVRoom_MainForm::OpenSafeBox() {
    if (!safe_box_) {
        safe_box_ = new TfmSafeBox(queue_, *client_);
        // Created once and kept as a separate window owned by this form; Prepare runs before each
        // modal run.
        safe_box_->setParent(this, Qt::Window);
        safe_box_->OpenInBrowser = [this](const std::string &url) { OpenInBrowser(url); };
    }
    safe_box_->Prepare();
    ExecDialog(*safe_box_);
}

void TAVRoom_MainForm::OpenOptions() {
    // A fresh dialog is made each time, and OnOptionsOpened can adjust it before it runs.
    TfrmOption options(queue_, *client_, paths_.Client);
    options.OpenInBrowser = [this](const std::string &url) { OpenInBrowser(url); };
    if (OnOptionsOpened) OnOptionsOpened(options);
    ExecDialog(options);
}

void TAVRoom_MainForm::ShowUserInfo(uint32_t user) {
    if (!user_info_) {
        user_info_ = new TUserInfoForm(queue_);
        user_info_->setParent(this, Qt::Window);
        user_info_->OnRefresh = [this](uint32_t n) { client_->RequestUserInfo(n); };
    }
    // answers arrive on a delivery thread; the text travels with the call to the window's thread
    ZvWindow *const target = user_info_->Handle();
    TUserInfoForm *const form = user_info_;
    // Set again on each call so that answers go to the one form created above.
    client_->OnUserInfo = [target, form](uint32_t id, const std::string &text) {
        PostCall(target, [form, id, text] { form->Fill(id, text); });
    };
    user_info_->ShowFor(user);
}

void TAVRoom_MainForm::closeEvent(QCloseEvent *e) {
    // A CloseQuery that returns false keeps the window open; with no CloseQuery set, the window
    // closes.
    if (CloseQuery && !CloseQuery()) {
        e->ignore();
        return;
    }
    e->accept();
}

}  // namespace zv
