/*
 * Builds the login dialog and drives one login at a time. The constructor lays out the ad pane,
 * the scrolling status line, the account form and the buttons, then loads the server list. Each
 * show made by the program refills the form from the account list, the settings and the server
 * list in FormShow. A login click works out the password hash and stores the chosen line and
 * account through CopyChosenLine. It then asks the client to log in and pumps events in
 * WaitForLogin until the client's state leaves lsWaiting, and ReportOutcome either accepts the
 * dialog or shows an error. Registration runs in TUserRegForm, whose closing reads the result page
 * and hands the new account to ApplyRegistration.
 */
#include "client/hall/LoginWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <thread>

#include "client/features/MessageDialogs.h"
#include "client/foundation/Brand.h"
#include "client/messaging/WindowMessages.h"
#include "client/web/WebAddress.h"
#include "client/web/WebPane.h"
#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/Process.h"
#include "protocol/Digest.h"

namespace zv {
namespace {

// Put in the password box while a remembered hash is in use; bttnLoginClick then sends
// remembered_hash_, so this text is never hashed or sent.
const char kStandIn[] = "\x01\x02\x03\x04\x05\x06\x07\x08";  // never a typed password

QString Q(const std::string &utf8) { return QString::fromStdString(utf8); }
std::string S(const QString &text) { return text.toStdString(); }

// A link that Tab reaches and Enter opens, read out by its text rather than its markup.
QLabel *Link(const QString &text, QWidget *parent) {
    // The href is only a placeholder, because the linkActivated handlers open fixed addresses and
    // ignore it; the text is escaped so it cannot add markup of its own.
    auto *l = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()), parent);
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    l->setAccessibleName(text);
    return l;
}

// The caption beside a control, which names it for screen readers.
QLabel *Caption(const QString &text, QWidget *control) {
    // The caption becomes a child of the control's parent, so the control must already have a
    // parent when this is called.
    auto *l = new QLabel(text, control->parentWidget());
    l->setBuddy(control);
    return l;
}

}  // namespace

TMarquee::TMarquee(QWidget *parent) : QLabel(parent) {
    setStyleSheet("color: red;");
    setMinimumHeight(fontMetrics().height() + 4);
    // Each 40 ms tick moves the text 2 px to the left. The offset wraps at the width plus the text
    // width plus 1, so the text enters at the right edge and wraps only after it has fully left on
    // the left. Example: a 400 px label and 100 px of text wrap at 501, which is about 250 ticks
    // or 10 s per pass.
    connect(&timer_, &QTimer::timeout, this, [this] {
        offset_ = (offset_ + 2) % (width() + fontMetrics().horizontalAdvance(text_) + 1);
        update();
    });
}

void TMarquee::Start(const QString &text) {
    text_ = text;
    offset_ = 0;
    show();
    timer_.start(40);
}

void TMarquee::Stop() {
    timer_.stop();
    text_.clear();
    hide();
}

void TMarquee::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(Qt::red);
    // x = width - offset puts the text's left edge offset pixels in from the right edge; a
    // baseline at (height + ascent - descent) / 2 centres the glyphs vertically.
    p.drawText(width() - offset_, (height() + fontMetrics().ascent() - fontMetrics().descent()) / 2, text_);
}

