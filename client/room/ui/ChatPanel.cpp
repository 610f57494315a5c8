/*
 * Builds and drives the room's chat panel. It has four web panes (public, private, speaker and
 * banner) above an input area with font controls, tool buttons, a rich-text editor and a target
 * chooser. A timer pulls output from the HTML queue and turns each pass into one script per pane.
 * Scripts for a pane whose document has not finished loading wait in that pane's list and run on
 * loadFinished. Attach supplies the session, chat and queue, UseSettings loads font and filter
 * choices, InitPanes loads the empty documents and EnableOutput starts the timers; most handlers
 * return early while the session or chat is absent. HandleLink parses link clicks in the panes
 * into room actions or hands them to the user's browser.
 */
#include "client/room/ui/ChatPanel.h"

#include <QColorDialog>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSplitter>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <chrono>
#include <cstring>

#include "client/foundation/DataFiles.h"
#include "client/room/ChatHtml.h"
#include "client/room/ChatPhrases.h"
#include "client/room/EmotionConfig.h"
#include "client/room/PaneMovies.h"
#include "client/room/RoomChat.h"
#include "client/room/RoomSession.h"
#include "client/room/RoomUserSettings.h"
#include "client/room/ui/AutoReplyDialog.h"
#include "client/room/ui/CastleMarquee.h"
#include "client/room/ui/EmotionForm.h"
#include "client/room/ui/HotSayDialog.h"
#include "client/room/ui/PaneMovieScheme.h"
#include "client/web/WebAddress.h"
#include "client/web/WebPane.h"
#include "platform/MessageQueue.h"
#include "platform/Process.h"

namespace zv {
namespace {

// Creates a named frame drawn as a styled panel; the parent widget takes ownership.
QFrame *Frame(QWidget *parent, const char *name) {
    auto *f = new QFrame(parent);
    f->setObjectName(name);
    f->setFrameShape(QFrame::StyledPanel);
    return f;
}

// Creates a named tool button with auto-raise (flat until hovered), its caption and its tool tip;
// the parent owns it.
QToolButton *Tool(QWidget *parent, const char *name, const QString &text, const QString &tip) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
}

// Adds a checkable action to the menu. Its object name is the key SaveFilters and UseSettings
// store it under, and it starts checked only when on is true.
QAction *Check(QMenu *menu, const char *name, const QString &text, bool on = false) {
    QAction *a = menu->addAction(text);
    a->setObjectName(name);
    a->setCheckable(true);
    a->setChecked(on);
    return a;
}

// Milliseconds of the monotonic steady clock, not wall time. It suits intervals such as the shake
// throttle and send stamps, and clock changes do not affect it, but it means nothing as a date.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The document a pane starts with: the room's chat styles on an empty body. Its policy runs no script
// of its own, shows only the program's own files and frames only the player's movie frames.
QString PaneDocument(int pane) {
    const QString style =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src file: data:; "
        "style-src 'unsafe-inline' file:; font-src file: data:; media-src file:; base-uri 'none'; "
        "form-action 'none'; frame-src " +
        QString(kPaneMovieScheme) + "://" + kPaneMovieHost +
        "\">"
        "<style>.Gift{color:#7982C1;font-family:宋体;font-size:10pt;}\n\r"
        ".ChatMsg{width:100%;clear:both;height:auto;padding-bottom:1px;word-break:normal;"
        "overflow-wrap:break-word;}\n\r"
        "a{color:#0000FF}</style>";
    // The banner pane (4) gets a margin-free body that never scrolls and has its own background
    // colour. Every other pane scrolls vertically only, and the speaker pane (3) also sets its
    // text to 12px.
    if (pane == 4)
        return "<html><head><meta charset=\"utf-8\">" + style +
               "</head><body style=\"border: "
               "0px;margin:0;background-color:#ECF4F9;overflow:hidden\"></body></html>";
    return "<html><head><meta charset=\"utf-8\">" + style +
           "</head><body style=\"border: 0pt;background-repeat:repeat;background-position:left top;"
           "background-attachment:fixed;overflow: auto;overflow-x:hidden;background-color:#F1FAFF;" +
           (pane == 3 ? QString("font-size:12px;") : QString()) + "\"></body></html>";
}

}  // namespace

// ---- editor

TChatEdit::TChatEdit(QWidget *parent) : QTextEdit(parent) {
    // Enter sends and Tab leaves the editor, so neither key alone puts a line break or a tab into
    // a message.
    setObjectName("WebEdit");
    setAcceptRichText(false);  // pasted markup arrives as its text
    setTabChangesFocus(true);
}

// Plain Enter or keypad Enter calls OnEnter and is swallowed, so no new line appears; with Ctrl
// held a new block is started instead. While OnEnter is unset a plain Enter does nothing. Every
// other key goes to QTextEdit.
void TChatEdit::keyPressEvent(QKeyEvent *e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (e->modifiers() & Qt::ControlModifier) {
            textCursor().insertBlock();
        } else if (OnEnter) {
            OnEnter();
        }
        return;
    }
    QTextEdit::keyPressEvent(e);
}

// Inserts the picture at the cursor as an image named by the file's URL. ChatText later reduces
// that name to the bare file name, so the picture travels as text. Focus returns to the editor for
// further typing.
void TChatEdit::InsertEmotion(const QString &path) {
    QTextImageFormat image;
    image.setName(QUrl::fromLocalFile(path).toString());
    textCursor().insertImage(image);
    setFocus();
}

// Flattens the document into send text: blocks are joined with CRLF and each image becomes its
// file name in brackets. Example: the line "hi" with a smile.gif picture, then the line "ok",
// gives "hi[smile.gif]\r\nok". The first block gets no separator, and an empty editor gives an
// empty string.
std::string TChatEdit::ChatText() const {
    std::string out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin()) out += "\r\n";
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.isValid()) continue;
            if (f.charFormat().isImageFormat()) {
                // one picture per object replacement character of the fragment
                const QString name = QFileInfo(QUrl(f.charFormat().toImageFormat().name()).path()).fileName();
                // Adjacent identical pictures can share one fragment whose length counts them, so
                // two smile.gif in a row yield "[smile.gif][smile.gif]".
                for (int i = 0; i < f.length(); ++i) out += "[" + name.toStdString() + "]";
            } else {
                out += f.text().toStdString();
            }
        }
    }
    return out;
}

// ---- panel

