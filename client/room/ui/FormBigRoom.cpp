/*
 * The chat room's main window. It builds the top bar, media dock, chat pane, member list, effect
 * buttons and gift panel, then connects them to a room session and the helpers built on it: chat,
 * mic slots, mic state, admin, gifts, effects and games. Callbacks from the delivery side either
 * hand their work to the chat, which queues HTML lines, or return to the window thread through
 * PostMessage or PostCall on the Window handle, where OnWindowMessage dispatches them after the
 * session has seen each message. Dialogs are created on first use and kept; the process-wide game
 * window is bound to whichever room opened a game last. OpenRoom starts an entry, and kRoomEntered
 * then loads settings, filters and member lists.
 */
#include "client/room/ui/FormBigRoom.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QThread>
#include <QVBoxLayout>

#include <QActionGroup>
#include "client/features/MessageDialogs.h"
#include "client/foundation/Brand.h"
#include "client/foundation/Catalogues.h"
#include "client/foundation/PublicRes.h"
#include "client/messaging/WindowMessages.h"
#include "client/room/EmotionConfig.h"
#include "client/room/RoomAdmin.h"
#include "client/room/RoomEffects.h"
#include "client/room/RoomGames.h"
#include "client/room/RoomGifts.h"
#include "client/room/RoomMic.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/EffectDialogs.h"
#include "client/room/ui/FoldingBar.h"
#include "client/room/ui/GameWindow.h"
#include "client/room/ui/GiftDialogs.h"
#include "client/room/ui/GiftPanel.h"
#include "client/room/ui/MediaDock.h"
#include "client/room/ui/MemberPanel.h"
#include "client/room/ui/MicSlots.h"
#include "client/room/ui/RoomSettingForm.h"
#include "client/room/ui/SoundFile.h"
#include "client/room/ui/SoundPanel.h"
#include "client/web/WebAddress.h"
#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace zv {
namespace {

// The object name is what style sheets and findChild match, so each widget a skin may address gets
// one.
QPushButton *Button(QWidget *parent, const char *name, const QString &text) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

QLabel *Label(QWidget *parent, const char *name) {
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

// one game window for the process, and the room window its handlers point into
TfrmGame *game_window = nullptr;
// The room whose games_ the game window's Bridge handlers call into; set in OpenGame and cleared
// by that room's destructor.
TFormBigRoom *game_owner = nullptr;

}  // namespace

// Null until some room has opened a game, and again after the application's post routine has
// deleted the window.
TfrmGame *TFormBigRoom::GameWindow() { return game_window; }

// The order of construction matters: the widgets come first, then the Window whose handle the
// session needs, then the chat, mic, admin, gifts, effects and games helpers, each taking
// references to the ones made before it.
TFormBigRoom::TFormBigRoom(MessageQueue &queue, ITransSender &sender, TimerService &timers,
                           TRoomControlCenter *center, ZvWindow *hall)
    : timers_(timers), center_(center), hall_(hall) {
    setObjectName("TFormBigRoom");
    setWindowTitle("聊天室");
    resize(kClientWidth, kClientHeight);

    auto *central = new QWidget(this);
    central->setObjectName("pnlRoom");
    setCentralWidget(central);
    auto *root = new QVBoxLayout(central);
    auto *top = new QHBoxLayout;
    ImgLogo = Label(this, "ImgLogo");
    ImgLogo->setAccessibleName("标志");
    top->addWidget(ImgLogo);
    lblRoomName = Label(this, "lblRoomName");
    lblMoney = Label(this, "lblMoney");
    lblUserTick = Label(this, "lblUserTick");
    imgImgSignal = Label(this, "imgImgSignal");
    imgImgSignal->setFixedSize(40, 16);
    imgImgSignal->setStyleSheet("background: #cfd8dc;");
    imgSignalTemp = Label(imgImgSignal, "imgSignalTemp");
    // A 9-pixel bar at the right end of the 40-pixel signal box; kRoomLinkQuality moves it to the
    // offset SignalOffset returns.
    imgSignalTemp->setGeometry(31, 0, 9, 16);
    imgSignalTemp->setStyleSheet("background: #4caf50;");
    btnCollect = Button(this, "btnCollect", "收藏房间");
    bttnAVSetting = Button(this, "bttnAVSetting", "视频设置");
    bttnAudioSet = Button(this, "bttnAudioSet", "音频设置");
    bttnRoomMng = Button(this, "bttnRoomMng", "房间管理");
    // Shown on entry only to the room owner or to user groups 1 and 29.
    bttnRoomMng->hide();
    btnExit = Button(this, "btnExit", "退出房间");
    top->addWidget(lblRoomName);
    top->addWidget(new QLabel("金币：", this));
    top->addWidget(lblMoney);
    top->addWidget(new QLabel("积分：", this));
    top->addWidget(lblUserTick);
    top->addWidget(new QLabel("游戏点：", this));
    lblGamePoint = Label(this, "lblGamePoint");
    top->addWidget(lblGamePoint);
    btnCharge = Button(this, "btnCharge", "充值");
    btnConsumerD = Button(this, "btnConsumerD", "礼品盒");
    btnFire = Button(this, "btnFire", "烟花");
    top->addWidget(imgImgSignal);
    pnlSound = new TSoundPanel(this);
    top->addWidget(pnlSound);
    bttnMicMng = Button(this, "bttnMicMng", "排麦");
    btnDownMic = Button(this, "btnDownMic", "下麦");
    // Shown instead of the mic menu button when kRoomMicButtons arrives with lparam 0.
    btnDownMic->hide();
    ppMicOrder = new QMenu(this);
    ppMicOrder->setObjectName("ppMicOrder");
    // A QActionGroup is exclusive by default, so checking one mic state unchecks the others.
    auto *mic_group = new QActionGroup(this);
    // The tag is the index into MicMenu's state table; actions built with shown false are in the
    // group but not in the menu, so CheckMicRadio can still check them and clear the visible ones.
    auto mic_action = [&](const char *name, const QString &text, int tag, bool shown) {
        QAction *a = new QAction(text, this);
        a->setObjectName(name);
        a->setCheckable(true);
        a->setData(tag);
        mic_group->addAction(a);
        if (shown) ppMicOrder->addAction(a);
        connect(a, &QAction::triggered, this, [this, tag] { MicMenu(tag); });
        return a;
    };
    // Tags 0, 2, 3, 1 and 5 map to public, VIP private, accepted private, no mic and live in
    // MicMenu's table.
    acPublicMic = mic_action("acPublicMic", "上公麦", 0, true);
    acPrivateVIPMic = mic_action("acPrivateVIPMic", "开启私麦（仅VIP用户可接收）", 2, true);
    acPrivateAcceptMic = mic_action("acPrivateAcceptMic", "开启私麦（需要同意可接收）", 3, true);
    acFreeMic = mic_action("acFreeMic", "下麦", 1, false);
    acHallPublicMic = mic_action("acHallPublicMic", "视频直播", 5, false);
    // The window starts with no mic, matching a member who has not yet published.
    acFreeMic->setChecked(true);
    ppMicOrder->addSeparator();
    // These checkable items are outside the group, so video and audio switch on and off
    // independently of the mic state.
    auto take = [&](const char *name, const QString &text, bool on) {
        QAction *a = ppMicOrder->addAction(text);
        a->setObjectName(name);
        a->setCheckable(true);
        a->setChecked(on);
        return a;
    };
    // Read when kMemberPublish arrives, to decide whether the new turn publishes video.
    cbTakeVideo = take("cbTakeVideo", "带视频上麦", true);
    // off unless chosen: the publishing window starts without sound, its own switch turns it on
    cbTakeAudio = take("cbTakeAudio", "带音频上麦", false);
    bttnMicMng->setMenu(ppMicOrder);
    top->addWidget(bttnMicMng);
    top->addWidget(btnDownMic);
    // the buttons whose showing the window never changes fold into "更多" on a narrow screen
    tbRoomTools = new TFoldingBar(this);
    tbRoomTools->setObjectName("tbRoomTools");
    // Added left to right; the bar folds from the end, so the account settings buttons go into
    // "更多" first.
    for (QPushButton *b : {btnCharge, btnConsumerD, btnFire, btnCollect, bttnAVSetting, bttnAudioSet})
        tbRoomTools->AddButton(b);
    // A stretch factor of 1 gives the bar whatever width the fixed labels and buttons leave over.
    top->addWidget(tbRoomTools, 1);
    top->addWidget(bttnRoomMng);
    top->addWidget(btnExit);
    lblDeclare = Label(this, "lblDeclare");
    // Activating the link calls OpenDeclare when it is set; the href itself is never followed.
    lblDeclare->setText("<a href=\"#\">声明</a>");
    lblDeclare->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    top->addWidget(lblDeclare);
    root->addLayout(top);

    auto *body = new QHBoxLayout;
    pnlVideo = new TMediaDock(this);
    pnlChat = new TChatPanel(this);
    pgcUsers = new TMemberPanel(this, ProgramDir());
    pgcUsers->setMinimumWidth(220);
    body->addWidget(pnlVideo);
    body->addWidget(pnlChat, 1);
    auto *right = new QVBoxLayout;
    right->addWidget(pgcUsers, 1);
    {
        // two rows of three: one row of six would widen the window beyond a small screen
        auto *effects = new QGridLayout;
        btnMagicFace = Button(this, "btnMagicFace", "魔法表情");
        btnSeal = Button(this, "btnSeal", "印章");
        bttnSpeaker = Button(this, "bttnSpeaker", "小喇叭");
        btnGongGao = Button(this, "btnGongGao", "临时公告");
        btnJifenduih = Button(this, "btnJifenduih", "积分兑换");
        btnDice = Button(this, "btnDice", "骰子");
        btnDice->setToolTip("骰子");
        int n = 0;
        // Placed at row n / 3, column n % 3, so the exchange button, fourth in this list, starts
        // the second row and the bulletin and dice buttons follow it.
        for (QPushButton *b : {btnMagicFace, btnSeal, bttnSpeaker, btnJifenduih, btnGongGao, btnDice}) {
            effects->addWidget(b, n / 3, n % 3);
            ++n;
        }
        right->addLayout(effects);
    }
    pnlGift = new TGiftPanel(this, ProgramDir());
    pnlGift->setFixedHeight(210);
    right->addWidget(pnlGift);
    body->addLayout(right);
    root->addLayout(body, 1);

    // Every message posted to this handle, from any thread, ends up in OnWindowMessage on the
    // window's thread.
    window_ = std::make_unique<Window>(
        queue, [this](uint32_t m, uintptr_t w, intptr_t l) { return OnWindowMessage(m, w, l); });
    // The session gets the window handle; every message reaching the window passes through
    // session_->HandleWindowMessage before the window's own switch.
    session_ = std::make_unique<TRoomSession>(sender, timers, window_->handle(), hall_);
    // ShowFailure is read when the failure happens, so the handler assigned further down is the
    // one used.
    session_->OnFailure = [this](const std::string &text) {
        if (ShowFailure) ShowFailure("登录失败", QString::fromStdString(text));
    };
    session_->OnClosed = [this](const std::string &text) {
        if (ShowNotice) ShowNotice("系统消息", QString::fromStdString(text));
    };
    // The chat writes its lines into html_queue_, which the chat pane attached below reads.
    chat_ = std::make_unique<TRoomChat>(*session_, html_queue_, ProgramDir());
    // delivery threads: the chat builds its lines there and queues them; the window is only told
    session_->OnChatLine = [this](const room::ChatMessage &m) { chat_->OnChatLine(m); };
    session_->OnWelcomeText = [this](const std::string &text) { chat_->OnWelcomeText(text); };
    session_->OnAcclaimed = [this](const room::Acclaimed &a) {
        // a member's link report: the delay mark of the window showing it
        if (a.AcclaimId == room::kLinkReport)
            PostMessage(window_->handle(), wm::kRoomRecvDelay, a.SenderId, intptr_t(a.TargetId));
        else
            chat_->OnAcclaimed(a);
    };
    session_->OnAcclaimResult = [this](uint8_t result) { chat_->OnAcclaimResult(result); };
    // The chat chooses the message number; the window only relays it to its own handle.
    chat_->OnAcclaimCount = [this](uint32_t msg, uint32_t target, uint32_t count) {
        PostMessage(window_->handle(), msg, target, intptr_t(count));
    };
    session_->OnMemberArrived = [this](const room::UserRecord &u) { chat_->OnMemberArrived(u); };
    session_->OnMemberLeft = [this](const room::UserRecord &u) { chat_->OnMemberLeft(u); };
    {
        TMemberLineContext lines;
        if (TPublicRes *res = TPublicRes::Instance()) {
            // the hub is read-only once made, so delivery threads may read it
            lines.TypeColour = [res](uint8_t type) { return res->GroupColor(type); };
            // A car id the hub does not know yields no name.
            lines.CarName = [res](uint32_t car) -> std::optional<std::string> {
                const TMyCar *c = res->Cars.Find(car);
                if (!c) return std::nullopt;
                return c->CarName;
            };
        }
        lines.CarImagesUrl = WebAddresses().UrlCarImages;
        chat_->SetMemberLineContext(std::move(lines));
    }
    {
        THashList<TAccalimItem> acclaims;
        // The acclaim list is keyed by its index: entries without a value are skipped, and for a
        // repeated index the later entry wins.
        LoadAccalim(ProgramPath("Accalim\\Accalim.xml"), ProgramDir() + "Accalim/", acclaims);
        std::map<uint32_t, TRoomChat::TAcclaimKind> kinds;
        for (const auto &item : acclaims)
            if (item.value) kinds[uint32_t(item.value->Index)] = {item.value->Name, item.value->Html};
        chat_->SetAcclaims(std::move(kinds));
    }
    // The handle is read once and captured by value, so the posting lambdas do not go through
    // window_.
    ZvWindow *const self = window_->handle();
    session_->OnShake = [this, self](uint32_t sender) {
        // Shaking moves the window and reads the member table, so it runs on the window's thread.
        PostCall(self, [this, sender] { ShakenBy(sender); });
    };
    chat_->OnAddressedToMe = [this, self] { PostMessage(self, wm::kRoomFlash, 0, 0); };
    // ShowTip takes HTML, so the plain tip text is escaped first.
    session_->OnTip = [this](const std::string &text) { chat_->ShowTip(EscapeHtml(text)); };
    // the re-entry tick runs on this thread: the views go with the member table
    session_->OnMembersCleared = [this] { pgcUsers->Clear(); };
    // The pane reads members from the session, lines from the queue and actions from the chat.
    pnlChat->Attach(session_.get(), chat_.get(), &html_queue_, ProgramDir());
    pnlChat->RoomWindow = window_->handle();
    // A click on a member link in the chat selects that member in the list; only a member still
    // present also becomes the gift receiver.
    pnlChat->OnMemberLink = [this](uint32_t id) {
        pgcUsers->Select(id);
        if (const auto m = session_->Member(id))
            pnlGift->SelectReceiver(id, QString::fromStdString(m->User.NickName), session_->Param().UserId);
    };
    mic_ = std::make_unique<TMicSlots>(queue, *session_, *chat_, pnlVideo, pnlChat, window_->handle());
    room_mic_ = std::make_unique<TRoomMic>(*session_);
    admin_ = std::make_unique<TRoomAdmin>(*session_, *chat_, html_queue_);
    {
        // The gift catalogue comes from the shared hub when there is one; otherwise it is read
        // from the program's GiftList.xml into the window's own list, together with the fireworks
        // prices.
        TPublicRes *hub = TPublicRes::Instance();
        TFireworksPrices prices;
        if (hub)
            hub->EnsureGifts();
        else
            LoadGiftList(ProgramPath("GiftImage\\GiftList.xml"), own_gifts_, prices);
        gifts_ = std::make_unique<TRoomGifts>(*session_, *chat_, html_queue_, hub ? hub->Gifts : own_gifts_,
                                              hub ? hub->FireworksPrices : prices, ProgramDir());
        // The panel is built from the catalogue TRoomGifts holds, so the panel and the sends agree
        // on ids.
        pnlGift->Build(gifts_->Catalogue());
    }
    {
        TPublicRes *hub = TPublicRes::Instance();
        // The same choice as for gifts: the hub's shared magic emotions and seals, or the window's
        // own copies read from their XML files.
        if (hub) {
            hub->EnsureMagicEmotions();
            hub->EnsureSeals();
        } else {
            LoadMagicEmotions(ProgramPath("MigFace\\migface.xml"), own_emotions_);
            LoadSealList(ProgramPath("Seal\\SealList.xml"), own_seals_);
        }
        effects_ = std::make_unique<TRoomEffects>(*session_, *chat_, hub ? hub->MagicEmotions : own_emotions_,
                                                  hub ? hub->Seals : own_seals_, ProgramDir());
        // window's thread: the sends run there
        effects_->OnPaidSent = [this] { gifts_->NoteGiftSent(timers_.clock().NowMs()); };
        // The movie for a magic emotion is MigFace/<id>.swf, played on the window's thread.
        effects_->OnPlayMagic = [this, self](uint32_t id) {
            PostCall(self,
                     [this, id] { PlayMovie(ProgramDir() + "MigFace/" + std::to_string(id) + ".swf"); });
        };
    }
    games_ = std::make_unique<TRoomGames>(*session_, *chat_, html_queue_, timers.clock().NowMs());
    // These three are handled near the end of OnWindowMessage: the first shows the dice refusal,
    // the second stores game points on the game window, the third passes the answer to a running
    // game.
    games_->OnDiceRefused = [self] { PostMessage(self, 2046, 0, 0); };
    games_->OnGamePoints = [self](uint32_t points) { PostMessage(self, 2054, points, 0); };
    games_->OnStartAnswer = [self](uint8_t allowed, uint32_t value) {
        PostMessage(self, 2052, allowed, intptr_t(value));
    };
    {
        TPublicRes *hub = TPublicRes::Instance();
        THashList<TGame> own_games;
        // The hub's game list is loaded only while it is empty; without a hub a local list is read
        // for this panel build.
        if (hub && hub->Games.Empty()) hub->LoadGames();
        if (!hub) LoadGameList(ProgramPath("GameItem\\GameList.xml"), own_games);
        pnlGift->BuildGames(hub ? hub->Games : own_games);
    }
    pnlGift->OnGameDoubleClicked = [this](const TGame &g) { OpenGame(g); };
    connect(btnDice, &QPushButton::clicked, this, [this] { ThrowDice(); });
    connect(btnJifenduih, &QPushButton::clicked, this, [this] { OpenExchange(); });
    connect(pnlChat->cbNoDice, &QAction::toggled, this, [this](bool on) { games_->SetNoDice(on); });
    connect(lblDeclare, &QLabel::linkActivated, this, [this] {
        if (OpenDeclare) OpenDeclare();
    });
    // It returns 1 on confirmation; OpenExchange checks for exactly that.
    AskExchange = [this](const QString &caption, const QString &message, int rate, QString &text) {
        return ShowExchangeBox(this, caption, message, rate, QChar(), text, "确定", "取消");
    };
    AskGamePoints = [this](const QString &caption, const QString &message, uint32_t points,
                           const QString &per_point, QString &text) {
        return ShowGamePointsBox(this, caption, message, points, per_point, QChar(), text, "确定", "取消");
    };
    // The magic emotion goes to whichever member the member list currently has.
    connect(btnMagicFace, &QPushButton::clicked, this,
            [this] { OpenMagicEmotions(pgcUsers->CurrentMember); });
    connect(btnSeal, &QPushButton::clicked, this, [this] {
        // The seal goes to the chat pane's current target; a target of 0 means none is chosen and
        // only prints the tip.
        if (const uint32_t id = pnlChat->Target())
            OpenSeals(id);
        else
            chat_->ShowTip("<font color=red>【提示】：请选择盖章的用户！</font>");
    });
    connect(bttnSpeaker, &QPushButton::clicked, this, [this] { OpenSpeaker(); });
    connect(btnGongGao, &QPushButton::clicked, this, [this] { OpenBulletin(); });
    pgcUsers->OnGiveSeal = [this](uint32_t id) {
        if (id)
            OpenSeals(id);
        else
            chat_->ShowTip("<font color=red>【提示】：请选择用户！</font>");
    };
    pgcUsers->OnClearSeal = [this](uint32_t id) { ClearSealOf(id); };
    // A modal confirmation that counts only an explicit accept; closing the tip window counts as
    // no.
    ConfirmClearSeal = [this](const QString &text) {
        TfmCancelSealTip tip(this);
        tip.lblTip->setText(text);
        return tip.exec() == QDialog::Accepted;
    };
    connect(pnlChat->cbNoMagic, &QAction::toggled, this, [this](bool on) { effects_->SetNoMagic(on); });
    // PlayMovie and StartFireworks launch players only through this handler and do nothing while
    // it is empty.
    StartPlayer = [](const std::string &path, const std::vector<std::string> &args) {
        StartProgram(path, args);
    };
    PlaySound = [](const std::string &path) { PlaySoundFile(path); };
    // The gifts' sound request is forwarded to the window's PlaySound at the moment it is played,
    // so a later replacement is used.
    gifts_->PlaySound = [this](const std::string &path) {
        if (PlaySound) PlaySound(path);
    };
    // These gift events change widgets or move the window, so each is posted to the window's
    // thread.
    gifts_->OnGiftSent = [this, self] { PostCall(self, [this] { pnlGift->ResetQuantity(); }); };
    gifts_->OnCityReload = [this, self] { PostCall(self, [this] { ShowCastle(); }); };
    gifts_->OnBanner = [this, self](uint32_t id) { PostCall(self, [this, id] { GiftBanner(id); }); };
    gifts_->OnShake = [this, self] { PostCall(self, [this] { ShakeWindow(); }); };
    gifts_->OnFireworksResult = [this, self](uint8_t result) {
        PostCall(self, [this, result] {
            // the description file still holds the style the dialog wrote
            if (result == 0) StartFireworks(0);
        });
    };
    connect(btnFire, &QPushButton::clicked, this,
            [this] { OpenFireworks(fireworks_dialog_ ? fireworks_dialog_->FireType() : 0); });
    Ac_GiftView = new QAction("礼物赠送列表", this);
    Ac_GiftView->setObjectName("Ac_GiftView");
    addAction(Ac_GiftView);
    connect(Ac_GiftView, &QAction::triggered, this, [this] { OpenGiftViewer(); });
    // The gift-box button and the action share one path into OpenGiftViewer.
    connect(btnConsumerD, &QPushButton::clicked, Ac_GiftView, &QAction::trigger);
    pgcUsers->OnGiveTarget = [this](uint32_t id) {
        if (const auto m = session_->Member(id))
            pnlGift->SelectReceiver(id, QString::fromStdString(m->User.NickName), session_->Param().UserId);
    };
    pgcUsers->OnRewardGift = [this](uint32_t id) { OpenRewardGift(id); };
    pgcUsers->OnViewProfile = [this](uint32_t id) { PostMessage(hall_, wm::kShowUserInfo, id, 0); };
    gifts_->OnFireworksBloom = [this, self](uint8_t style) {
        PostCall(self, [this, style] { StartFireworks(style); });
    };
    pnlGift->OnGiftClicked = [this](int32_t id) { GiftClicked(id); };
    // Each tick sends one queued batch gift; the timer stops itself when BatchStep reports nothing
    // was sent.
    batch_timer_ = new QTimer(this);
    batch_timer_->setInterval(int(TRoomGifts::kBatchStepMs));
    connect(batch_timer_, &QTimer::timeout, this, [this] {
        if (!gifts_->BatchStep(timers_.clock().NowMs())) batch_timer_->stop();
    });
    // Any of the four filter toggles reapplies all filters; only the gift-message switch also
    // tells the room through SetNoGiftMessages.
    for (QAction *a : {pnlChat->cbNoGiftMsg, pnlChat->cbBouns, pnlChat->mniNoSound, pnlChat->cbNoSWF})
        connect(a, &QAction::toggled, this, [this, a](bool on) {
            if (a == pnlChat->cbNoGiftMsg) gifts_->SetNoGiftMessages(on);
            ApplyGiftFilters();
        });
    connect(btnCharge, &QPushButton::clicked, this, [this] {
        // The upgrade link is opened only if it is a web address and a browser opener has been
        // set.
        const std::string url = chat_->UpgradeLink();
        if (IsWebAddress(url) && pnlChat->OpenInBrowser) pnlChat->OpenInBrowser(url);
    });
    // Admin list changes arrive off the window thread; they are dropped when the settings form has
    // not been made yet.
    admin_->OnListChanged = [this, self](uint8_t list, uint32_t id, bool added) {
        PostCall(self, [this, list, id, added] {
            if (settings_form_) settings_form_->ListChanged(list, id, added);
        });
    };
    admin_->OnListReceived = [this, self](uint8_t list) {
        PostCall(self, [this, list] {
            if (settings_form_) settings_form_->ListReceived(list);
        });
    };
    admin_->OnRoomChanged = [this, self] { PostCall(self, [this] { ShowRoomName(); }); };
    // Only choice 1, the first button, counts as consent.
    Confirm = [this](const QString &question) {
        return ShowChoiceBox(this, "提示", question, QString::fromStdString(ProgramDir()), "确定", "取消",
                             ikQuestion) == 1;
    };
    // The member menu's visible and enabled items come from the admin rules for that member and
    // the place the menu was opened from.
    pgcUsers->StateFor = [this](uint32_t id, bool from_list) {
        return MenuState(admin_->Context(id, from_list));
    };
    pgcUsers->OnAdmin = [this](TAdminItem item, uint32_t id) { AdminCommand(int(item), id); };
    pgcUsers->OnCopy = [this](uint32_t id, bool nickname) {
        const auto m = session_->Member(id);
        // A nickname copy falls back to the id when the member is gone or has no nickname.
        const std::string text =
            nickname && m && !m->User.NickName.empty() ? m->User.NickName : std::to_string(id);
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
    pnlChat->OnMemberMenu = [this](uint32_t id) {
        // the pane made the member the chat target; the gift goes to it too
        if (const auto m = session_->Member(id))
            pnlGift->SelectReceiver(id, QString::fromStdString(m->User.NickName), session_->Param().UserId);
        // The same menu as in the member list, at the mouse position.
        pgcUsers->PopupMember(id, QCursor::pos(), false);
    };
    mic_->OnPopupMenu = [this](uint32_t id, int) {
        // A slot with no member, id 0, opens no menu.
        if (id) pgcUsers->PopupMember(id, QCursor::pos(), false);
    };
    ppmRoomMng = new QMenu(this);
    ppmRoomMng->setObjectName("ppmRoomMng");
    acLockRoom = ppmRoomMng->addAction("锁房");
    acLockRoom->setObjectName("acLockRoom");
    acUnlockRoom = ppmRoomMng->addAction("解锁");
    acUnlockRoom->setObjectName("acUnlockRoom");
    acSetRoomInfo = ppmRoomMng->addAction("修改房间设置");
    acSetRoomInfo->setObjectName("acSetRoomInfo");
    bttnRoomMng->setMenu(ppmRoomMng);
    // Visibility and enabling are recomputed each time the menu opens, using the room context (id
    // 0), because rights and room state may change after entry.
    connect(ppmRoomMng, &QMenu::aboutToShow, this, [this] {
        const TMenuState state = MenuState(admin_->Context(0, false));
        const std::pair<QAction *, TAdminItem> items[] = {{acLockRoom, TAdminItem::Lock},
                                                          {acUnlockRoom, TAdminItem::Unlock},
                                                          {acSetRoomInfo, TAdminItem::RoomSettings}};
        for (const auto &[a, item] : items) {
            a->setVisible(state[size_t(item)].Visible);
            a->setEnabled(state[size_t(item)].Enabled);
        }
    });
    connect(acLockRoom, &QAction::triggered, this, [this] { admin_->Run(TAdminItem::Lock, 0); });
    connect(acUnlockRoom, &QAction::triggered, this, [this] { admin_->Run(TAdminItem::Unlock, 0); });
    connect(acSetRoomInfo, &QAction::triggered, this, [this] { OpenRoomSettings(); });
    room_mic_->OnStopPublishing = [this] { mic_->StopPublishing(); };
    ShowLinkDialog = [this](const QString &caption, const QString &text, const QString &link_text,
                            const QString &url) { ShowLinkBox(this, caption, text, link_text, url); };
    // A private mic the member may not receive leads to the upgrade dialog.
    mic_->OnNoVipRight = [this] {
        if (ShowLinkDialog)
            ShowLinkDialog("提示信息", "您没有接收VIP私麦的权限!", "办理VIP会员自由享受私麦权限",
                           QString::fromStdString(chat_->UpgradeLink()));
    };
    mic_->OnGiftTarget = [this](uint32_t id, const std::string &nickname) {
        pnlGift->AddReceiver(id, QString::fromStdString(nickname), session_->Param().UserId);
    };
    // The added mic time, in milliseconds, is applied to the slot on the window's thread.
    admin_->OnMicTimeAdded = [this, self](uint32_t id, uint32_t ms) {
        PostCall(self, [this, id, ms] { mic_->AddMicTime(id, ms); });
    };
    session_->OnMicResult = [this](uint8_t result) { chat_->OnMicResult(result); };
    session_->OnMicStateChanged = [this](const room::UserRecord &u, uint8_t old) {
        chat_->OnMicStateChanged(u, old);
        // a successful invitation watches the next VIP private mic at once
        if (u.State.MicState == room::kMicPrivateVip && session_->TakeAutoReceive()) {
            const uint32_t owner = u.UserId;
            PostCall(window_->handle(), [this, owner] { mic_->AskPrivateMic(owner); });
        }
    };
    // Muting reaches the sending window only while one exists, that is, while this member
    // publishes.
    pnlSound->OnMicMute = [this](bool muted) {
        if (mic_->SendForm()) mic_->SendForm()->SetMicMuted(muted);
    };
    // Leaving the mic is a request for the no-mic state, refused or accepted through SetMicState.
    connect(btnDownMic, &QPushButton::clicked, this, [this] { SetMicState(room::kMicNone); });
    session_->OnPrivateMicAsked = [this](const room::UserRecord &u) { chat_->OnPrivateMicAsked(u); };
    session_->OnPrivateMicLink = [this](const room::UserRecord &u, uint8_t state) {
        chat_->OnPrivateMicLink(u, state);
    };
    pnlChat->OnPrivateMicOffer = [this](uint32_t owner) {
        const std::string refusal = mic_->AskPrivateMic(owner);
        if (!refusal.empty()) chat_->ShowTip(refusal);
    };
    pnlChat->OnPrivateMicDecision = [this](uint32_t viewer, bool accept) { mic_->Decide(viewer, accept); };
    // std::function is copied here, so the member list keeps the pane's handler as it is now, set
    // just above.
    pgcUsers->OnRecvPrivateMic = pnlChat->OnPrivateMicOffer;
    pgcUsers->OnAcceptPrivateMic = [this](uint32_t viewer) { mic_->Decide(viewer, true); };
    // The member menu's action number is cast straight to TRoomMic::TAction; a refusal is shown
    // escaped in the chat.
    pgcUsers->OnMicAction = [this](int action, uint32_t target) {
        const std::string refusal = room_mic_->Act(TRoomMic::TAction(action), target);
        if (!refusal.empty()) chat_->ShowTip(EscapeHtml(refusal));
    };
    // Picking yourself or a member who has left does nothing; otherwise the member becomes both
    // gift receiver and chat target, named by nickname or by id.
    pgcUsers->OnPick = [this](uint32_t id) {
        if (id == session_->Param().UserId) return;
        const auto member = session_->Member(id);
        if (!member) return;
        pnlGift->SelectReceiver(id, QString::fromStdString(member->User.NickName), session_->Param().UserId);
        pnlChat->SelectTarget(id,
                              QString::fromStdString(member->User.NickName.empty() ? std::to_string(id)
                                                                                   : member->User.NickName));
    };
    pgcUsers->OnTip = [this](const std::string &html) { chat_->ShowTip(html); };
    pnlChat->OpenInBrowser = [](const std::string &url) { OpenInUserBrowser(url); };

    ShowFailure = [this](const QString &caption, const QString &text) {
        // a refused entry never showed the room: the refusal sits over the window the user is in
        ShowLinkBox(isVisible() ? this : QApplication::activeWindow(), caption, text,
                    "办理VIP会员可享受多种服务与特权", QString::fromStdString(UrlRecharge));
    };
    ShowNotice = [this](const QString &caption, const QString &text) {
        ShowInfoBox(this, caption, text, QString::fromStdString(ProgramDir()), "确定", ikInfo);
    };
    // The session is registered with the centre for the life of the window and removed first thing
    // in the destructor.
    if (center_) center_->Add(session_.get());

    // The notice follows the post at once; it does not wait for any answer from the hall.
    connect(btnCollect, &QPushButton::clicked, this, [this] {
        if (!session_->LoggedIn()) return;
        PostMessage(hall_, wm::kAddFavourite, room_id_, 0);
        if (ShowNotice) ShowNotice("提示信息", "添加到房间收藏夹成功");
    });
    // The same options request as the sound panel's advanced item, which refuses it while on a
    // mic.
    connect(bttnAVSetting, &QPushButton::clicked, this,
            [this] { PostMessage(hall_, wm::kOpenOptions, 0, 1); });
    bttnAudioSet->setMenu(pnlSound->pmAVSet);
    pnlSound->OnAdvanced = [this] {
        // the camera cannot be set up while it publishes
        if (session_->Param().State.MicState == room::kMicNone)
            PostMessage(hall_, wm::kOpenOptions, 0, 1);
        else if (ShowNotice)
            ShowNotice("提示", "请先下麦，再进行视频调节");
    };
    // Closing goes through closeEvent, which closes the session.
    connect(btnExit, &QPushButton::clicked, this, [this] { close(); });
}

TFormBigRoom::~TFormBigRoom() {
    // no handler may run on the session once it goes
    if (center_) center_->Remove(session_.get());
    // The session is closed before its handlers are cleared, so no new delivery starts while they
    // are being emptied.
    session_->Close();
    session_->OnChatLine = nullptr;
    session_->OnMembersCleared = nullptr;
    session_->OnWelcomeText = nullptr;
    session_->OnShake = nullptr;
    session_->OnAcclaimed = nullptr;
    session_->OnAcclaimResult = nullptr;
    session_->OnMemberArrived = nullptr;
    session_->OnMemberLeft = nullptr;
    session_->OnMicResult = nullptr;
    session_->OnMicStateChanged = nullptr;
    session_->OnPrivateMicAsked = nullptr;
    session_->OnPrivateMicLink = nullptr;
    gifts_->OnGiftSent = nullptr;
    gifts_->OnCityReload = nullptr;
    gifts_->OnBanner = nullptr;
    gifts_->OnShake = nullptr;
    gifts_->OnFireworksResult = nullptr;
    gifts_->OnFireworksBloom = nullptr;
    gifts_->PlaySound = nullptr;
    admin_->OnListChanged = nullptr;
    admin_->OnListReceived = nullptr;
    admin_->OnRoomChanged = nullptr;
    admin_->OnMicTimeAdded = nullptr;
    games_->OnDiceRefused = nullptr;
    games_->OnGamePoints = nullptr;
    games_->OnStartAnswer = nullptr;
    // Only the room the game window is bound to unbinds it; another room's window stays bound to
    // that room.
    if (game_owner == this) {
        // the game window outlives its room: it must not call into a closed one
        game_owner = nullptr;
        game_window->Bridge.OnStart = nullptr;
        game_window->Bridge.OnOver = nullptr;
        game_window->hide();
    }
    // The mic slots hold references to the session and chat, so they are destroyed explicitly
    // here, before the other members go.
    mic_.reset();
    // Lines still queued for the pane are dropped rather than shown after the room has gone.
    html_queue_.Discard();
}

// The sound panel's mute buttons all go back to off, and the sending window is unmuted to match.
void TFormBigRoom::ResetMutes() {
    pnlSound->ResetMutes();
    // the microphone button shows off again: the publishing window sends sound again too
    if (mic_->SendForm()) mic_->SendForm()->SetMicMuted(false);
}

void TFormBigRoom::showEvent(QShowEvent *e) {
    QMainWindow::showEvent(e);
    // Centring and the cached city page happen only on the first show; output is enabled again on
    // every show.
    if (!shown_) {
        shown_ = true;
        CentreOnDesktop(this);
        if (const auto page = ReadWholeFile(CityPagePath())) pnlChat->ShowCityPage(*page);
    }
    pnlChat->EnableOutput();
}

// Unless turned off in the chat pane, this makes 5 rounds of 4 steps of 3 pixels, 40 ms apart: 20
// moves and about 0.8 s blocking the thread. User input is held back meanwhile, and the window
// returns to where it started.
void TFormBigRoom::ShakeWindow() {
    if (!pnlChat->cbNoShake->isChecked()) {
        const QPoint home = pos();
        const QPoint steps[] = {{0, -3}, {-3, 0}, {0, 3}, {3, 0}};
        for (int round = 0; round < 5; ++round)
            for (const QPoint &d : steps) {
                move(pos() + d);
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                QThread::msleep(40);
            }
        move(home);
    }
}

// The sender is named by nickname, or by id when unknown or unnamed.
void TFormBigRoom::ShakenBy(uint32_t sender) {
    ShakeWindow();
    const auto member = session_->Member(sender);
    const std::string name =
        member ? (member->User.NickName.empty() ? std::to_string(sender) : member->User.NickName)
               : std::to_string(sender);
    chat_->ShowTip(EscapeHtml("【系统提示】：" + name + "给你发送了一个窗口抖动"));
}

// TRoomGifts decides what a click means; the window only opens the dialog it asks for, with
// fireworks type 1 for the big fireworks gift and 0 otherwise.
void TFormBigRoom::GiftClicked(int32_t gift_id) {
    switch (
        gifts_->ClickGift(gift_id, pnlGift->Receiver(), pnlGift->QuantityText(), timers_.clock().NowMs())) {
        case TRoomGifts::TClick::BatchDialog: OpenBatchGifts(); break;
        case TRoomGifts::TClick::FireworksDialog:
            OpenFireworks(gift_id == int32_t(room::kBigFireworksGift) ? 1 : 0);
            break;
        default: break;
    }
}

// Pushes every filter switch at once, as needed on entry when the switches come from saved
// settings.
void TFormBigRoom::ApplyGiftFilters() {
    gifts_->SetFilters({pnlChat->cbNoGiftMsg->isChecked(), pnlChat->cbBouns->isChecked(),
                        pnlChat->mniNoSound->isChecked(), pnlChat->cbNoSWF->isChecked()});
    effects_->SetNoMagic(pnlChat->cbNoMagic->isChecked());
    games_->SetNoDice(pnlChat->cbNoDice->isChecked());
}

void TFormBigRoom::GiftBanner(uint32_t gift_id) {
    // Only gift 511 has a background picture; any other id, including 0, clears it.
    pnlChat->SetBannerBackground(gift_id == 511 ? FileAddress(ProgramDir() + "GiftImage/511_bg.gif") : "");
    // the first banner after entering plays no effect
    const bool skip = gifts_->TakeEffectSkip();
    // TakeEffectSkip is called before these checks, so the skip is used up even by a banner that
    // would play nothing.
    if (gift_id == 0 || skip || pnlChat->cbNoSWF->isChecked()) return;
    PlayMovie(ProgramDir() + "GiftImage/" + std::to_string(gift_id) + ".swf");
}

// Both the movie and the player must exist; the path is quoted so one with spaces stays a single
// argument.
void TFormBigRoom::PlayMovie(const std::string &movie) {
    const std::string player = ProgramDir() + "Kestio";
    if (FileExists(movie) && FileExists(player) && StartPlayer) StartPlayer(player, {"\"" + movie + "\""});
}

// Made once, with callbacks bound once; later calls only reopen it for the new receiver.
void TFormBigRoom::OpenMagicEmotions(uint32_t receiver) {
    if (!magic_dialog_) {
        TPublicRes *hub = TPublicRes::Instance();
        magic_dialog_ = new TfrmMagicEmotion(hub ? hub->MagicEmotions : own_emotions_, ProgramDir(), this);
        magic_dialog_->OnPreview = [this](uint32_t id) {
            PlayMovie(ProgramDir() + "MigFace/" + std::to_string(id) + ".swf");
        };
        magic_dialog_->OnChoose = [this](uint32_t to, uint32_t id) { effects_->SendMagicEmotion(to, id); };
    }
    magic_dialog_->Open(receiver);
}

// The same create-once pattern as the magic emotions; the seal id is sent through
// effects_->PutSeal.
void TFormBigRoom::OpenSeals(uint32_t receiver) {
    if (!seal_dialog_) {
        TPublicRes *hub = TPublicRes::Instance();
        seal_dialog_ = new TfmSeal(hub ? hub->Seals : own_seals_, ProgramDir(), this);
        seal_dialog_->OnChoose = [this](uint32_t to, int32_t id) { effects_->PutSeal(to, id); };
    }
    seal_dialog_->Open(receiver);
}

// An empty question from the effects means nothing is sent, as does a missing or declined
// confirmation.
void TFormBigRoom::ClearSealOf(uint32_t member) {
    const std::string question = effects_->ClearSealQuestion(member);
    if (question.empty() || !ConfirmClearSeal || !ConfirmClearSeal(QString::fromStdString(question))) return;
    effects_->ClearSeal(member);
}

// Guests, group 0, get the upgrade tip. The rights key and refusal handler are set on each open
// because the key can change between entries; the price shown comes from the login parameter's
// Extra.
void TFormBigRoom::OpenSpeaker() {
    if (!session_->LoggedIn()) return;
    const TRoomLoginParam p = session_->Param();
    if (p.UserGroup == 0) {
        chat_->ShowTip("<font color=red>【系统提示】：游客不能使用此功能，点击<a href=\"" +
                       EscapeHtml(chat_->UpgradeLink()) +
                       "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！</font>");
        return;
    }
    if (!speaker_editor_) {
        speaker_editor_ = new TfrmSpeakerMsgEditor(ProgramDir(), this);
        speaker_editor_->OnSend = [this](const std::string &text, const TChatFont &font) {
            chat_->SendSpeaker(text, font);
        };
    }
    speaker_editor_->SetRightsKey(p.RightsKey);
    speaker_editor_->OnEmotionRefused = [this](int64_t) {
        chat_->ShowTip(VipEmotionRefusal(chat_->UpgradeLink()));
    };
    speaker_editor_->Open("发送小喇叭，每条将扣除" + QString::number(p.Extra) + "金币。",
                          user_settings_.get());
}

// Either right is enough. The system-bulletin checkbox is offered only to user groups 1 and 29.
void TFormBigRoom::OpenBulletin() {
    if (!session_->LoggedIn()) return;
    const TRoomLoginParam p = session_->Param();
    if (!room::TestRight(p.RightsKey, room::kRightGroup1) &&
        !room::TestRight(p.RightsKey, room::kRightBulletin)) {
        chat_->ShowTip("<font color=red>【系统提示】：您没有此权限，点击<a href=\"" +
                       EscapeHtml(chat_->UpgradeLink()) +
                       "\" target=\"_blank\"> 升级成高级会员 </a>后才可以使用！</font>");
        return;
    }
    if (!bulletin_editor_) {
        bulletin_editor_ = new TfrmGongGao(ProgramDir(), this);
        bulletin_editor_->OnSend = [this](const std::string &text, const TChatFont &font, bool system) {
            chat_->SendRoomBulletin(text, font, system, timers_.clock().NowMs());
        };
    }
    bulletin_editor_->SetRightsKey(p.RightsKey);
    bulletin_editor_->OnEmotionRefused = [this](int64_t) {
        chat_->ShowTip(VipEmotionRefusal(chat_->UpgradeLink()));
    };
    bulletin_editor_->Open(p.UserGroup == 1 || p.UserGroup == 29, user_settings_.get());
}

void TFormBigRoom::ThrowDice() { games_->ThrowDice(timers_.clock().NowMs()); }

// The box starts with the whole points balance and shows the room's exchange rate; only a
// confirmed answer, 1, sends the typed text to games_.
void TFormBigRoom::OpenExchange() {
    if (!session_->LoggedIn() || !AskExchange) return;
    QString text = QString::number(session_->Balances().second);
    if (AskExchange("积分兑换", "请输入要兑换多少积分？", int(session_->Room().PointsExchange), text) == 1)
        games_->ExchangePoints(text.toStdString());
}

void TFormBigRoom::BuyGamePoints() {
    if (!AskGamePoints) return;
    QString text;
    // Prefilled empty, with the current game points and the room's coin-to-point rate shown.
    if (AskGamePoints("金币兑点", "请输入要兑换多少游戏点数？", games_->GamePoints(),
                      QString::number(session_->Room().GamePointsExchange), text) == 1)
        games_->BuyGamePoints(text.toStdString());
}

void TFormBigRoom::OpenGame(const TGame &game) {
    // This catalogue id is not a game: it opens the point purchase instead.
    if (game.GameID == TRoomGames::kBuyGamePointsId) {
        BuyGamePoints();
        return;
    }
    // One game window serves every room; it is deleted by a post routine when the application
    // ends, and the globals are reset then.
    if (!game_window) {
        game_window = new TfrmGame(ProgramDir());
        // its web page must go before the web engine does, at the end of the process
        qAddPostRoutine([] {
            delete game_window;
            game_window = nullptr;
            game_owner = nullptr;
        });
    }
    // Another room's handlers are replaced, so game starts and endings go to the room that opened
    // the game last.
    if (game_owner != this) {
        game_owner = this;
        game_window->Bridge.UserId = session_->Param().UserId;
        game_window->Bridge.OnStart = [this](uint32_t, uint32_t game_id) { games_->StartGame(game_id); };
        game_window->Bridge.OnOver = [this](uint32_t) { games_->QueryGamePoints(); };
    }
    game_window->UrlRecharge = UrlRecharge;
    game_window->Open(QString::fromStdString(game.GameName), games_->GamePoints(), uint32_t(game.GameID));
}

// The fireworks file is copied with the chosen style into the user's cache; an empty result means
// the copy failed.
std::string TFormBigRoom::FireworksDescription(int style) {
    // the program directory is only read: the player gets the user's own copy
    const std::string path = UserPath(UserFolder::Cache, "Fireworks/Fireworks.xml");
    return WriteFireworksCopy(ProgramDir() + "Fireworks/Fireworks.xml", path, style) ? path : std::string();
}

// Style 0 reuses the stored description: the dialog's send writes it for its style, and a
// fireworks result of 0 then starts the player with that same file.
void TFormBigRoom::StartFireworks(int style) {
    const std::string player = ProgramDir() + "Braxel";
    // style 0: the file as written last (by the dialog)
    if (style) fireworks_description_ = FireworksDescription(style);
    const std::string &description = fireworks_description_;
    // the player's arguments are split at commas
    if (!FileExists(player) || !StartPlayer || description.empty() ||
        description.find(',') != std::string::npos)
        return;
    StartPlayer(player, {description + ",/qr,/qq,2500,,"});
}

// The login is checked both when opening and when sending, since the room can be left while the
// dialog stays open.
void TFormBigRoom::OpenBatchGifts() {
    if (!session_->LoggedIn()) return;
    if (!batch_dialog_) {
        batch_dialog_ = new TfmBatchGift(gifts_->Catalogue(), ProgramDir(), this);
        batch_dialog_->OnSend = [this](std::vector<TBatchGiftItem> items) {
            if (!session_->LoggedIn()) return;
            gifts_->EnqueueBatch(items);
            // the first at once, the others a little apart
            if (gifts_->BatchStep(timers_.clock().NowMs()) && gifts_->BatchLeft() > 0) batch_timer_->start();
        };
    }
    batch_dialog_->Open(session_->Members(), session_->Param().UserId, session_->Balances().first);
}

void TFormBigRoom::OpenFireworks(uint8_t type) {
    if (!fireworks_dialog_) {
        // Made on first use; a preview plays the style locally, while a send stores the style and
        // description before buying, so the later result can play it.
        fireworks_dialog_ = new TfmFireworks(gifts_->FireworksPrices(), ProgramDir(), this);
        fireworks_dialog_->OnPreview = [this](int style) { StartFireworks(style); };
        fireworks_dialog_->OnSend = [this](uint8_t fire_type, int style, const std::string &message) {
            fireworks_style_ = style;
            fireworks_description_ = FireworksDescription(style);
            gifts_->BuyFireworks(fire_type, uint8_t(style), message);
        };
    }
    fireworks_dialog_->Open(type);
}

void TFormBigRoom::OpenRewardGift(uint32_t user_id) {
    const auto m = session_->Member(user_id);
    if (!m) return;
    // Guests, user type 0, cannot receive gifts; a member who has left returns earlier without a
    // tip.
    if (m->User.UserType == 0) {
        chat_->ShowTip("<font color=red>【系统提示】：不能给游客赠送礼物</font>");
        return;
    }
    if (!reward_dialog_) {
        reward_dialog_ = new TfmRewordGift(gifts_->Catalogue(), ProgramDir(), this);
        reward_dialog_->Give = [this](uint32_t to, int32_t gift, int32_t quantity, const std::string &message,
                                      uint8_t group) {
            return gifts_->Give(to, gift, quantity, message, group, timers_.clock().NowMs());
        };
        reward_dialog_->Tip = [this](const std::string &text) {
            chat_->ShowTip("<font color=red>" + EscapeHtml(text) + "</font>");
        };
    }
    reward_dialog_->Open(user_id, m->User.NickName.empty() ? std::to_string(user_id) : m->User.NickName);
}

void TFormBigRoom::OpenGiftViewer() {
    if (!gift_viewer_) gift_viewer_ = new TfrmGiftViewer(gifts_->Catalogue(), this);
    gift_viewer_->Open(gifts_->Log());
}

// The title shows the name alone; the label adds the room id in brackets.
void TFormBigRoom::ShowRoomName() {
    const auto record = session_->Room();
    const QString name = QString::fromStdString(record.Name);
    setWindowTitle(name);
    lblRoomName->setText(name + "(" + QString::number(record.RoomId) + ")");
}

void TFormBigRoom::AdminCommand(int item_number, uint32_t id) {
    const auto item = TAdminItem(item_number);
    // Masking is local to this client: it toggles the chat mask for the member without
    // confirmation or any room request.
    if (item == TAdminItem::Mask) {
        if (id) chat_->SetMasked(id, !chat_->Masked(id));
        return;
    }
    const std::string question = Confirmation(item);
    // Items with an empty confirmation run at once; the others run only on a yes.
    if (!question.empty() && !(Confirm && Confirm(QString::fromStdString(question)))) return;
    admin_->Run(item, id);
}

void TFormBigRoom::OpenRoomSettings() {
    // The settings form gets a fresh set of operations on each open, all going through admin_ and
    // the session.
    if (!admin_->MayEditSettings()) return;
    if (!settings_form_) settings_form_ = new TRoomSettingForm(this);
    TRoomSettingOps ops;
    ops.Record = [this] { return session_->Room(); };
    ops.Advanced = [this] { return admin_->MayEditAdvanced(); };
    ops.RequestList = [this](uint8_t list) { return admin_->RequestList(list); };
    ops.AddToList = [this](uint8_t list, uint32_t id) { return admin_->AddToList(list, id); };
    ops.RemoveFromList = [this](uint8_t list, uint32_t id) { return admin_->RemoveFromList(list, id); };
    ops.List = [this](uint8_t list) { return admin_->List(list); };
    ops.SendWelcome = [this](const std::string &text) { return admin_->SendWelcome(text); };
    ops.SendSettings = [this](const room::RoomRecord &r) { return admin_->SendSettings(r); };
    ops.OpenUpload = [this](bool announcement) {
        const auto &web = WebAddresses();
        const TRoomLoginParam p = session_->Param();
        // the upload page asks for the password itself: it never travels in an address
        const std::string url = announcement ? web.UrlRoomAnnouncement + std::to_string(p.RoomId)
                                             : web.UrlUploadRoomPic + "?id=" + std::to_string(p.UserId) +
                                                   "&roomid=" + std::to_string(p.RoomId);
        if (IsWebAddress(url) && pnlChat->OpenInBrowser) pnlChat->OpenInBrowser(url);
    };
    settings_form_->Open(std::move(ops), chat_->WelcomeParts());
}

// Brand 0 uses logo1; brands 2 to 5 use their own number, so 3 gives Common/logo3.bmp; any other
// brand has no logo.
std::string TFormBigRoom::LogoFile(int brand) {
    switch (brand) {
        case 0: return "Common/logo1.bmp";
        case 2:
        case 3:
        case 4:
        case 5: return "Common/logo" + std::to_string(brand) + ".bmp";
        default: return {};
    }
}

void TFormBigRoom::ResetChatInput() {
    pnlChat->ResetInput();
    pnlGift->ResetReceivers();
}

void TFormBigRoom::LoadUserSettings(uint32_t user_id) {
    // Settings are reloaded only for a different user, and never when no settings folder is set.
    if (SettingDir.empty() || (user_settings_ && settings_user_ == user_id)) return;
    user_settings_ = std::make_unique<TRoomUserSettings>(SettingDir, user_id);
    settings_user_ = user_id;
    pnlChat->UseSettings(user_settings_.get(), SettingDir);
}

void TFormBigRoom::OpenRoom(const TRoomLoginParam &param, bool restricted, bool auto_receive, bool hidden) {
    room_id_ = param.RoomId;
    // an automatic re-entry keeps what the user was typing and to whom
    if (!session_->ReEntering()) {
        gifts_->SetUp();
        ResetChatInput();
    }
    const std::string logo = LogoFile(WebAddresses().BrandIndex);
    QPixmap picture;
    if (!logo.empty() && FileExists(ProgramDir() + logo) &&
        picture.load(QString::fromStdString(ProgramDir() + logo)))
        ImgLogo->setPixmap(picture);
    else
        ImgLogo->clear();
    pgcUsers->pgcUsers->setCurrentIndex(0);
    pnlGift->pgcGift->setCurrentIndex(0);
    if (!SettingDir.empty())
        chat_->SetLinkColour(uint32_t(
            IniFile(SettingDir + "/ClientSetting.ini").ReadInteger("Ombrel", "htmlurlcolor", 15181903)));
    // the enter request carries the saved gift-message setting
    LoadUserSettings(param.UserId);
    session_->SetNoGiftMessages(pnlChat->cbNoGiftMsg->isChecked());
    session_->OpenRoom(restricted, auto_receive, hidden, param);
}

// Collects the zoom windows of the mic slots, the floating receive windows that are top-level,
// their zoom windows, and the magic, speaker and bulletin dialogs that have been made.
std::vector<QWidget *> TFormBigRoom::FloatingWindows() const {
    std::vector<QWidget *> all;
    for (TRecvForm *w : mic_->Slots())
        if (w->Zoom()) all.push_back(w->Zoom());
    for (TRecvForm *w : mic_->Floating()) {
        if (w->isWindow()) all.push_back(w);
        if (w->Zoom()) all.push_back(w->Zoom());
    }
    for (QWidget *w : std::initializer_list<QWidget *>{magic_dialog_, speaker_editor_, bulletin_editor_})
        if (w) all.push_back(w);
    return all;
}

void TFormBigRoom::SetFloatingTopmost(bool topmost) {
    topmost_ = topmost;
    for (QWidget *w : FloatingWindows()) {
        // Windows that are not top-level, or already have the wanted flag, are left alone.
        if (!w->isWindow() || bool(w->windowFlags() & Qt::WindowStaysOnTopHint) == topmost) continue;
        const bool shown = w->isVisible();
        const bool quiet = w->testAttribute(Qt::WA_ShowWithoutActivating);
        // Changing the flags of a visible Qt window hides it, so it is shown again below.
        w->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
        // shown again where it was, without taking the focus from the window the user is in
        w->setAttribute(Qt::WA_ShowWithoutActivating, true);
        if (shown) w->show();
        w->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
    }
}

void TFormBigRoom::closeEvent(QCloseEvent *e) {
    // The session closes whenever the window closes, not only when it is destroyed.
    session_->Close();
    e->accept();
}

void TFormBigRoom::SetMicState(uint8_t wanted) {
    // A refusal from the mic state logic is shown escaped in the chat; success needs no message
    // here.
    const std::string refusal = room_mic_->SetMicState(wanted, timers_.clock().NowMs());
    if (!refusal.empty()) chat_->ShowTip(EscapeHtml(refusal));
}

void TFormBigRoom::CheckMicRadio(uint8_t state) {
    // Any state not listed, including no mic, checks the hidden no-mic action.
    QAction *checked = state == room::kMicPublic            ? acPublicMic
                       : state == room::kMicLive            ? acHallPublicMic
                       : state == room::kMicPrivateVip      ? acPrivateVIPMic
                       : state == room::kMicPrivateAccepted ? acPrivateAcceptMic
                                                            : acFreeMic;
    checked->setChecked(true);
    // lparam 1 for no mic shows the mic menu button; 0 shows the leave-mic button instead.
    PostMessage(window_->handle(), wm::kRoomMicButtons, 0, state == room::kMicNone ? 1 : 0);
}

void TFormBigRoom::MicMenu(int tag) {
    // private mics need their right; the rest go straight to the room
    if ((tag == 2 || tag == 3) && !room::TestRight(session_->Param().RightsKey, room::kRightPrivateMic)) {
        CheckMicRadio(session_->Param().State.MicState);
        if (ShowLinkDialog)
            ShowLinkDialog("提示信息", "您没有开启私麦的权限。", "办理VIP会员自由享受私麦权限",
                           QString::fromStdString(chat_->UpgradeLink()));
        return;
    }
    // Indexed by the action's tag: tag 5 gives live, and tags 1 and 4 give no mic.
    static const uint8_t kStates[] = {room::kMicPublic,          room::kMicNone, room::kMicPrivateVip,
                                      room::kMicPrivateAccepted, room::kMicNone, room::kMicLive};
    if (tag >= 0 && tag < 6) SetMicState(kStates[tag]);
}

std::string TFormBigRoom::CityPagePath() { return UserPath(UserFolder::Cache, "Horse.html"); }

// Builds the marquee page from the program's GBK data file and the session's castle state, then
// saves it for the next showEvent.
void TFormBigRoom::ShowCastle() {
    // the program directory is only read: the page the marquee shows is the user's own
    const auto raw = ReadWholeFile(ProgramPath("Common\\WebData.dat"));
    if (!raw) return;
    std::vector<std::string> lines;
    const std::string text = FromGbk(*raw);
    // The text is split at newlines with a trailing CR removed; empty middle lines are kept but a
    // final empty piece is not, so "a\r\nb\n" gives "a", "b", and empty text gives no lines.
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (end < text.size() || !line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    const std::string page = CastlePage(lines, session_->Castle());
    // Written atomically, so the read in showEvent never sees a half-written page.
    WriteFileAtomic(CityPagePath(), page);
    pnlChat->ShowCityPage(page);
}

void TFormBigRoom::ShowMember(uint32_t user_id) {
    if (const auto m = session_->Member(user_id)) pgcUsers->Show(*m);
}

// Exceptions from any handler are swallowed, so a failure in one message does not stop later ones;
// the result is always 0.
intptr_t TFormBigRoom::OnWindowMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    try {
        session_->HandleWindowMessage(msg, wparam, lparam);
        switch (msg) {
            case wm::kRoomEntered: {
                ShowRoomName();
                const auto p = session_->Param();
                // a guest gets its number from the server, so the file follows each entry
                LoadUserSettings(p.UserId);
                ApplyGiftFilters();
                gifts_->RoomEntered();
                // a saved "屏蔽礼物消息" reaches the room at once, not only when toggled
                if (pnlChat->cbNoGiftMsg->isChecked()) gifts_->SetNoGiftMessages(true);
                chat_->NoteEntered(timers_.clock().NowMs());
                chat_->SetRechargeUrl(UrlRecharge);
                chat_->SetWordFilter(LoadLines(ProgramPath("Setting\\FilterMessage.txt")));
                bttnRoomMng->setVisible(p.State.RoomRole == room::kRoleOwner || p.UserGroup == 1 ||
                                        p.UserGroup == 29);
                {
                    // the mic is for members, not guests
                    const bool may = p.UserGroup != 0 && p.UserGroup != 6;
                    for (QAction *a : ppMicOrder->actions()) a->setEnabled(may);
                    bttnMicMng->setEnabled(may);
                }
                // a re-entry starts the lists again from the member batches
                pgcUsers->SetViewer(p.UserId, p.UserGroup);
                pgcUsers->Clear();
                ShowMember(p.UserId);
                pgcUsers->SortViews();
                // Falls through so the balances are shown on entry as well.
                [[fallthrough]];
            }
            case wm::kRoomBalances: {
                const auto [coins, points] = session_->Balances();
                lblMoney->setText(QString::number(coins));
                lblUserTick->setText(QString::number(points));
                lblGamePoint->setText(QString::number(games_->GamePoints()));
                if (OnBalances) OnBalances(lblMoney->text(), lblUserTick->text());
                break;
            }
            case wm::kRoomLinkQuality: {
                // wparam is the measured delay in milliseconds; the bar moves only when
                // SignalOffset returns a position.
                imgImgSignal->setToolTip("网络延迟：" + QString::number(qulonglong(wparam)) + "毫秒");
                if (const auto offset = SignalOffset(int64_t(wparam))) imgSignalTemp->move(*offset, 0);
                break;
            }
            case wm::kRoomMember:
                switch (wparam) {
                    case wm::kMemberShow: ShowMember(uint32_t(lparam)); break;
                    case wm::kMemberPublish: {
                        const auto state = uint8_t(lparam);
                        // a broadcast or private mic goes on without the sound
                        if (state == room::kMicLive || state == room::kMicPrivateVip ||
                            state == room::kMicPrivateAccepted)
                            cbTakeAudio->setChecked(false);
                        // Publishes with the current video and audio switches, after the audio
                        // switch may have been forced off above.
                        mic_->Publish(state, cbTakeVideo->isChecked(), cbTakeAudio->isChecked());
                        // a turn starts as the microphone button shows: muted stays muted
                        if (mic_->SendForm())
                            mic_->SendForm()->SetMicMuted(pnlSound->pbMuteAudioIn->isChecked());
                        CheckMicRadio(session_->Param().State.MicState);
                        break;
                    }
                    case wm::kMemberMicOrder:
                        mic_->ApplyMicOrder();
                        pgcUsers->SortViews();
                        break;
                    // Rebuilds the chat panes and the mic slots, then resets the mute buttons.
                    case 15:
                        pnlChat->InitPanes();
                        mic_->Build();
                        ResetMutes();
                        break;
                    case wm::kMemberChannels:
                        mic_->ApplyChannels();
                        ResetMutes();
                        break;
                    case wm::kMemberOwnMic: CheckMicRadio(uint8_t(lparam)); break;
                    case wm::kMemberMedia: mic_->ShowMedia(uint32_t(lparam)); break;
                    case wm::kMemberPrivateGrant: mic_->PrivateMicAnswered(uint32_t(lparam)); break;
                    default: break;
                }
                break;
            case wm::kRoomMicButtons:
                // lparam 0 means the member is on a mic, as CheckMicRadio sends it.
                btnDownMic->setVisible(lparam == 0);
                bttnMicMng->setVisible(lparam != 0);
                break;
            // Only the low byte of lparam carries the wanted state.
            case wm::kRoomSetMic: SetMicState(uint8_t(lparam & 0xFF)); break;
            case wm::kRoomMicRadio: CheckMicRadio(session_->Param().State.MicState); break;
            case wm::kRoomLinkReport: session_->SendLinkReport(); break;
            case wm::kRoomRecvGifts: mic_->SetGifts(uint32_t(wparam), int(lparam)); break;
            // Gifts this member sent are counted on slot 0.
            case wm::kRoomSendGifts: mic_->SetGifts(0, int(lparam)); break;
            case wm::kRoomRecvDelay: mic_->SetDelay(uint32_t(wparam), int64_t(lparam)); break;
            case wm::kRoomCloseReceiver: mic_->CloseFloating(uint32_t(wparam)); break;
            case wm::kRoomFlash:
                if (!isActiveWindow()) QApplication::alert(this);
                break;
            case wm::kRoomBuildLists: {
                const auto members = session_->Members();
                pgcUsers->Build(members);
                std::vector<room::UserRecord> records;
                records.reserve(members.size());
                for (const auto &m : members) records.push_back(m.User);
                chat_->GreetPresent(records);
                break;
            }
            case wm::kRoomMemberGone:
                // A member who left is removed from the queued lines, the gift receivers, the
                // member list and the chat targets.
                html_queue_.MemberLeft(uint32_t(wparam));
                pnlGift->RemoveReceiver(uint32_t(wparam));
                pgcUsers->RemoveMember(uint32_t(wparam));
                pnlChat->RemoveTarget(uint32_t(wparam));
                break;
            case wm::kRoomSortViews: pgcUsers->SortViews(); break;
            case wm::kRoomSelectMember: pgcUsers->Select(uint32_t(wparam)); break;
            case wm::kRoomNameMenu:
                // a right click on a receive window's name: the member's menu, as in the member list
                if (wparam && session_->Member(uint32_t(wparam)))
                    pgcUsers->PopupMember(uint32_t(wparam), QCursor::pos(), false);
                break;
            case wm::kRoomCityPage: ShowCastle(); break;
            case wm::kRoomClose: close(); break;
            case 2046: chat_->ShowTip(games_->DiceRefusal()); break;
            case 2052:
                if (game_window && game_owner == this)
                    game_window->Bridge.StartAnswer(uint8_t(wparam), uint32_t(lparam));
                break;
            case 2054:
                if (game_window) game_window->Bridge.GamePoints = uint32_t(wparam);
                break;
            case 2041:  // a movie to play: 1 a gift's effect, 2 a magic emotion's
                // A gift or emotion id must be positive before a movie path is built from it.
                if (lparam > 0)
                    PlayMovie(ProgramDir() + (wparam == 1 ? "GiftImage/" : "MigFace/") +
                              std::to_string(lparam) + ".swf");
                break;
            default: break;
        }
    } catch (...) {
    }
    return 0;
}

}  // namespace zv