TfrmLogin::TfrmLogin(TClient &client, TClientSettings &settings, TLoginPaths paths, MessageQueue &queue,
                     QWidget *parent)
    : QDialog(parent), client_(client), settings_(settings), paths_(std::move(paths)) {
    setObjectName("TfrmLogin");
    setWindowTitle("登录");
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The default error display; tests replace ShowError to record the texts instead.
    ShowError = [this](const QString &text) { QMessageBox::critical(this, "提示", text); };

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 8);
    // Without the web engine, a blank widget of the same 440 by 100 size keeps the layout
    // unchanged.
    if (UseWebEngine) {
        wbAD = new QWebEngineView(this);
        wbAD->setObjectName("wbAD");
        wbAD->setPage(new TWebPane(wbAD));
        wbAD->setFixedSize(440, 100);
        wbAD->setAccessibleName("广告");
        // the banner is cut to the pane rather than scrolled inside it
        wbAD->page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        root->addWidget(wbAD);
    } else {
        auto *blank = new QWidget(this);
        blank->setFixedSize(440, 100);
        root->addWidget(blank);
    }
    MarqueeStatus = new TMarquee(this);
    MarqueeStatus->setObjectName("MarqueeStatus");
    MarqueeStatus->hide();
    root->addWidget(MarqueeStatus);

    auto *form = new QGridLayout;
    form->setContentsMargins(40, 8, 40, 0);
    ComboBoxServer = new QComboBox(this);
    ComboBoxServer->setObjectName("ComboBoxServer");
    cbUserID = new QComboBox(this);
    cbUserID->setObjectName("cbUserID");
    cbUserID->setEditable(true);
    // Watched by eventFilter, so Enter in the account box moves on to the password box instead of
    // logging in.
    cbUserID->installEventFilter(this);
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    cbSavePwd = new QCheckBox("记住密码", this);
    cbSavePwd->setObjectName("cbSavePwd");
    lblPwd = Link("忘记密码？", this);
    lblPwd->setObjectName("lblPwd");
    lblMainPage = Link("官方首页", this);
    lblMainPage->setObjectName("lblMainPage");
    form->addWidget(Caption("选择线路：", ComboBoxServer), 0, 0);
    form->addWidget(ComboBoxServer, 0, 1, 1, 2);
    form->addWidget(Caption("用户名：", cbUserID), 1, 0);
    // a screen reader lands in the box's typing field, which needs the name of its own
    cbUserID->lineEdit()->setAccessibleName("用户名");
    form->addWidget(cbUserID, 1, 1, 1, 2);
    form->addWidget(Caption("密  码：", edtPassword), 2, 0);
    edtPassword->setAccessibleName("密码");
    form->addWidget(edtPassword, 2, 1, 1, 2);
    form->addWidget(cbSavePwd, 3, 1);
    auto *links = new QHBoxLayout;
    links->addWidget(lblPwd);
    links->addWidget(lblMainPage);
    form->addLayout(links, 3, 2, Qt::AlignRight);
    root->addLayout(form);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(40, 8, 40, 0);
    auto button = [&](const char *name, const char *text, const char *element) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setProperty("skinElement", element);
        // Not auto-default, so Enter is left to keyPressEvent, which clicks login whichever button
        // has focus.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    bttnGuest = button("bttnGuest", "游客登录", "buttonyouke");
    bsSkinButton1 = button("bsSkinButton1", "注册", "buttonzhuce");
    bttnLogin = button("bttnLogin", "登录", "buttonlogin");
    bttnClearLog = button("bttnClearLog", "删除记录", "");
    bttnClearLog->hide();
    root->addLayout(buttons);

    connect(bttnLogin, &QPushButton::clicked, this, [this] { bttnLoginClick(); });
    connect(bttnGuest, &QPushButton::clicked, this, [this] { bttnGuestClick(); });
    connect(bttnClearLog, &QPushButton::clicked, this, [this] { bttnClearLogClick(); });
    connect(bsSkinButton1, &QPushButton::clicked, this, [this] { bsSkinButton1Click(); });
    connect(cbUserID, &QComboBox::currentTextChanged, this, [this] { cbUserIDChange(); });
    connect(edtPassword, &QLineEdit::textEdited, this, [this] { showing_remembered_ = false; });
    connect(lblPwd, &QLabel::linkActivated, this, [] { OpenInUserBrowser(WebAddresses().UrlForgetKey); });
    connect(lblMainPage, &QLabel::linkActivated, this, [] { OpenInUserBrowser(WebAddresses().UrlHome); });
    // A single-shot delay that ApplyRegistration uses to log in a freshly registered account.
    tmrLogin.setInterval(800);
    tmrLogin.setSingleShot(true);
    connect(&tmrLogin, &QTimer::timeout, this, [this] { bttnLogin->click(); });

    window_ = std::make_unique<Window>(
        queue, [this](uint32_t m, uintptr_t w, intptr_t l) { return OnWindowMessage(m, w, l); });

    // creation: the blank ad pane, then its page; the first line becomes the chosen one
    if (wbAD) static_cast<TWebPane *>(wbAD->page())->Go(Q(WebAddresses().UrlAdTest));
    server_list_ = TServerList::Load(paths_.ServerList);
    CopyServerLine(server_list_, 0, settings_);
}

