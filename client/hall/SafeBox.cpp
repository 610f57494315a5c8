/*
 * Builds the safe-box dialog: a three-row list selects among five stacked pages. The pages cover
 * the balance, deposit, second-password entry, withdrawal and the prompt to set a second password.
 * Opening the box and moving funds go to the client through OpenSafeBox and SafeBoxTransfer. Each
 * result arrives later as a window message to OnMessage, which picks the next page from the
 * current list row and the page already showing. The constructor registers the dialog's window as
 * the client's SafeBoxWindow so those messages reach it.
 */
#include "client/hall/SafeBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <limits>

#include "client/foundation/Brand.h"
#include "client/hall/UserWindows.h"
#include "client/messaging/WindowMessages.h"
#include "client/web/WebAddress.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace zv {
namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

// Creates a flat, underlined button with a pointing-hand cursor that looks like a hyperlink, and
// adds it straight to the given layout.
QPushButton *Link(QWidget *parent, const char *name, const QString &text, QLayout *into) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFlat(true);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet("color: blue; text-decoration: underline; border: none;");
    into->addWidget(b);
    return b;
}

QPushButton *Button(QWidget *parent, const char *name, const QString &text, QLayout *into) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    into->addWidget(b);
    return b;
}

// A box under its caption, which names it for screen readers.
QLineEdit *Edit(QWidget *parent, const char *caption, const char *name, QLayout *into,
                int max_length = 32767) {
    // The default limit of 32767 is QLineEdit's usual maximum, so only callers that pass a limit,
    // such as 13 for the money boxes, shorten it.
    auto *label = new QLabel(caption, parent);
    into->addWidget(label);
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMaxLength(max_length);
    into->addWidget(e);
    label->setBuddy(e);
    return e;
}

// Rebuilds a 64-bit value from two 32-bit halves; for example, low 5 and high 1 give 4294967301.
int64_t Joined(uint32_t low, uint32_t high) { return static_cast<int64_t>(uint64_t(high) << 32 | low); }

}  // namespace

