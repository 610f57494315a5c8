/*
 * Builds and runs the client's modal message dialogs: an info box, a two-button choice box, input
 * boxes (plain, exchange and game-points variants with two red notes) and a dialog with a
 * clickable link. Each Show call creates a dialog on the heap, fills its texts, and lays out
 * buttons, picture and message in that order. RunModal then executes and deletes it, returning the
 * clicked button number. The style sheet stored by SetMessageDialogSkin is read in each dialog
 * constructor, so it affects only dialogs created after it is set. Both dialog kinds centre on
 * their owner window and come to the front every time they are shown.
 */
#include "client/features/MessageDialogs.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <type_traits>

#include "client/web/WebAddress.h"
#include "platform/Process.h"

namespace zv {
namespace {

constexpr int kButtonWidth = 62;
constexpr int kButtonHeight = 20;
// The main panel fills the client area above the bottom button panel.
constexpr int kMainHeight = TfrmShowInfo::kClientHeight - TfrmShowInfo::kBottomHeight;

// designed places inside pnlMain
constexpr QRect kPicRect(12, 29, 48, 48);
// Only the left edge and width hold for the info box; LayoutMessage recomputes the top and height
// from the message text. ShowNotes restores this rectangle as designed.
constexpr QRect kLabelRect(68, 8, TfrmShowInfo::kLabelWidth, 32);
constexpr QRect kInputRect(68, 44, 121, 20);
constexpr QRect kNote1Rect(12, 68, 198, 16);
constexpr QRect kNote2Rect(12, 86, 198, 16);

// A function-local static holding the single sheet shared by every dialog; an empty sheet means
// dialogs keep the application's look.
QString &DialogSkin() {
    static QString sheet;
    return sheet;
}

// Auto-filled white background; bordered panels get a plain box frame.
QFrame *WhitePanel(QWidget *parent, const char *name, bool bordered) {
    auto *p = new QFrame(parent);
    p->setObjectName(name);
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, Qt::white);
    p->setPalette(pal);
    if (bordered) p->setFrameStyle(QFrame::Box | QFrame::Plain);
    return p;
}

QPushButton *DialogButton(QWidget *parent, const char *name) {
    auto *b = new QPushButton(parent);
    b->setObjectName(name);
    // fixed, so that no skin's padding pushes a button out of the bottom panel
    b->setFixedSize(kButtonWidth, kButtonHeight);
    return b;
}

QLabel *RedLabel(QWidget *parent, const char *name) {
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    // own sheet, so a skin's label colour cannot turn it black
    l->setStyleSheet("color: #d00000;");
    return l;
}

// heightForWidth gives no positive height when the label cannot compute one, so the size hint's
// height is used instead.
int LabelHeight(const QLabel *label, int width) {
    const int h = label->heightForWidth(width);
    return h > 0 ? h : label->sizeHint().height();
}

void BringToFront(QWidget *w) {
    w->raise();
    w->activateWindow();
}

// Runs the dialog modally and frees it; the owner may go away meanwhile.
template <class Dialog>
int RunModal(Dialog *dlg, QString *text) {
    // The dialog is a child of the owner, so the owner's destruction during exec deletes it too;
    // the QPointer then reads null and the call returns 0 and an empty text.
    QPointer<Dialog> guard(dlg);
    dlg->exec();
    int result = 0;
    QString result_text;
    if (guard) {
        result = guard->Result();
        // Only TfrmShowInfo has ResultText; if constexpr keeps the TfrmShowUrlInfo instantiation
        // compiling.
        if constexpr (std::is_same_v<Dialog, TfrmShowInfo>) result_text = guard->ResultText();
        delete guard.data();
    }
    // The caller's text is replaced even when the dialog is gone, in which case it becomes empty.
    if (text) *text = result_text;
    // Handles events queued while the dialog closed before control returns to the caller.
    QCoreApplication::processEvents();
    return result;
}

TfrmShowInfo *NewInfoDialog(QWidget *owner, const QString &caption, const QString &message) {
    auto *dlg = new TfrmShowInfo(owner);
    dlg->setWindowTitle(caption);
    dlg->labelShowInfo->setText(message);
    return dlg;
}

// text is both the input's starting contents and, on return, the trimmed input.
int RunInputDialog(TfrmShowInfo *dlg, QChar password_char, QString &text, const QString &button1_text,
                   const QString &button2_text) {
    dlg->button1->setText(button1_text);
    dlg->button2->setText(button2_text);
    dlg->LayoutButtons(2);
    dlg->edtInput->setText(text);
    dlg->SetPasswordChar(password_char);
    return RunModal(dlg, &text);
}

}  // namespace