TChatPanel::TChatPanel(QWidget *parent) : QWidget(parent) {
    // The default opener can be replaced by assigning OpenInBrowser; HandleLink calls whatever is
    // set for ordinary web links.
    setObjectName("pnlChat");
    OpenInBrowser = [](const std::string &url) { OpenInUserBrowser(url); };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);

    // panes: banner above, speaker lines, public and private chat
    pnlPublic = Frame(this, "pnlPublic");
    // Minimum heights keep both chat areas usable when the window shrinks; the outer layout later
    // shares spare height 3:1 between them.
    pnlPrivate = Frame(this, "pnlPrivate");
    auto *public_layout = new QVBoxLayout(pnlPublic);
    public_layout->setContentsMargins(0, 0, 0, 0);
    public_layout->setSpacing(1);
    auto *private_layout = new QVBoxLayout(pnlPrivate);
    private_layout->setContentsMargins(0, 0, 0, 0);
    pnlPublic->setMinimumHeight(260);
    pnlPrivate->setMinimumHeight(110);
    // the castle strip is drawn natively, with or without the web engine
    wbCity = new TCastleMarquee(pnlPublic);
    wbCity->setObjectName("wbCity");
    wbCity->setFixedHeight(26);
    wbCity->setAccessibleName("城主");
    public_layout->addWidget(wbCity);
    // Without the web engine no pane views or pages are made and no page is stored in panes_. The
    // page checks in RunOnPane and InitPanes then find none, and pane output is skipped.
    if (UseWebEngine) {
        // Builds one pane: a view whose page enforces the rules below. It records the page in
        // panes_ under the pane number and wires loading, hovering and the context menu back to
        // this panel with that number.
        auto make = [this](int pane, const char *name) {
            auto *view = new QWebEngineView(this);
            view->setObjectName(name);
            view->setContextMenuPolicy(Qt::CustomContextMenu);
            TWebPane::Rules rules;
            // The chat panes show movie frames, whose player is a script: scripts are on for the page,
            // and the document's own policy lets none of its own run (PaneDocument).
            rules.PageScripts = pane == 1 || pane == 2;
            if (rules.PageScripts)
                rules.MayFrame = [](const QUrl &url) {
                    return url.scheme() == QLatin1String(kPaneMovieScheme) &&
                           url.host() == QLatin1String(kPaneMovieHost) && url.path() == "/dice.html";
                };
            rules.LocalPictures = true;  // emoticons, badges and seals of the program directory
            // Every link click comes here and returns false, so the page never follows the link
            // itself; MayNavigate below refuses all navigation as well.
            rules.OnLinkClick = [this, pane](const std::string &a) {
                HandleLink(pane, a);
                return false;
            };
            rules.MayNavigate = [](const std::string &) { return false; };
            auto *page = new TWebPane(view, rules);
            view->setPage(page);
            panes_[pane].page = page;
            // A finished load marks the pane ready and runs everything RunOnPane queued meanwhile,
            // joined into one script in queue order.
            connect(page, &QWebEnginePage::loadFinished, this, [this, pane](bool) {
                PaneState &p = panes_[pane];
                p.ready = true;
                if (!p.waiting.isEmpty()) p.page->RunOwnScript(p.waiting.join("\n"));
                p.waiting.clear();
            });
            // Remembers the last hovered link per pane. HoveredName reads it when a context menu
            // is requested, so the menu depends on what the pointer was last over.
            connect(page, &QWebEnginePage::linkHovered, this,
                    [this, pane](const QString &url) { panes_[pane].hovered = url; });
            connect(view, &QWidget::customContextMenuRequested, this,
                    [this, pane, view](const QPoint &at) { PaneMenu(pane, view->mapToGlobal(at)); });
            return view;
        };
        // Pane numbers are 1 public, 2 private, 3 speaker and 4 banner; the same numbers index
        // panes_, RunOnPane, ClearPane and the queue's steps.
        wbRoom_Top = make(4, "wbRoom_Top");
        wbRoom_Top->setFixedHeight(28);
        wbSpeaker = make(3, "wbSpeaker");
        wbSpeaker->setFixedHeight(60);
        wbPublic = make(1, "wbPublic");
        wbPrivate = make(2, "wbPrivate");
        // what a screen reader announces when it enters a pane, before reading its lines
        const std::pair<QWebEngineView *, const char *> names[] = {
            {wbRoom_Top, "房间公告"}, {wbSpeaker, "小喇叭"}, {wbPublic, "公聊"}, {wbPrivate, "私聊"}};
        for (const auto &[view, name] : names) view->setAccessibleName(name);
        public_layout->addWidget(wbRoom_Top);
        lblSendSpeaker = new QLabel("<a href=\"#\">发送喇叭</a>", this);
        lblSendSpeaker->setObjectName("lblSendSpeaker");
        lblSendSpeaker->setAccessibleName("发送喇叭");
        lblSendSpeaker->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        public_layout->addWidget(lblSendSpeaker, 0, Qt::AlignRight);
        public_layout->addWidget(wbSpeaker);
        public_layout->addWidget(wbPublic, 1);
        private_layout->addWidget(wbPrivate);
    }
    // The public area takes three parts of spare height and the private area one; the input area
    // below keeps its natural height.
    layout->addWidget(pnlPublic, 3);
    layout->addWidget(pnlPrivate, 1);

    // the input: font panel, tool bar, editor, targets
    pnlInput = Frame(this, "pnlInput");
    auto *input = new QVBoxLayout(pnlInput);
    input->setContentsMargins(2, 2, 2, 2);
    input->setSpacing(2);

    // The font row stays hidden until btnFont shows it, which happens only for user groups other
    // than 0 and 6.
    pnlFont = new QWidget(pnlInput);
    pnlFont->setObjectName("pnlFont");
    auto *font_row = new QHBoxLayout(pnlFont);
    font_row->setContentsMargins(0, 0, 0, 0);
    cbFontName = new QComboBox(pnlFont);
    cbFontName->setObjectName("cbFontName");
    cbFontName->setToolTip("字体");
    cbFontName->addItems(QFontDatabase::families());
    cbFontSize = new QComboBox(pnlFont);
    cbFontSize->setObjectName("cbFontSize");
    cbFontSize->setToolTip("字号");
    // Size entries follow kChatFontSizes in order, so a combo index equals an index into that
    // array; LoadFontControls and FontSettingOf rely on this.
    for (int s : kChatFontSizes) cbFontSize->addItem(QString::number(s));
    btnFontColor = Tool(pnlFont, "btnFontColor", "颜色", "字体颜色");
    btnBold = Tool(pnlFont, "btnBold", "B", "粗体");
    btnItalic = Tool(pnlFont, "btnItalic", "I", "斜体");
    btnUnderline = Tool(pnlFont, "btnUnderline", "U", "下划线");
    // Bold, italic and underline are toggles whose checked state FontOfControls reads.
    for (QToolButton *b : {btnBold, btnItalic, btnUnderline}) b->setCheckable(true);
    font_row->addWidget(cbFontName, 1);
    font_row->addWidget(cbFontSize);
    font_row->addWidget(btnFontColor);
    font_row->addWidget(btnBold);
    font_row->addWidget(btnItalic);
    font_row->addWidget(btnUnderline);
    pnlFont->hide();
    input->addWidget(pnlFont);

    auto *tools = new QHBoxLayout;
    btnFont = Tool(pnlInput, "btnFont", "字体", "字体设置");
    bttnEmotion = Tool(pnlInput, "bttnEmotion", "表情", "表情");
    btnShakeWnd = Tool(pnlInput, "btnShakeWnd", "抖动", "窗口抖动");
    bttnClear = Tool(pnlInput, "bttnClear", "清屏", "清屏");
    btnFilter = Tool(pnlInput, "btnFilter", "屏蔽", "屏蔽设置");
    btnOnline = Tool(pnlInput, "btnOnline", "在线", "在线状态");
    btnReply = Tool(pnlInput, "btnReply", "自动回复", "自动回复设置");
    btnHotSay = Tool(pnlInput, "btnHotSay", "快捷发言", "快捷发言");
    bttnAcclaim = Tool(pnlInput, "bttnAcclaim", "喝彩", "喝彩");
    for (QToolButton *b : {btnFont, bttnEmotion, btnShakeWnd, bttnAcclaim, bttnClear, btnFilter, btnOnline,
                           btnReply, btnHotSay})
        tools->addWidget(b);
    tools->addStretch();
    input->addLayout(tools);

    // The editor sends on Enter through OnEnter, which is set in the wiring below.
    WebEdit = new TChatEdit(pnlInput);
    WebEdit->setAccessibleName("聊天输入");
    WebEdit->setFixedHeight(56);
    input->addWidget(WebEdit);

    auto *targets = new QHBoxLayout;
    cbTalk = new QComboBox(pnlInput);
    cbTalk->setObjectName("cbTalk");
    cbTalk->setToolTip("聊天对象");
    // Entry 0 is everybody, with id 0. Target treats index 0 as no target, and RemoveTarget never
    // removes it.
    cbTalk->addItem("所有人", 0u);
    cbTalk->setMinimumWidth(140);
    cbPrivateChat = new QCheckBox("悄悄话", pnlInput);
    cbPrivateChat->setObjectName("cbPrivateChat");
    bttnSendMsg = new QPushButton("发送", pnlInput);
    bttnSendMsg->setObjectName("bttnSendMsg");
    targets->addWidget(new QLabel("对", pnlInput));
    targets->addWidget(cbTalk);
    targets->addWidget(cbPrivateChat);
    targets->addStretch();
    targets->addWidget(bttnSendMsg);
    input->addLayout(targets);
    layout->addWidget(pnlInput);

    // menus
    PopupMenuClear = new QMenu(this);
    // Each entry clears one pane; the value 0 makes ClearPane clear panes 1 to 3 together and
    // leave the banner.
    PopupMenuClear->setObjectName("PopupMenuClear");
    const std::pair<const char *, int> clears[] = {
        {"清公屏", 1}, {"清私屏", 2}, {"清小喇叭", 3}, {"清公屏+私屏+小喇叭", 0}};
    for (const auto &[text, pane] : clears)
        connect(PopupMenuClear->addAction(text), &QAction::triggered, this,
                [this, p = pane] { ClearPane(p); });

    ppCustomSetting = new QMenu(this);
    ppCustomSetting->setObjectName("ppCustomSetting");
    // These are the eleven filter actions, named for their stored keys. Filters lists exactly
    // these, and toggling any of them saves all of them.
    cbNoPublicMsg = Check(ppCustomSetting, "cbNoPublicMsg", "屏蔽公聊");
    cbNoPrivateMsg = Check(ppCustomSetting, "cbNoPrivateMsg", "屏蔽私聊");
    cbNoAcclaimMsg = Check(ppCustomSetting, "cbNoAcclaimMsg", "屏蔽喝彩消息");
    cbNoGiftMsg = Check(ppCustomSetting, "cbNoGiftMsg", "屏蔽礼物消息");
    cbBouns = Check(ppCustomSetting, "cbBouns", "屏蔽幸运礼物消息");
    mniNoSound = Check(ppCustomSetting, "mniNoSound", "屏蔽道具声音");
    cbNoUserLoginMsg = Check(ppCustomSetting, "cbNoUserLoginMsg", "屏蔽用户进出消息");
    cbNoDice = Check(ppCustomSetting, "cbNoDice", "屏蔽骰子");
    cbNoMagic = Check(ppCustomSetting, "cbNoMagic", "屏蔽魔法表情");
    cbNoShake = Check(ppCustomSetting, "cbNoShake", "屏蔽窗口抖动");
    cbNoSWF = Check(ppCustomSetting, "cbNoSWF", "屏蔽礼物特效");
    ppCustomSetting->addSeparator();
    // Auto-scroll and auto-clear start checked and are not among Filters, so SaveFilters does not
    // store them.
    cbAutoScroll = Check(ppCustomSetting, "cbAutoScroll", "自动滚屏", true);
    cbAutoClear = Check(ppCustomSetting, "cbAutoClear", "自动清屏", true);
    for (QAction *a : Filters()) connect(a, &QAction::toggled, this, [this] { SaveFilters(); });
    // Auto-clear goes to the queue now if one is attached; Attach passes the current choice to a
    // queue attached later.
    connect(cbAutoClear, &QAction::toggled, this, [this](bool on) {
        if (queue_) queue_->SetAutoClear(on);
    });

    pmOnline = new QMenu(this);
    pmOnline->setObjectName("pmOnline");
    // Status codes 0 to 3 are passed on unchanged. SetOnlineStatus checks the right for 3 and
    // picks the auto-reply text for 1 and 2.
    const std::pair<const char *, uint8_t> statuses[] = {
        {"在线", 0}, {"忙碌", 1}, {"离开", 2}, {"隐身状态", 3}};
    for (const auto &[text, status] : statuses)
        connect(pmOnline->addAction(text), &QAction::triggered, this,
                [this, s = status] { SetOnlineStatus(s); });

    ppHotSay = new QMenu(this);
    ppHotSay->setObjectName("ppHotSay");
    connect(ppHotSay->addAction("快捷发言设置"), &QAction::triggered, this, [this] {
        // The quick-say settings dialog works on its file under the setting directory, takes its
        // pictures from the program directory and runs modally.
        THotsaySetForm form(HotSayPath(setting_dir_), this);
        form.PicDir = QString::fromStdString(dir_);
        form.exec();
    });

    ppBrowser = new QMenu(this);
    ppBrowser->setObjectName("ppBrowser");
    connect(ppBrowser->addAction("复制"), &QAction::triggered, this, [this] {
        // Each ppBrowser action reads the pane number that PaneMenu stores on the menu just before
        // showing it; copy works for any of the four panes.
        const int pane = ppBrowser->property("pane").toInt();
        if (pane >= 1 && pane <= 4 && panes_[pane].page)
            panes_[pane].page->triggerAction(QWebEnginePage::Copy);
    });
    connect(ppBrowser->addAction("清屏"), &QAction::triggered, this, [this] {
        const int pane = ppBrowser->property("pane").toInt();
        // Clearing is offered for panes 1 to 3 only; the banner is never cleared from here.
        if (pane >= 1 && pane <= 3) ClearPane(pane);
    });
    connect(ppBrowser->addAction("设定背景色"), &QAction::triggered, this, [this] {
        const int pane = ppBrowser->property("pane").toInt();
        const QColor c = QColorDialog::getColor(Qt::white, this, "设定背景色");
        if (!c.isValid() || pane < 1 || pane > 4) return;
        // The colour applies at once through RunOnPane and is then stored as text under the pane's
        // key.
        RunOnPane(pane, "document.body.style.backgroundColor=" + TWebPane::ScriptString(c.name()) + ";");
        static const char *const kKeys[] = {"", "wbpublic", "wbprivate", "wbspeaker", "wbroomtop"};
        char stored[16];
        // The colour is stored as $00 followed by blue, green and red in hex. Pure red (255,0,0)
        // becomes "$000000FF", nine characters that fit the 16-byte buffer.
        std::snprintf(stored, sizeof stored, "$00%02X%02X%02X", c.blue(), c.green(), c.red());
        if (!setting_dir_.empty())
            TClientSettings(setting_dir_ + "ClientSetting.ini").SetBackground(kKeys[pane], stored);
    });
    connect(ppBrowser->addAction("设置背景图片"), &QAction::triggered, this, [this] {
        const int pane = ppBrowser->property("pane").toInt();
        // Only the public and private panes have background pictures. The chosen path is stored,
        // then all stored pictures are applied again.
        if (pane != 1 && pane != 2) return;
        const QString file = QFileDialog::getOpenFileName(this, "设置背景图片", QString(),
                                                          "图片 (*.bmp *.jpg *.jpeg *.gif *.png)");
        if (file.isEmpty() || setting_dir_.empty()) return;
        TClientSettings(setting_dir_ + "ClientSetting.ini")
            .SetBackground(pane == 1 ? "wbpublicbg" : "wbprivatebg", file.toStdString());
        ApplyBackgrounds();
    });
    connect(ppBrowser->addAction("清除背景图片"), &QAction::triggered, this, [this] {
        const int pane = ppBrowser->property("pane").toInt();
        if ((pane != 1 && pane != 2) || setting_dir_.empty()) return;
        TClientSettings(setting_dir_ + "ClientSetting.ini")
            .SetBackground(pane == 1 ? "wbpublicbg" : "wbprivatebg", "");
        // Clearing removes the stored path and empties the pane's background image immediately.
        RunOnPane(pane, "document.body.style.backgroundImage='';");
    });

    // the editor's own menu
    pmMenu = AddEditorMenu(this, WebEdit);

    // the welcome texts again every ten minutes
    welcome_timer_.setInterval(10 * 60 * 1000);
    // The welcome timer runs only after EnableOutput starts it, and RepeatWelcome checks the login
    // state on every tick.
    connect(&welcome_timer_, &QTimer::timeout, this, [this] { RepeatWelcome(); });

    // wiring
    connect(bttnClear, &QToolButton::clicked, this, [this] { PopupMenuClear->popup(QCursor::pos()); });
    // Each menu button pops its menu at the pointer position rather than under the button.
    connect(btnFilter, &QToolButton::clicked, this, [this] { ppCustomSetting->popup(QCursor::pos()); });
    connect(btnOnline, &QToolButton::clicked, this, [this] { pmOnline->popup(QCursor::pos()); });
    connect(btnHotSay, &QToolButton::clicked, this, [this] { ppHotSay->popup(QCursor::pos()); });
    pmAccalim = new QMenu(this);
    pmAccalim->setObjectName("pmAccalim");
    connect(bttnAcclaim, &QToolButton::clicked, this, [this] { pmAccalim->popup(QCursor::pos()); });
    // The chat object filters acclaim lines itself, so this switch goes there at once, besides
    // being saved with the other filters.
    connect(cbNoAcclaimMsg, &QAction::toggled, this, [this](bool on) {
        if (chat_) chat_->SetNoAcclaimLines(on);
    });
    connect(btnReply, &QToolButton::clicked, this, [this] { OpenAutoReply(); });
    connect(bttnEmotion, &QToolButton::clicked, this, [this] { OpenEmotions(); });
    connect(bttnSendMsg, &QPushButton::clicked, this, [this] { SendFromEditor(); });
    // Enter in the editor and the send button take the same path, SendFromEditor.
    WebEdit->OnEnter = [this] { SendFromEditor(); };
    connect(btnShakeWnd, &QToolButton::clicked, this, [this] { Shake(); });
    // User groups 0 and 6 are refused fonts. So is everyone while no session is attached, because
    // the group then counts as 0. The refusal shows an upgrade link through Tip.
    connect(btnFont, &QToolButton::clicked, this, [this] {
        const uint8_t type = session_ ? session_->Param().UserGroup : 0;
        if (type == 0 || type == 6) {
            Tip("<font color=red>【系统提示】：非会员不能使用此功能，点击<a href=\"" +
                EscapeHtml(chat_ ? chat_->UpgradeLink() : std::string()) +
                "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！</font>");
            return;
        }
        pnlFont->setVisible(!pnlFont->isVisible());
    });
    // Every font control change updates the editor at once and stores the setting;
    // LoadFontControls blocks these signals while it fills the controls.
    connect(cbFontName, &QComboBox::currentTextChanged, this, [this] {
        ApplyFont();
        SaveFont();
    });
    connect(cbFontSize, &QComboBox::currentIndexChanged, this, [this] {
        ApplyFont();
        SaveFont();
    });
    for (QToolButton *b : {btnBold, btnItalic, btnUnderline})
        connect(b, &QToolButton::toggled, this, [this] {
            ApplyFont();
            SaveFont();
        });
    connect(btnFontColor, &QToolButton::clicked, this, [this] {
        // font_colour_ packs red in the low byte, green in the next and blue above them: 0x0080FF
        // unpacks to red 255, green 128, blue 0.
        const QColor now(font_colour_ & 0xFF, (font_colour_ >> 8) & 0xFF, (font_colour_ >> 16) & 0xFF);
        const QColor c = QColorDialog::getColor(now, this, "字体颜色");
        if (!c.isValid()) return;
        font_colour_ = uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16;
        ApplyFont();
        SaveFont();
    });
    // A member picked by hand (index 1 or more) is reported through OnMemberLink; SelectTarget
    // blocks this signal when code picks a member.
    connect(cbTalk, &QComboBox::currentIndexChanged, this, [this](int) {
        if (const uint32_t id = Target(); id != 0 && OnMemberLink) OnMemberLink(id);
    });

    // OutputPass runs at this interval once EnableOutput has started the timer.
    pass_timer_.setInterval(kPassMs);
    connect(&pass_timer_, &QTimer::timeout, this, [this] { OutputPass(); });
    // Gives the editor the controls' initial font before any settings are loaded.
    ApplyFont();
}