// Text that does not parse as a whole number gives 0, and any sign is dropped, so "-50" and " 50 "
// both give 50.
int64_t SafeBoxAmount(const QString &text) {
    int64_t v = 0;
    if (!ParseWholeInt64(Trim(text.toStdString()), v)) return 0;
    // The most negative value has no positive counterpart, so it maps to the largest int64 instead
    // of overflowing when negated.
    if (v == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
    return v < 0 ? -v : v;
}

TfmSafeBox::TfmSafeBox(MessageQueue &queue, TClient &client) : QDialog(nullptr), client_(client) {
    window_ = std::make_unique<Window>(
        queue, [this](uint32_t m, uintptr_t w, intptr_t l) { return OnMessage(m, w, l); });
    setObjectName("fmSafeBox");
    setWindowTitle("保险箱");
    ShowBox = [](const QString &caption, const QString &text) {
        QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok);
        box.exec();
    };
    OpenInBrowser = [](const std::string &url) { OpenInUserBrowser(url); };

    auto *root = new QHBoxLayout(this);
    lvLeft = new QListWidget(this);
    lvLeft->setObjectName("lvLeft");
    lvLeft->setAccessibleName("保险箱功能");
    lvLeft->addItems({"账户余额", "存款", "查询-取款"});
    lvLeft->setFixedWidth(120);
    // the owner-drawn look: pale blue selection in a darker frame
    lvLeft->setStyleSheet(
        "QListWidget::item { background: white; color: black; padding: 4px 6px; }"
        "QListWidget::item:selected { background: #EAF0FF; border: 1px solid #86A1D9; }");
    root->addWidget(lvLeft);
    pages = new QStackedWidget(this);
    root->addWidget(pages, 1);
    auto page = [this](const char *name) {
        auto *w = new QWidget(pages);
        w->setObjectName(name);
        pages->addWidget(w);
        return w;
    };

    ts1 = page("ts1");
    auto *l1 = new QVBoxLayout(ts1);
    lblWelcome = new QLabel(ts1);
    lblMoney = new QLabel(ts1);
    lblTick = new QLabel(ts1);
    for (QLabel *l : {lblWelcome, lblMoney, lblTick}) {
        l->setTextFormat(Qt::PlainText);
        l1->addWidget(l);
    }
    auto *links1 = new QHBoxLayout;
    lnkRecharge = Link(ts1, "lnkRecharge", "充值>>", links1);
    lnkDeposit = Link(ts1, "lnkDeposit", "存款>>", links1);
    lnkQuery = Link(ts1, "lnkQuery", "查询、取款>>", links1);
    l1->addLayout(links1);
    auto *note = new QLabel("您若已经设置二级密码，可将账户余额存入保险箱中，防止被盗！", ts1);
    note->setWordWrap(true);
    l1->addWidget(note);
    l1->addStretch();

    ts2 = page("ts2");
    auto *l2 = new QVBoxLayout(ts2);
    edtCMoney = Edit(ts2, "请输入存款金额：", "edtCMoney", l2, 13);
    edtCTick = Edit(ts2, "请输入存积分金额：", "edtCTick", l2);
    auto *b2 = new QHBoxLayout;
    btnCMoney = Button(ts2, "btnCMoney", "确定", b2);
    btn2 = Button(ts2, "btn2", "取消", b2);
    lnkRecharge2 = Link(ts2, "lnkRecharge2", "先去充值>>", b2);
    l2->addLayout(b2);
    l2->addStretch();

    ts3 = page("ts3");
    auto *l3 = new QVBoxLayout(ts3);
    edtLevel2Pass = Edit(ts3, "请输入二级密码：", "edtLevel2Pass", l3);
    edtLevel2Pass->setEchoMode(QLineEdit::Password);
    auto *b3 = new QHBoxLayout;
    btnSureLevel2Pass = Button(ts3, "btnSureLevel2Pass", "确定", b3);
    lnkChangePass = Link(ts3, "lnkChangePass", "修改二级密码", b3);
    lnkForgetPass = Link(ts3, "lnkForgetPass", "忘记密码？", b3);
    l3->addLayout(b3);
    l3->addStretch();

    ts4 = page("ts4");
    auto *l4 = new QVBoxLayout(ts4);
    auto *amounts = new QHBoxLayout;
    amounts->addWidget(new QLabel("保险箱账户余额：", ts4));
    lblSafeBoxMoney = new QLabel(ts4);
    lblSafeBoxMoney->setObjectName("lblSafeBoxMoney");
    amounts->addWidget(lblSafeBoxMoney);
    amounts->addWidget(new QLabel("币", ts4));
    lblSafeBoxTick = new QLabel(ts4);
    lblSafeBoxTick->setObjectName("lblSafeBoxTick");
    amounts->addWidget(lblSafeBoxTick);
    amounts->addWidget(new QLabel("积分", ts4));
    l4->addLayout(amounts);
    edtQMoney = Edit(ts4, "请输入取币金额：", "edtQMoney", l4, 13);
    edtQTick = Edit(ts4, "请输入取积分数量：", "edtQTick", l4);
    auto *b4 = new QHBoxLayout;
    btnQMoney = Button(ts4, "btnQMoney", "确定", b4);
    btn5 = Button(ts4, "btn5", "取消", b4);
    lnkBack = Link(ts4, "lnkBack", "<<退出返回", b4);
    l4->addLayout(b4);
    l4->addStretch();

    ts5 = page("ts5");
    auto *l5 = new QHBoxLayout(ts5);
    l5->addWidget(new QLabel("您还未设置二级密码，", ts5));
    lnkSetPass = Link(ts5, "lnkSetPass", "马上设置二级密码>>", l5);
    l5->addStretch();

    connect(lvLeft, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { ListClicked(lvLeft->row(item)); });
    // The box is first requested with an empty password. The page change waits for kSafeBoxOpened,
    // where OnMessage reads the row selected here.
    auto open_box = [this](int row) {
        client_.OpenSafeBox("");
        SelectItem(row);
    };
    connect(lnkDeposit, &QPushButton::clicked, this, [open_box] { open_box(1); });
    connect(lnkQuery, &QPushButton::clicked, this, [open_box] { open_box(2); });
    connect(lnkBack, &QPushButton::clicked, this, [this] {
        ShowPage(ts1);
        SelectItem(0);
    });
    // The recharge page receives the user id as a query parameter, and both recharge links share
    // this handler.
    auto recharge = [this] {
        OpenInBrowser(WebAddresses().UrlRecharge + "?userId=" + std::to_string(client_.UserId()));
    };
    connect(lnkRecharge, &QPushButton::clicked, this, recharge);
    connect(lnkRecharge2, &QPushButton::clicked, this, recharge);
    // Changing, recovering and setting the second password all open the same web login page.
    for (QPushButton *b : {lnkChangePass, lnkForgetPass, lnkSetPass})
        connect(b, &QPushButton::clicked, this, [this] { OpenInBrowser(WebAddresses().UrlWwwLogin); });
    // Cancel only resets the amounts to 0 and stays on the page.
    connect(btn2, &QPushButton::clicked, this, [this] {
        edtCMoney->setText("0");
        edtCTick->setText("0");
    });
    connect(btn5, &QPushButton::clicked, this, [this] {
        edtQMoney->setText("0");
        edtQTick->setText("0");
    });
    // The trimmed second password goes to the server. The reply arrives while ts3 is showing and
    // leads either to the error box or to the withdrawal page.
    connect(btnSureLevel2Pass, &QPushButton::clicked, this,
            [this] { client_.OpenSafeBox(Trim(edtLevel2Pass->text().toStdString())); });
    connect(btnCMoney, &QPushButton::clicked, this, [this] { Deposit(); });
    connect(btnQMoney, &QPushButton::clicked, this, [this] { Withdraw(); });
    // Registered once here; the destructor clears it only if it still names this window.
    client_.SafeBoxWindow = window_->handle();
    resize(480, 260);
}

TfmSafeBox::~TfmSafeBox() {
    if (client_.SafeBoxWindow == window_->handle()) client_.SafeBoxWindow = nullptr;
}