void CentreOnDesktop(QWidget *w) {
    // Uses the widget's own screen and falls back to the primary one; with neither, the widget
    // stays where it is. Available geometry leaves out areas such as taskbars.
    QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = w->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    w->move(frame.topLeft());
}

void CentreOnOwner(QWidget *w) {
    QWidget *owner = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    // A missing, hidden or minimised owner gives nothing useful to centre on, so the desktop is
    // used instead.
    if (!owner || !owner->isVisible() || owner->isMinimized()) {
        CentreOnDesktop(w);
        return;
    }
    QRect frame = w->frameGeometry();
    frame.moveCenter(owner->frameGeometry().center());
    // kept on the owner's screen when the owner hangs over its edge
    if (QScreen *screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        // Example: area 0..1919 and frame width 300 allow lefts 0..1620, so a centred left of 1800
        // becomes 1620. std::max keeps clamp's low bound no greater than its high bound when the
        // frame is wider than the area; the frame is then pinned to the area's left edge.
        frame.moveLeft(
            std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)));
        frame.moveTop(
            std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
    }
    w->move(frame.topLeft());
}

void SetMessageDialogSkin(const QString &style_sheet) { DialogSkin() = style_sheet; }

QString TrimInput(const QString &text) {
    // Control characters, space, DEL and Unicode spaces count as blank. Only the ends are trimmed,
    // so "\t ab c\x7F" gives "ab c". All-blank input gives an empty string.
    auto blank = [](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F || c.isSpace(); };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

QString HintPicturePath(const QString &pic_dir, int icon_kind) {
    static const char *const kFiles[] = {"System_Pop_Info.jpg", "System_Pop_Question.jpg",
                                         "System_Pop_Warning.jpg", "System_Pop_Error.jpg"};
    // Kinds 0..3 are info, question, warning and error. Any other kind, or an empty directory,
    // gives an empty path. Example: "C:/app" with kind 2 gives
    // "C:/app/Picture/HintInfo/System_Pop_Warning.jpg".
    if (pic_dir.isEmpty() || icon_kind < 0 || icon_kind > 3) return {};
    QString dir = pic_dir;
    if (!dir.endsWith('/')) dir += '/';
    return dir + "Picture/HintInfo/" + kFiles[icon_kind];
}

// ---- TfrmShowInfo

TfrmShowInfo::TfrmShowInfo(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    // The flags give a title bar without a close button and keep the dialog above other windows.
    setObjectName("TfrmShowInfo");
    setWindowTitle("系统提示");
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight);
    if (!DialogSkin().isEmpty()) setStyleSheet(DialogSkin());

    pnlMain = WhitePanel(this, "pnlMain", true);
    pnlMain->setGeometry(0, 0, kClientWidth, kMainHeight);
    pnlBottom = WhitePanel(this, "pnlBottom", false);
    pnlBottom->setGeometry(0, kMainHeight, kClientWidth, kBottomHeight);

    imagePic = new QLabel(pnlMain);
    imagePic->setObjectName("imagePic");
    imagePic->setGeometry(kPicRect);
    labelShowInfo = new QLabel(pnlMain);
    labelShowInfo->setObjectName("labelShowInfo");
    labelShowInfo->setWordWrap(true);
    labelShowInfo->setTextFormat(Qt::PlainText);  // texts may come from servers
    labelShowInfo->setAttribute(Qt::WA_TranslucentBackground);
    labelShowInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labelShowInfo->setGeometry(kLabelRect);
    edtInput = new QLineEdit(pnlMain);
    edtInput->setObjectName("edtInput");
    edtInput->setGeometry(kInputRect);
    // Lets eventFilter turn Enter in the input into a click on button1.
    edtInput->installEventFilter(this);
    labelShowInfo->setBuddy(edtInput);  // the message names the input for screen readers
    // Both red notes stay hidden unless ShowNotes is called.
    lbAttaion = RedLabel(pnlMain, "lbAttaion");
    lbAttaion->setText("注意：积分大于1000才能兑换");
    lbAttaion->setGeometry(kNote1Rect);
    lbAttaion->hide();
    lbPercent = RedLabel(pnlMain, "lbPercent");
    lbPercent->setGeometry(kNote2Rect);
    lbPercent->hide();

    button1 = DialogButton(pnlBottom, "button1");
    button2 = DialogButton(pnlBottom, "button2");
    button3 = DialogButton(pnlBottom, "button3");
    // The buttons are centred vertically in the bottom panel here; LayoutButtons sets their
    // horizontal places later.
    const int top = (kBottomHeight - kButtonHeight) / 2;
    for (QPushButton *b : {button1, button2, button3}) b->move(b->x(), top);
    connect(button1, &QPushButton::clicked, this, [this] { ButtonClick(1); });
    connect(button2, &QPushButton::clicked, this, [this] { ButtonClick(2); });
    connect(button3, &QPushButton::clicked, this, [this] { ButtonClick(3); });
}