// Stops the pass timer first so no OutputPass fires while members are being destroyed.
TChatPanel::~TChatPanel() { pass_timer_.stop(); }

// Stores the room objects without owning them; each handler checks them for null. Pane 1's page
// profile is handed to ServePaneMovies with dir_, and the queue takes the current auto-clear
// choice.
void TChatPanel::Attach(TRoomSession *session, TRoomChat *chat, THtmlQueue *queue, std::string dir) {
    session_ = session;
    chat_ = chat;
    queue_ = queue;
    dir_ = std::move(dir);
    if (panes_[1].page) ServePaneMovies(panes_[1].page->profile(), dir_);
    if (queue_) queue_->SetAutoClear(cbAutoClear->isChecked());
    // the acclaim menu: the catalogue's entries, built once
    pmAccalim->clear();
    // Each acclaim entry sends its own id to the current target. The menu is cleared first, so a
    // repeated Attach does not duplicate entries.
    if (chat_)
        for (const auto &[id, kind] : chat_->Acclaims())
            connect(pmAccalim->addAction(QString::fromStdString(kind.Name)), &QAction::triggered, this,
                    [this, acclaim = id] {
                        if (chat_) chat_->SendAcclaim(acclaim, Target(), NowMs());
                    });
}

// Gives an editor the standard edit menu as its context menu. The menu belongs to owner, and each
// action calls the matching QTextEdit slot.
QMenu *AddEditorMenu(QWidget *owner, QTextEdit *edit) {
    auto *menu = new QMenu(owner);
    menu->setObjectName("pmMenu");
    QObject::connect(menu->addAction("全选(Ctrl+A)"), &QAction::triggered, edit, &QTextEdit::selectAll);
    QObject::connect(menu->addAction("复制(Ctrl+C)"), &QAction::triggered, edit, &QTextEdit::copy);
    QObject::connect(menu->addAction("粘贴(Ctrl+V)"), &QAction::triggered, edit, &QTextEdit::paste);
    QObject::connect(menu->addAction("剪切(Ctrl+X)"), &QAction::triggered, edit, &QTextEdit::cut);
    QObject::connect(menu->addAction("清除(Ctrl+Q)"), &QAction::triggered, edit, &QTextEdit::clear);
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit, &QWidget::customContextMenuRequested, menu,
                     [menu, edit](const QPoint &at) { menu->popup(edit->mapToGlobal(at)); });
    return menu;
}