TfrmLogin::~TfrmLogin() = default;

intptr_t TfrmLogin::OnWindowMessage(uint32_t msg, uintptr_t, intptr_t) {
    if (msg == wm::kLineAnswer) {
        // The client's line text picks the entry: text containing "联通" selects index 1 and
        // anything else index 0. An index past the end of the list leaves the choice as it is.
        const int line = Q(client_.LineText()).contains("联通") ? 1 : 0;
        if (line < ComboBoxServer->count()) ComboBoxServer->setCurrentIndex(line);
    }
    return 0;
}

void TfrmLogin::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    // Shows the window system makes by itself, such as restoring from minimised, keep the form as
    // the user left it; only shows made by the program refill it.
    if (e->spontaneous()) return;
    if (!centred_) {
        centred_ = true;
        CentreOnDesktop(this);
    }
    FormShow();
}

void TfrmLogin::FormShow() {
    MarqueeStatus->Stop();
    // The guest button appears only when the setup marker file is missing.
    if (FileExists(paths_.SetupMarker))
        bttnGuest->hide();
    else
        bttnGuest->show();
    if (client_.UserId() != 0) cbUserID->setEditText(QString::number(client_.UserId()));
    cbSavePwd->setChecked(settings_.SavePassword());
    if (FileExists(paths_.UserList)) {
        // Blocking signals keeps clear and addItem from running cbUserIDChange for each entry; it
        // runs once below for the account that ends up shown.
        const QSignalBlocker block(cbUserID);
        cbUserID->clear();
        for (const auto &account : LoadAccountList(paths_.UserList)) cbUserID->addItem(Q(account));
        if (cbUserID->count() > 0) cbUserID->setCurrentIndex(0);
    }
    cbUserIDChange();

    ComboBoxServer->clear();
    server_list_ = TServerList::Load(paths_.ServerList);
    for (const auto &line : server_list_.Lines) ComboBoxServer->addItem(Q(line.Name));
    if (ComboBoxServer->count() > 0) ComboBoxServer->setCurrentIndex(0);
    // Overrides from the freshly loaded list are applied before the links or the registration page
    // read any address.
    WebAddresses().ApplyOverrides(server_list_.Urls);
    if (server_list_.LoginEnable == 0) MarqueeStatus->Start(Q(server_list_.LoginReason));
    // A saved line name found in the list wins over the first entry; an unknown name keeps index
    // 0.
    const int chosen = ComboBoxServer->findText(Q(settings_.ServerName()));
    if (chosen >= 0) ComboBoxServer->setCurrentIndex(chosen);
    if (cbUserID->currentText().isEmpty())
        cbUserID->setFocus();
    else
        edtPassword->setFocus();
}

void TfrmLogin::FillRememberedPassword() {
    // An empty hash means nothing is remembered for this account, and the box is emptied.
    remembered_hash_ = settings_.RememberedPasswordHash(S(cbUserID->currentText()));
    showing_remembered_ = !remembered_hash_.empty();
    edtPassword->setText(showing_remembered_ ? QString::fromLatin1(kStandIn) : QString());
}

void TfrmLogin::cbUserIDChange() {
    if (cbSavePwd->isChecked()) FillRememberedPassword();
}

void TfrmLogin::CopyChosenLine() {
    // Runs before each login, guest login and registration, so the settings carry the chosen line
    // and the account joins the list.
    CopyServerLine(server_list_, static_cast<size_t>(LineIndex()), settings_);
    const std::string account = S(cbUserID->currentText());
    if (!account.empty()) RememberAccount(paths_.UserList, account);
}