// button3 is always hidden. With one button, button1 is centred alone. With two, the buttons are
// centred on the thirds of the panel width; for a width of 210 that gives lefts 39 and 109.
void TfrmShowInfo::LayoutButtons(int count) {
    const int w = pnlBottom->width();
    button3->hide();
    if (count <= 1) {
        button2->hide();
        button1->move(w / 2 - button1->width() / 2, button1->y());
        return;
    }
    button2->show();
    button1->move(1 * (w / 3) - button1->width() / 2, button1->y());
    button2->move(2 * (w / 3) - button2->width() / 2, button2->y());
}

void TfrmShowInfo::LayoutMessage(bool with_input) {
    // Must run after LoadPicture, because the picture label takes the pixmap's size and its height
    // and top set the message's place.
    ensurePolished();  // the skin's font decides the label's height
    const int h = LabelHeight(labelShowInfo, kLabelWidth);
    // centred beside the picture; with an input the pair sits a little higher
    int top = imagePic->y() + (imagePic->height() - h) / 2 - (with_input ? 10 : 0);
    top = std::max(top, 0);
    labelShowInfo->setGeometry(labelShowInfo->x(), top, kLabelWidth, h);
    edtInput->setVisible(with_input);
    if (with_input) {
        edtInput->move(edtInput->x(), top + h + 5);
        setTabOrder(edtInput, button1);
        setTabOrder(button1, button2);
        edtInput->setFocus();
    }
}

void TfrmShowInfo::LoadPicture(const QString &pic_dir, int icon_kind) {
    const QString path = HintPicturePath(pic_dir, icon_kind);
    // A missing or unreadable picture leaves the picture label empty and silent.
    if (path.isEmpty() || !QFile::exists(path)) return;
    QPixmap pm(path);
    if (pm.isNull()) return;
    imagePic->setPixmap(pm);
    imagePic->resize(pm.size());
    static const char *const kNames[] = {"信息", "询问", "警告", "错误"};
    // icon_kind is within 0..3 here, because HintPicturePath returned a non-empty path.
    imagePic->setAccessibleName(kNames[icon_kind]);
}