// Fills the font controls from a stored setting with their signals blocked, so no save or apply
// fires halfway. Returns the stored colour cut to 24 bits.
uint32_t LoadFontControls(const TFontControls &c, const TFontSetting &f) {
    const QSignalBlocker b1(c.Name), b2(c.Size), b3(c.Bold), b4(c.Italic), b5(c.Underline);
    // the saved name, else the first of the usual Chinese faces this machine has, else its first font
    int index = f.FontName.empty() ? -1 : c.Name->findText(QString::fromStdString(f.FontName));
    // Each face is tried only while nothing has been found, so the first one present, in this
    // order, wins.
    for (const char *face : {"宋体", "标楷体", "细明体"})
        if (index < 0) index = c.Name->findText(face);
    // a machine without those: its own default face rather than whatever sorts first
    if (index < 0) index = c.Name->findText(QFont().family());
    c.Name->setCurrentIndex(index < 0 ? 0 : index);
    // The size falls back to index 1 when the stored size is not in kChatFontSizes; if it appears
    // more than once, the last match is taken.
    int size_index = 1;
    for (int i = 0; i < int(std::size(kChatFontSizes)); ++i)
        if (kChatFontSizes[i] == f.FontSize) size_index = i;
    c.Size->setCurrentIndex(size_index);
    c.Bold->setChecked(f.fsBold);
    c.Italic->setChecked(f.fsItalic);
    c.Underline->setChecked(f.fsUnderline);
    return static_cast<uint32_t>(f.FontColor) & 0xFFFFFF;
}