uint8_t TfrmLogin::WaitForLogin() {
    // Each round sleeps 1 ms five times and pumps events after each sleep, so the default 500
    // rounds wait at least about 2.5 s. The loop ends as soon as the state leaves lsWaiting; a
    // state still lsWaiting at the end is reported as a timeout.
    for (int round = 0; round < LoginWaitRounds && client_.LoginState() == lsWaiting; ++round) {
        for (int step = 0; step < 5; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            QCoreApplication::processEvents();
        }
    }
    return client_.LoginState();
}

void TfrmLogin::ReportOutcome(uint8_t state, bool guest) {
    // Only lsLoggedIn closes the dialog. A state not listed leaves the dialog open and shows no
    // message.
    switch (state) {
        case lsWaiting: ShowError("登陆超时，请检查网络是否正常连接，可尝试用其他线路登录!"); break;
        case lsFailed: ShowError("登陆失败，请检查号码和密码是否正确!"); break;
        case lsLoggedIn: accept(); break;
        case lsBanned: ShowError(guest ? "您被禁止登录!" : "该帐号被禁止登录!"); break;
        case lsLocked: ShowError("反复登录错误，1小时内您被禁止登录"); break;
        default: break;
    }
}

void TfrmLogin::bttnLoginClick() {
    const QString account = cbUserID->currentText();
    const std::string hash =
        showing_remembered_ ? remembered_hash_ : MD5Hex(ToGbk(S(edtPassword->text().trimmed())));
    // remember or forget the password of this account
    if (cbSavePwd->isChecked() && !account.isEmpty()) {
        settings_.RememberPasswordHash(S(account), hash);
        settings_.SetSavePassword(true);
    } else if (!cbSavePwd->isChecked() && !account.trimmed().isEmpty()) {
        settings_.ForgetPassword(S(account));
        settings_.SetSavePassword(false);
    }
    CopyChosenLine();
    // The handler blocks here until the client reaches an outcome or the wait runs out.
    client_.LoginWithHash(S(account), hash);
    ReportOutcome(WaitForLogin(), false);
}

void TfrmLogin::bttnGuestClick() {
    CopyChosenLine();
    client_.GuestLogin();
    ReportOutcome(WaitForLogin(), true);
}

void TfrmLogin::bttnClearLogClick() {
    // Clearing the edit text afterwards runs cbUserIDChange for the empty account.
    const QString account = cbUserID->currentText().trimmed();
    if (!account.isEmpty()) {
        settings_.ForgetPassword(S(account));
        settings_.SetSavePassword(false);
    }
    cbUserID->setEditText(QString());
}

void TfrmLogin::bsSkinButton1Click() {
    CopyChosenLine();
    // Modal; when it closes, TUserRegForm::done may call ApplyRegistration on this dialog.
    TUserRegForm reg(*this, Q(WebAddresses().UrlRoomRegistration));
    reg.exec();
}

void TfrmLogin::ApplyRegistration(const QString &account, const QString &password) {
    cbUserID->setEditText(account);
    // The password is now typed text, so login hashes it instead of using a remembered hash, and
    // the checked box makes that login remember it.
    showing_remembered_ = false;
    edtPassword->setText(password);
    cbSavePwd->setChecked(true);
    // The click comes 800 ms later from the event loop, after the registration dialog's done has
    // returned, rather than inside it.
    tmrLogin.start();
}

void TfrmLogin::closeEvent(QCloseEvent *e) {
    MarqueeStatus->Stop();
    QDialog::closeEvent(e);
}