void TfrmShowInfo::ShowNotes(const QString &first, const QString &second) {
    // The notes layout drops the picture and puts the message and input back in their designed
    // rectangles.
    imagePic->clear();
    imagePic->hide();
    labelShowInfo->setGeometry(kLabelRect);
    edtInput->setGeometry(kInputRect);
    edtInput->show();
    setTabOrder(edtInput, button1);
    setTabOrder(button1, button2);
    edtInput->setFocus();
    // A null first keeps the constructor's default note, which is what ShowExchangeBox relies on;
    // an empty but non-null string does replace it.
    if (!first.isNull()) lbAttaion->setText(first);
    lbPercent->setText(second);
    lbAttaion->show();
    lbPercent->show();
}

void TfrmShowInfo::SetPasswordChar(QChar c) {
    // A null character means plain echo.
    if (c.isNull()) {
        edtInput->setEchoMode(QLineEdit::Normal);
        return;
    }
    edtInput->setEchoMode(QLineEdit::Password);
    // The sheet takes the character's code point as a number.
    edtInput->setStyleSheet(QString("QLineEdit { lineedit-password-character: %1; }").arg(c.unicode()));
}

void TfrmShowInfo::ButtonClick(int k) {
    result_ = k;
    // The input is read only while the edit is shown, so message-only boxes leave the result text
    // untouched.
    if (!edtInput->isHidden()) result_text_ = TrimInput(edtInput->text());
    // accept ends exec in RunModal, which then reads result_ and result_text_.
    accept();
}

void TfrmShowInfo::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    CentreOnOwner(this);
    BringToFront(this);
}

bool TfrmShowInfo::eventFilter(QObject *watched, QEvent *e) {
    // Enter or Return in the input acts as a click on button1. The key is consumed, so it goes no
    // further.
    if (watched == edtInput && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            button1->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

// ---- TfrmShowUrlInfo

TURLLabel::TURLLabel(QWidget *parent)
    : QLabel(parent), Open([](const std::string &url) { return zv::OpenInUserBrowser(url); }) {
    // Open defaults to handing the address to the user's browser and can be replaced or cleared.
    // Strong focus lets the keyboard reach the link.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setTextFormat(Qt::PlainText);
    setStyleSheet("color: red; text-decoration: underline;");
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
}

void TURLLabel::keyPressEvent(QKeyEvent *e) {
    const int key = e->key();
    // Return, Enter and Space open the link when Open is set; other keys go to QLabel.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && Open) {
        Open(Address.toStdString());
        return;
    }
    QLabel::keyPressEvent(e);
}

void TURLLabel::mouseReleaseEvent(QMouseEvent *e) {
    QLabel::mouseReleaseEvent(e);
    // Opens only when the left button is released inside the label, so dragging off the label
    // cancels.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && Open)
        Open(Address.toStdString());
}

TfrmShowUrlInfo::TfrmShowUrlInfo(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
    // Unlike TfrmShowInfo, this dialog has a close button and a fixed layout using the style's
    // standard information icon.
    setObjectName("TfrmShowUrlInfo");
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight);
    if (!DialogSkin().isEmpty()) setStyleSheet(DialogSkin());

    imagePic = new QLabel(this);
    imagePic->setObjectName("imagePic");
    const QPixmap info = style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32);
    imagePic->setPixmap(info);
    imagePic->setAccessibleName("信息");
    imagePic->setGeometry(12, 16, 32, 32);
    labelShowInfo = new QLabel(this);
    labelShowInfo->setObjectName("labelShowInfo");
    labelShowInfo->setWordWrap(true);
    labelShowInfo->setTextFormat(Qt::PlainText);  // texts may come from servers
    labelShowInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labelShowInfo->setGeometry(54, 12, 150, 44);
    URLLabelShow = new TURLLabel(this);
    URLLabelShow->setObjectName("URLLabelShow");
    // a long link text takes a second line rather than losing its end
    URLLabelShow->setWordWrap(true);
    URLLabelShow->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    URLLabelShow->setGeometry(54, 58, 156, 36);
    button1 = DialogButton(this, "button1");
    button1->setText("确定");
    button1->move(kClientWidth / 2 - kButtonWidth / 2, kClientHeight - kButtonHeight - 12);
    connect(button1, &QPushButton::clicked, this, [this] {
        result_ = 1;
        accept();
    });
}