// Reads the controls into a chat font. An empty face becomes the default Chinese face, and a size
// that is not a positive number becomes 10.
TChatFont FontOfControls(const TFontControls &c, uint32_t colour) {
    TChatFont f;
    f.Name = c.Name->currentText().toStdString();
    if (f.Name.empty()) f.Name = "宋体";
    f.Size = c.Size->currentText().toInt();
    if (f.Size <= 0) f.Size = 10;
    f.Colour = colour;
    f.Bold = c.Bold->isChecked();
    f.Italic = c.Italic->isChecked();
    f.Underline = c.Underline->isChecked();
    return f;
}

// Sets both the widget font and the document's default font, so text typed after a clear also uses
// it. The text colour comes from the packed value with red in the low byte.
void ApplyEditorFont(QTextEdit *edit, const TChatFont &f) {
    QFont font(QString::fromStdString(f.Name));
    font.setPointSize(f.Size);
    font.setBold(f.Bold);
    font.setItalic(f.Italic);
    font.setUnderline(f.Underline);
    edit->setFont(font);
    edit->document()->setDefaultFont(font);
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, QColor(f.Colour & 0xFF, (f.Colour >> 8) & 0xFF, (f.Colour >> 16) & 0xFF));
    edit->setPalette(p);
}

// Copies a chat font into the stored form and keeps the size's combo index beside its value.
TFontSetting FontSettingOf(const TChatFont &f, int size_index) {
    TFontSetting s;
    s.FontName = f.Name;
    s.FontSize = f.Size;
    s.FontSizeIndex = size_index;
    s.FontColor = f.Colour;
    s.fsBold = f.Bold;
    s.fsItalic = f.Italic;
    s.fsUnderline = f.Underline;
    return s;
}

// An empty setting_dir keeps the current directory, and a non-empty one replaces it. A trailing
// slash is added so file names can be appended. Without a settings object, only the directory
// changes.
void TChatPanel::UseSettings(TRoomUserSettings *settings, std::string setting_dir) {
    settings_ = settings;
    if (!setting_dir.empty()) setting_dir_ = std::move(setting_dir);
    if (!setting_dir_.empty() && setting_dir_.back() != '/') setting_dir_ += '/';
    if (!settings_) return;
    font_colour_ =
        LoadFontControls({cbFontName, cbFontSize, btnBold, btnItalic, btnUnderline}, settings_->Font());
    // Filter states load with each action's signals blocked, so SaveFilters does not write back a
    // half-loaded set. The chat object is therefore told once, below.
    for (QAction *a : Filters()) {
        const QSignalBlocker block(a);
        a->setChecked(settings_->Filter(a->objectName().toStdString()));
    }
    if (chat_) {
        chat_->SetFilters(
            {cbNoPublicMsg->isChecked(), cbNoPrivateMsg->isChecked(), cbNoUserLoginMsg->isChecked()});
        chat_->SetNoAcclaimLines(cbNoAcclaimMsg->isChecked());
    }
    ApplyFont();
}

// Returns the font the controls and font_colour_ show now; nothing is cached.
TChatFont TChatPanel::Font() const {
    return FontOfControls({cbFontName, cbFontSize, btnBold, btnItalic, btnUnderline}, font_colour_);
}

void TChatPanel::ApplyFont() { ApplyEditorFont(WebEdit, Font()); }