void TfrmLogin::keyPressEvent(QKeyEvent *e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        bttnLogin->click();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool TfrmLogin::eventFilter(QObject *watched, QEvent *e) {
    if (watched == cbUserID && e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            edtPassword->setFocus();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void TfrmLogin::mousePressEvent(QMouseEvent *e) {
    // Stores where the press sits inside the frame, and mouseMoveEvent keeps that offset. Example:
    // a press at (500, 300) with the frame at (400, 200) stores (100, 100), and a move to (600,
    // 350) places the frame at (500, 250).
    if (e->button() == Qt::LeftButton) drag_from_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TfrmLogin::mouseMoveEvent(QMouseEvent *e) {
    if (e->buttons() & Qt::LeftButton) move(e->globalPosition().toPoint() - drag_from_);
}

bool ExtractRegistration(const QString &html, QString &account, QString &password) {
    // Takes the text between the first occurrence of open and the next "</span>" after it, or an
    // empty string when either is missing.
    auto between = [&](const QString &open) {
        const int a = html.indexOf(open);
        if (a < 0) return QString();
        const int b = html.indexOf("</span>", a + open.size());
        return b < 0 ? QString() : html.mid(a + open.size(), b - a - open.size());
    };
    account = between("<span id=\"UserID\">");
    password = between("<span id=\"pwd\">");
    // an account is a number; a password is shown escaped and has no markup of its own
    static const QRegularExpression number("^[0-9]{1,10}$");
    // The account must be 1 to 10 digits and the password 1 to 64 characters with no '<'. This is
    // checked before unescaping, so raw tags are refused.
    if (!number.match(account).hasMatch() || password.isEmpty() || password.size() > 64 ||
        password.contains('<'))
        return false;
    // "&amp;" is replaced last so that an escaped entity stays literal: "a&amp;lt;b" becomes
    // "a&lt;b" and not "a<b".
    password.replace("&lt;", "<")
        .replace("&gt;", ">")
        .replace("&quot;", "\"")
        .replace("&#39;", "'")
        .replace("&amp;", "&");
    return true;
}

bool IsRegistrationResultPage(const QUrl &shown, const QUrl &registration) {
    // both in the one normal form, so the host compared is the host the engine loaded
    const auto page = ParseWebAddress(shown.toString(QUrl::FullyEncoded));
    const auto own = ParseWebAddress(registration.toString(QUrl::FullyEncoded));
    // If either address fails to parse, the result is false. Query and fragment are not compared,
    // so a result page with its own query still matches.
    return page && own && page->scheme() == own->scheme() && WebHost(*page) == WebHost(*own) &&
           page->port() == own->port() && page->path() == own->path();
}

TUserRegForm::TUserRegForm(TfrmLogin &login, const QString &url)
    : QDialog(nullptr), login_(login), registration_url_(url) {
    setObjectName("TUserRegForm");
    setWindowTitle("号码申请");
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    resize(617, 493);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (TfrmLogin::UseWebEngine) {
        wbReg = new QWebEngineView(this);
        wbReg->setObjectName("wbReg");
        auto *page = new TWebPane(wbReg);
        wbReg->setPage(page);
        layout->addWidget(wbReg);
        page->Go(url);
    }
}

void TUserRegForm::done(int r) {
    if (!handled_ && wbReg) {
        // Set first, so a second done, for example one reached during the nested wait, closes
        // without reading the page again.
        handled_ = true;
        // the page as shown: a second request could not see a result that is shown once
        struct Result {
            QString html;
            bool got = false;
        };
        // The result is shared and the loop is held through a QPointer, so text arriving after the
        // wait has given up writes into live memory and quits nothing.
        auto result = std::make_shared<Result>();
        QEventLoop wait;
        QPointer<QEventLoop> waiting(&wait);
        wbReg->page()->toHtml([result, waiting](const QString &h) {
            result->html = h;
            result->got = true;
            if (waiting) waiting->quit();
        });
        // The callback may already have run. Otherwise the wait ends on the text or after
        // PageTextWaitMs, whichever comes first; no text leaves html empty, so nothing is applied.
        if (!result->got) {
            QTimer::singleShot(PageTextWaitMs, &wait, &QEventLoop::quit);
            wait.exec();
        }
        // only the deployment's own result page decides which account logs in and is remembered
        QString account, password;
        if (IsRegistrationResultPage(wbReg->page()->url(), registration_url_) &&
            ExtractRegistration(result->html, account, password))
            login_.ApplyRegistration(account, password);
    }
    // The dialog closes only after the page was read and any new account was handed over.
    QDialog::done(r);
}

}  // namespace zv