void TfrmShowUrlInfo::SetLink(const QString &text, const QString &address) {
    // The shown text and the target may differ: the tooltip reveals the address, and Address is
    // what Open receives.
    URLLabelShow->setText(text);
    URLLabelShow->setToolTip(address);
    URLLabelShow->Address = address;
}

void TfrmShowUrlInfo::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    CentreOnOwner(this);
    BringToFront(this);
}

// ---- the calls

int ShowInfoBox(QWidget *owner, const QString &caption, const QString &message, const QString &pic_dir,
                const QString &button_text, int icon_kind) {
    TfrmShowInfo *dlg = NewInfoDialog(owner, caption, message);
    // One button, so a click returns 1.
    dlg->button1->setText(button_text);
    dlg->LayoutButtons(1);
    dlg->LoadPicture(pic_dir, icon_kind);
    dlg->LayoutMessage(false);
    return RunModal(dlg, nullptr);
}

int ShowChoiceBox(QWidget *owner, const QString &caption, const QString &message, const QString &pic_dir,
                  const QString &button1_text, const QString &button2_text, int icon_kind) {
    TfrmShowInfo *dlg = NewInfoDialog(owner, caption, message);
    dlg->button1->setText(button1_text);
    dlg->button2->setText(button2_text);
    dlg->LayoutButtons(2);
    dlg->LoadPicture(pic_dir, icon_kind);
    dlg->LayoutMessage(false);
    return RunModal(dlg, nullptr);
}

int ShowInputBox(QWidget *owner, const QString &caption, const QString &message, QChar password_char,
                 const QString &pic_dir, QString &text, const QString &button1_text,
                 const QString &button2_text, int icon_kind) {
    TfrmShowInfo *dlg = NewInfoDialog(owner, caption, message);
    dlg->LoadPicture(pic_dir, icon_kind);
    // The message and input are positioned before the buttons are laid out and the dialog is run.
    dlg->LayoutMessage(true);
    return RunInputDialog(dlg, password_char, text, button1_text, button2_text);
}

int ShowExchangeBox(QWidget *owner, const QString &caption, const QString &message, int rate_percent,
                    QChar password_char, QString &text, const QString &button1_text,
                    const QString &button2_text) {
    TfrmShowInfo *dlg = NewInfoDialog(owner, caption, message);
    // Keeps the default first note; the second shows the rate, so 80 reads "兑换率为80%". No picture
    // is loaded.
    dlg->ShowNotes(QString(), "兑换率为" + QString::number(rate_percent) + "%");
    return RunInputDialog(dlg, password_char, text, button1_text, button2_text);
}

int ShowGamePointsBox(QWidget *owner, const QString &caption, const QString &message, uint32_t game_points,
                      const QString &coins_per_point, QChar password_char, QString &text,
                      const QString &button1_text, const QString &button2_text) {
    TfrmShowInfo *dlg = NewInfoDialog(owner, caption, message);
    // Replaces both notes with the player's points and the coin price per point.
    dlg->ShowNotes("您的当前游戏点数为" + QString::number(game_points),
                   "每游戏点数需要" + coins_per_point + "金币");
    return RunInputDialog(dlg, password_char, text, button1_text, button2_text);
}

int ShowLinkBox(QWidget *owner, const QString &caption, const QString &message, const QString &link_text,
                const QString &link_address) {
    // The link dialog takes no picture directory; clicking its single button returns 1.
    auto *dlg = new TfrmShowUrlInfo(owner);
    dlg->setWindowTitle(caption);
    dlg->labelShowInfo->setText(message);
    dlg->SetLink(link_text, link_address);
    return RunModal(dlg, nullptr);
}

}  // namespace zv