// Does nothing until UseSettings has supplied a settings object.
void TChatPanel::SaveFont() {
    if (settings_) settings_->SetFont(FontSettingOf(Font(), cbFontSize->currentIndex()));
}

// Pushes the three filters the chat object applies to incoming lines, then stores all eleven under
// their object names.
void TChatPanel::SaveFilters() {
    if (chat_)
        chat_->SetFilters(
            {cbNoPublicMsg->isChecked(), cbNoPrivateMsg->isChecked(), cbNoUserLoginMsg->isChecked()});
    if (!settings_) return;
    for (QAction *a : Filters()) settings_->SetFilter(a->objectName().toStdString(), a->isChecked());
}

std::vector<QAction *> TChatPanel::Filters() const {
    return {cbNoPublicMsg,    cbNoPrivateMsg, cbNoAcclaimMsg, cbNoGiftMsg, cbBouns, mniNoSound,
            cbNoUserLoginMsg, cbNoDice,       cbNoMagic,      cbNoShake,   cbNoSWF};
}

// Tips go through the chat object; without one they are dropped.
void TChatPanel::Tip(const std::string &html) {
    if (chat_) chat_->ShowTip(html);
}

// Needs a session for the rights key. The form is made once and reads the emotion catalogue from
// dir_ at first use. Later opens only refresh the rights, so a changed dir_ is not picked up.
void TChatPanel::OpenEmotions() {
    if (!session_) return;
    const uint32_t rights = session_->Param().RightsKey;
    if (!EmotionForm) {
        EmotionForm = new TEmotionForm(TEmotionConfig::Load(dir_ + "Emotion/"), rights, this);
        EmotionForm->OnPicked = [this](int64_t, const std::string &gif) {
            WebEdit->InsertEmotion(QString::fromStdString(gif));
        };
        // A refused pick shows the VIP refusal text with the upgrade link.
        EmotionForm->OnRefused = [this](int64_t) {
            Tip(VipEmotionRefusal(chat_ ? chat_->UpgradeLink() : std::string()));
        };
    }
    EmotionForm->SetRightsKey(rights);
    TEmotionForm::Popup(EmotionForm, bttnEmotion);
}

// The dialog edits a copy of the current auto-reply. The stored values and the chat object change
// only when it returns true, and a disabled reply reaches chat as empty text.
void TChatPanel::OpenAutoReply() {
    if (!chat_) return;
    TAutoReply reply{auto_reply_on_, auto_reply_text_};
    if (!TfrmAutoReply::Execute(
            this, AutoReplyListPath(setting_dir_, session_ ? session_->Param().UserId : 0), reply))
        return;
    auto_reply_on_ = reply.Enabled;
    auto_reply_text_ = reply.Text;
    chat_->SetAutoReply(reply.Enabled ? reply.Text : std::string());
}

// Clears the editor, restores its font and rebuilds the target list with only entry 0. Signals are
// blocked so the reset does not report a member through OnMemberLink.
void TChatPanel::ResetInput() {
    WebEdit->clear();
    ApplyFont();
    const QSignalBlocker block(cbTalk);
    cbTalk->clear();
    cbTalk->addItem("所有人", 0u);
    cbTalk->setCurrentIndex(0);
    // whispering to everybody is refused: a fresh room starts in public
    cbPrivateChat->setChecked(false);
}

// Loads the empty document into each pane that has a page, with the program directory as base URL
// so relative file paths in later markup resolve there. Marking the pane not ready makes RunOnPane
// queue scripts until loadFinished; scripts already waiting stay queued and run on the new
// document.
void TChatPanel::InitPanes() {
    const QUrl base = QUrl::fromLocalFile(QString::fromStdString(dir_.empty() ? std::string("/") : dir_));
    for (int pane = 1; pane <= 4; ++pane) {
        PaneState &p = panes_[pane];
        if (!p.page) continue;
        p.ready = false;
        p.page->ShowDocument(PaneDocument(pane), base);
    }
}

// Runs only once; later calls return at once. It starts the pass and welcome timers and applies
// the stored backgrounds, which RunOnPane queues if a pane is still loading.
void TChatPanel::EnableOutput() {
    if (output_enabled_) return;
    output_enabled_ = true;
    pass_timer_.start();
    welcome_timer_.start();
    ApplyBackgrounds();
}

// Only panes 1 and 2 have stored pictures. A stored path whose file no longer exists is skipped,
// and the pane keeps its current background.
void TChatPanel::ApplyBackgrounds() {
    if (setting_dir_.empty()) return;
    const TClientSettings settings(setting_dir_ + "ClientSetting.ini");
    for (int pane : {1, 2}) {
        const std::string file = settings.Background(pane == 1 ? "wbpublicbg" : "wbprivatebg");
        if (file.empty() || !QFileInfo::exists(QString::fromStdString(file))) continue;
        // The path becomes a file URL inside url("..."), and the whole CSS value is quoted as a
        // script string.
        RunOnPane(pane,
                  "document.body.style.backgroundImage=" +
                      TWebPane::ScriptString(
                          "url(\"" + QUrl::fromLocalFile(QString::fromStdString(file)).toString() + "\")") +
                      ";");
    }
}

// An empty address sets an empty background image, which removes the banner's picture.
void TChatPanel::SetBannerBackground(const std::string &address) {
    RunOnPane(4, "document.body.style.backgroundImage=" +
                     TWebPane::ScriptString(
                         address.empty() ? QString() : "url(\"" + QString::fromStdString(address) + "\")") +
                     ";");
}

// Requires chat, queue and a logged-in session. It queues at most the first three welcome parts
// and skips empty ones.
void TChatPanel::RepeatWelcome() {
    if (!chat_ || !queue_ || !session_ || !session_->LoggedIn()) return;
    const auto parts = chat_->WelcomeParts();
    for (size_t i = 0; i < parts.size() && i < 3; ++i)
        if (!parts[i].empty()) queue_->QueueHtml(BoardLine(parts[i], dir_), 1);
}

// Pane numbers outside 1 to 4 and panes without a page are ignored. A ready pane runs the script
// now; otherwise the script joins the pane's waiting list, which the loadFinished handler runs.
void TChatPanel::RunOnPane(int pane, const QString &script) {
    if (pane < 1 || pane > 4 || !panes_[pane].page) return;
    PaneState &p = panes_[pane];
    if (p.ready)
        p.page->RunOwnScript(script);
    else
        p.waiting << script;
}

// Pane 0 clears public, private and speaker by calling itself for each; any other number clears
// just that pane.
void TChatPanel::ClearPane(int pane) {
    if (pane == 0) {
        for (int p : {1, 2, 3}) ClearPane(p);
        return;
    }
    RunOnPane(pane, "document.body.innerHTML='';");
}