// Greets the user by the stored nickname and returns to the balance page with fresh figures.
void TfmSafeBox::Prepare() {
    lblWelcome->setText("亲爱的" + Q(client_.UserInfoValue("NickName")) + "欢迎来到保险箱！");
    SelectItem(0);
    ShowPage(ts1);
}

void TfmSafeBox::SelectItem(int row) { lvLeft->setCurrentRow(row); }

void TfmSafeBox::ShowPage(QWidget *page) {
    // The balance page is re-read from the client's user info on every visit, and the input pages
    // have their boxes reset to "0".
    if (page == ts1) {
        lblMoney->setText("您的账户当前余额为：" + Q(client_.UserInfoValue("UserMoney")) + "币");
        lblTick->setText("当前积分为：" + Q(client_.UserInfoValue("UserTick")));
    } else if (page == ts2) {
        edtCMoney->setText("0");
        edtCTick->setText("0");
    } else if (page == ts3) {
        edtLevel2Pass->setText("0");
    } else if (page == ts4) {
        edtQMoney->setText("0");
        edtQTick->setText("0");
    }
    pages->setCurrentWidget(page);
}

// Rows 1 and 2 only send the open request and select their row. The page they lead to is shown by
// OnMessage when the reply comes. Meanwhile, row 1 shows the balance page and row 2 leaves the
// current page as it is.
void TfmSafeBox::ListClicked(int row) {
    switch (row) {
        case 0: ShowPage(ts1); break;
        case 1:
            ShowPage(ts1);
            client_.OpenSafeBox("");
            SelectItem(1);
            break;
        case 2:
            client_.OpenSafeBox("");
            SelectItem(2);
            break;
        default: break;
    }
}

void TfmSafeBox::FillSafeAmounts() {
    // SafeBoxValues holds low and high halves: [0] and [1] for money, [2] and [3] for points.
    const auto v = client_.SafeBoxValues();
    lblSafeBoxMoney->setText(QString::number(Joined(v[0], v[1])));
    lblSafeBoxTick->setText(QString::number(Joined(v[2], v[3])));
}

void TfmSafeBox::Deposit() {
    // A deposit needs both boxes to be non-blank. Amounts pass through SafeBoxAmount, so "abc"
    // becomes 0 and signs are dropped. The first argument, 0 here and 1 in Withdraw, selects the
    // direction.
    if (edtCMoney->text().trimmed().isEmpty()) return ShowBox("提示", "金额不能为空！");
    if (edtCTick->text().trimmed().isEmpty()) return ShowBox("提示", "积分不能为空！");
    client_.SafeBoxTransfer(0, SafeBoxAmount(edtCMoney->text()), SafeBoxAmount(edtCTick->text()));
}

void TfmSafeBox::Withdraw() {
    // Only the money box is required for a withdrawal; a blank points box gives 0.
    if (edtQMoney->text().trimmed().isEmpty()) return ShowBox("提示", "金额不能为空！");
    client_.SafeBoxTransfer(1, SafeBoxAmount(edtQMoney->text()), SafeBoxAmount(edtQTick->text()));
}

intptr_t TfmSafeBox::OnMessage(uint32_t msg, uintptr_t, intptr_t lparam) {
    // The row is read before any page change and tells which action the reply belongs to.
    const int row = lvLeft->currentRow();
    switch (msg) {
        case wm::kSafeBoxOpened:
            // lparam 2 shows the set-a-password page whatever is open. Away from ts3, the reply
            // answers a click, so row 1 goes to deposit and row 2 to password entry. On ts3 it
            // answers the typed password: 1 means wrong, and anything else fills in and shows the
            // balances. For example, a row 2 click and reply 0 on ts1 lead to ts3; a typed
            // password and reply 0 on ts3 then lead to ts4.
            if (lparam == 2) {
                ShowPage(ts5);
            } else if (pages->currentWidget() != ts3) {
                if (row == 1) ShowPage(ts2);
                if (row == 2) ShowPage(ts3);
            } else if (lparam == 1) {
                ShowBox("提示信息", "二级密码错误！");
            } else {
                FillSafeAmounts();
                ShowPage(ts4);
            }
            break;
        case wm::kSafeBoxTransferred:
            // Only a withdrawal refreshes the amounts shown on ts4; a deposit just reports
            // success.
            if (row == 1) {
                ShowBox("存款提示", "存款成功！");
            } else if (row == 2) {
                ShowBox("取款提示", "取款成功！");
                FillSafeAmounts();
            }
            break;
        case wm::kSafeBoxError:
            // Codes 1 and 2 concern money, while 11 and 21 concern points; any other code shows
            // nothing.
            switch (lparam) {
                case 1: ShowBox("存款提示", "存款失败，存入金额大于总金额！"); break;
                case 2: ShowBox("取款提示", "取款失败，取款金额大于总存款金额！"); break;
                case 11: ShowBox("存款提示", "存积分失败，存入积分大于总积分！"); break;
                case 21: ShowBox("取积分提示", "取积分失败，取积分金额大于总积分金额！"); break;
                default: break;
            }
            break;
        default: break;
    }
    return 0;
}

}  // namespace zv