// Drains one pass from the queue and sends each pane a single combined script, keeping the queue's
// order of clears and appends. Nothing happens before EnableOutput or without a queue.
void TChatPanel::OutputPass() {
    if (!queue_ || !output_enabled_) return;
    const std::vector<TPaneStep> steps = queue_->TakePass();
    if (steps.empty()) return;
    // one script per pane and pass: the engine is asked once, whatever the number of lines
    std::array<QString, 5> scripts;
    // written marks panes that received markup, so a pane that was only cleared is not scrolled.
    std::array<bool, 5> written{};
    for (const TPaneStep &s : steps) {
        // Steps for a pane number outside 1 to 4 are dropped.
        if (s.Pane < 1 || s.Pane > 4) continue;
        if (s.Action == TPaneStep::Clear) {
            scripts[s.Pane] += "document.body.innerHTML='';";
        } else {
            // inserted markup never runs: no script element or handler of it is executed here
            scripts[s.Pane] += "document.body.insertAdjacentHTML('beforeend'," +
                               TWebPane::ScriptString(QString::fromStdString(PaneMovieFrames(s.Html, dir_))) +
                               ");";
            written[s.Pane] = true;
        }
    }
    for (int pane = 1; pane <= 4; ++pane) {
        if (scripts[pane].isEmpty()) continue;
        // The speaker pane always scrolls to the end. Public and private scroll only when they
        // gained markup and auto-scroll is checked, and the banner never scrolls. Example: a pass
        // holding a clear and an append for pane 1, with auto-scroll on, ends with the scroll
        // call.
        const bool scroll = pane == 3 || (pane <= 2 && written[pane] && cbAutoScroll->isChecked());
        if (scroll) scripts[pane] += "window.scrollTo(0,document.body.scrollHeight);";
        RunOnPane(pane, scripts[pane]);
    }
}

// Index 0 means everybody and gives 0; any other index gives its stored member id.
uint32_t TChatPanel::Target() const {
    return cbTalk->currentIndex() >= 1 ? cbTalk->currentData().toUInt() : 0;
}

// Id 0 selects everybody. Otherwise the member is found by id, appended if absent or renamed if
// present, and then selected with signals blocked so OnMemberLink is not called back.
void TChatPanel::SelectTarget(uint32_t id, const QString &name) {
    if (id == 0) {
        cbTalk->setCurrentIndex(0);
        return;
    }
    int index = cbTalk->findData(id);
    if (index < 0) {
        cbTalk->addItem(name, id);
        index = cbTalk->count() - 1;
    } else {
        cbTalk->setItemText(index, name);
    }
    const QSignalBlocker block(cbTalk);
    cbTalk->setCurrentIndex(index);
}

// Ids not in the list, and index 0, are left alone. If the member being removed is selected, the
// choice moves to everybody first.
void TChatPanel::RemoveTarget(uint32_t id) {
    const int index = cbTalk->findData(id);
    if (index <= 0) return;
    const QSignalBlocker block(cbTalk);
    if (cbTalk->currentIndex() == index) cbTalk->setCurrentIndex(0);
    cbTalk->removeItem(index);
}

void TChatPanel::ShowCityPage(const std::string &html) { wbCity->SetPage(html); }

// Reads the target, whisper flag, text and font; text made only of spaces, tabs and line breaks is
// not sent. The editor is cleared only when the chat object accepts the send, and the font is
// reapplied either way.
void TChatPanel::SendFromEditor() {
    if (!chat_ || !session_) return;
    TChatSend send;
    send.Target = Target();
    send.TargetName = cbTalk->currentText().toStdString();
    send.Whisper = cbPrivateChat->isChecked();
    send.Text = WebEdit->ChatText();
    send.Font = Font();
    if (send.Text.find_first_not_of(" \t\r\n") == std::string::npos) return;
    if (chat_->Send(send, NowMs())) WebEdit->clear();
    ApplyFont();
}

// Refused to user groups 0 and 6 and when no target is chosen. After a shake is sent, another is
// refused for 60 000 ms of the steady clock.
void TChatPanel::Shake() {
    if (!session_ || !chat_) return;
    const uint8_t type = session_->Param().UserGroup;
    if (type == 0 || type == 6) {
        Tip("【系统提示】：没有权限使用抖动窗口，点击<a href=\"" + EscapeHtml(chat_->UpgradeLink()) +
            "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！");
        return;
    }
    const uint32_t target = Target();
    if (target == 0) {
        Tip("请先选择用户");
        return;
    }
    const int64_t now = NowMs();
    if (last_shake_ms_ >= 0 && now - last_shake_ms_ < 60000) {
        Tip("间隔时间未到，请稍候……");
        return;
    }
    last_shake_ms_ = now;
    session_->SendShake(target);
    // The confirmation shows the target as a sealed name link, with the nickname or else its id,
    // when the member is known; otherwise it shows the plain id.
    const auto member = session_->Member(target);
    const std::string name =
        member ? UserLinkWithSeal(
                     target, member->User.NickName.empty() ? std::to_string(target) : member->User.NickName,
                     HtmlColour(chat_ ? chat_->LinkColour() : TRoomChat::kDefaultLinkColour),
                     member->User.SealId, dir_)
               : std::to_string(target);
    Tip("【提示】：您给" + name + "发送了一个窗口抖动");
}

// Hidden status (3) needs the hide right. Sending a status also resets the auto-reply: busy and
// away set a canned text and turn it on, and any other status clears it and turns it off,
// replacing what OpenAutoReply set.
void TChatPanel::SetOnlineStatus(uint8_t status) {
    if (!session_ || !chat_) return;
    if (status == 3 && !room::TestRight(session_->Param().RightsKey, room::kRightHide)) {
        Tip("无此权限！");
        return;
    }
    session_->SendOnlineStatus(status);
    static const char *const kTexts[] = {"在线", "忙碌", "离开", "隐身"};
    // status & 3 keeps the text index within the four entries.
    btnOnline->setText(kTexts[status & 3]);
    switch (status) {
        case 1: auto_reply_text_ = "您好，我现在忙，一会再和您联系。"; break;
        case 2: auto_reply_text_ = "您好，我现在有事不在，一会再和您联系。"; break;
        default: auto_reply_text_.clear(); break;
    }
    auto_reply_on_ = !auto_reply_text_.empty();
    chat_->SetAutoReply(auto_reply_text_);
}

// Dispatches link clicks in this order: private-mic answers, thanks, welcome-back, magic, ordinary
// web links, then the chat-link forms. Each matching branch returns, so at most one acts.
void TChatPanel::HandleLink(int pane, const std::string &address) {
    // a private-mic answer turns both of its links into plain words
    for (const char *word : {"mryes", "mrno"}) {
        // An address containing Magic skips this branch. Example: "...mryes/123x" leaves digits
        // "123x" and d "123", so the elements with ids mryes123 and mrno123 are replaced by the
        // words; no digits give id 0.
        const size_t at = address.find(word);
        if (at == std::string::npos || address.find("Magic") != std::string::npos) continue;
        std::string digits = address.substr(at + std::strlen(word));
        if (!digits.empty() && digits[0] == '/') digits.erase(0, 1);
        const size_t end = digits.find_first_not_of("0123456789");
        const std::string d = digits.substr(0, end);
        const QString n = QString::fromStdString(d.empty() ? "0" : d);
        QString script;
        for (const auto &[id, text] :
             {std::pair<QString, QString>{"mryes" + n, "允许"}, {"mrno" + n, "拒绝"}})
            script += "(function(){var e=document.getElementById(" + TWebPane::ScriptString(id) +
                      ");if(e)e.outerHTML=" + TWebPane::ScriptString(text) + ";})();";
        // Always runs on pane 2, whichever pane was clicked, and only the first word found is
        // handled.
        RunOnPane(2, script);
        return;
    }
    // The text after DTGive/ is percent-decoded and trimmed; an empty result sends nothing.
    if (const size_t thanks = address.find("DTGive/"); thanks != std::string::npos) {
        QString text =
            QUrl::fromPercentEncoding(QByteArray::fromStdString(address.substr(thanks + 7))).trimmed();
        if (chat_ && !text.isEmpty()) chat_->SendThanks("感谢 " + text.toStdString(), Font(), NowMs());
        return;
    }
    if (const size_t trans = address.find("Trans/"); trans != std::string::npos) {
        // "欢迎" of an entry line
        const std::string id = QString::fromStdString(address.substr(trans + 6)).trimmed().toStdString();
        // At most ten digits, so stoull cannot overflow, and the id must lie between 1 and
        // UINT32_MAX.
        if (chat_ && !id.empty() && id.size() < 11 &&
            id.find_first_not_of("0123456789") == std::string::npos) {
            const uint64_t n = std::stoull(id);
            if (n > 0 && n <= UINT32_MAX) chat_->SendWelcomeBack(uint32_t(n), Font(), NowMs());
        }
        return;
    }
    if (const size_t magic = address.find("Magic/"); magic != std::string::npos) {
        const std::string id = address.substr(magic + 6);
        // At most nine digits, which fits a long on any platform, before the id is posted to the
        // room window.
        if (RoomWindow && !id.empty() && id.find_first_not_of("0123456789") == std::string::npos &&
            id.size() < 10)
            PostMessage(RoomWindow, 2041, 2, std::stol(id));
        return;
    }
    if (address.rfind(kChatLinkPrefix, 0) != 0) {
        // ordinary links (the upgrade pages) open in the user's browser, never in a chat pane
        if (const auto url = ParseWebAddress(address); url && OpenInBrowser)
            OpenInBrowser(WebAddressText(*url));
        return;
    }
    // Chat links in the banner pane do nothing.
    if (pane == 4) return;
    std::string rest = address.substr(kChatLinkPrefix.size());
    // Turns at most ten digits into an id. Anything else, or a value above UINT32_MAX, gives 0,
    // which callers treat as invalid.
    auto number = [](const std::string &digits) -> uint32_t {
        if (digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        const uint64_t n = std::stoull(digits);
        return n <= UINT32_MAX ? uint32_t(n) : 0;
    };
    if (const size_t sure = rest.find("/MicPrivateSure/"); sure != std::string::npos) {
        // the requester's id and the decision's last digit
        std::string tail = rest.substr(sure + 16);
        // Needs an id and a decision digit. Example: tail "4521" gives decision '1' and viewer
        // 452, so OnPrivateMicDecision(452, true) is called; '2' means false and other digits are
        // ignored.
        if (tail.size() < 2) return;
        const char decision = tail.back();
        tail.pop_back();
        if (const uint32_t viewer = number(tail);
            viewer && OnPrivateMicDecision && (decision == '1' || decision == '2'))
            OnPrivateMicDecision(viewer, decision == '1');
        return;
    }
    if (const size_t offer = rest.find("/PrivateMic"); offer != std::string::npos) {
        // The owner's id is the text between the chat prefix and /PrivateMic.
        if (const uint32_t owner = number(rest.substr(0, offer)); owner && OnPrivateMicOffer)
            OnPrivateMicOffer(owner);
        return;
    }
    // a member's name link: the id and a closing "/"
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // Example: "12345/" becomes id 12345. Empty text, text longer than ten characters and
    // non-digit text are ignored.
    if (rest.empty() || rest.size() > 10 || rest.find_first_not_of("0123456789") != std::string::npos) return;
    const uint64_t id64 = std::stoull(rest);
    if (id64 == 0 || id64 > UINT32_MAX) return;
    const uint32_t id = static_cast<uint32_t>(id64);
    // Another member's name also becomes the chat target, and an id not in the member list stops
    // here. One's own name, or no session, skips the target and only calls OnMemberLink.
    if (session_ && id != session_->Param().UserId) {
        const auto member = session_->Member(id);
        if (!member) return;
        SelectTarget(id, QString::fromStdString(member->User.NickName.empty() ? std::to_string(id)
                                                                              : member->User.NickName));
    }
    if (OnMemberLink) OnMemberLink(id);
}

// Parses the hovered URL of pane 1 or 2 as a name link, the way HandleLink does. Any other link or
// pane, or a missing session, gives 0.
uint32_t TChatPanel::HoveredName(int pane) const {
    if ((pane != 1 && pane != 2) || !session_) return 0;
    const std::string url = panes_[pane].hovered.toStdString();
    if (url.rfind(kChatLinkPrefix, 0) != 0) return 0;
    // a name link: the id and a closing "/"
    std::string rest = url.substr(kChatLinkPrefix.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.empty() || rest.size() > 10 || rest.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const uint64_t id = std::stoull(rest);
    return id > UINT32_MAX ? 0 : uint32_t(id);
}

// A non-zero id means HoveredName found a session, so session_ is set here. One's own id and
// non-members give 0.
uint32_t TChatPanel::HoveredMember(int pane) const {
    const uint32_t id = HoveredName(pane);
    if (id == 0 || id == session_->Param().UserId || !session_->Member(id)) return 0;
    return id;
}

// Lets callers set the hovered link for panes 1 to 4; other numbers are ignored.
void TChatPanel::SetHovered(int pane, const QString &url) {
    if (pane >= 1 && pane <= 4) panes_[pane].hovered = url;
}

// Over a name link, one's own name shows no menu, and another member's name selects that member
// and calls OnMemberMenu. Anything else, including a name not in the member list, gets the browser
// menu tagged with the pane.
void TChatPanel::PaneMenu(int pane, const QPoint &global) {
    if (const uint32_t named = HoveredName(pane)) {
        // one's own name opens nothing; another member's becomes the chat target with its menu
        if (named == session_->Param().UserId) return;
        if (const uint32_t id = HoveredMember(pane)) {
            const auto member = session_->Member(id);
            SelectTarget(id, QString::fromStdString(member->User.NickName.empty() ? std::to_string(id)
                                                                                  : member->User.NickName));
            if (OnMemberMenu) OnMemberMenu(id);
            return;
        }
    }
    ppBrowser->setProperty("pane", pane);
    ppBrowser->popup(global);
}

}  // namespace zv
