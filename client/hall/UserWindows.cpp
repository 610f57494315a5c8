/*
 * Provides the user-profile dialog and the face-picture chooser, along with helpers for face image
 * paths and strict integer parsing. The profile dialog fills its read-only fields from
 * "name=value" lines, matching each name to a child widget's object name, and asks for fresh data
 * through OnRefresh. The chooser loads the face images once and paints them into a cached grid
 * image, which also receives the hover frames. It hides itself after a click, an outside click or
 * a loss of activation, and reports a picked cell through OnSelect.
 */
#include "client/hall/UserWindows.h"

#include <charconv>

#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace zv {
namespace {

QString Q(const std::string &s) { return QString::fromStdString(s); }

QImage FirstFrame(const std::string &path) {
    // The existence check comes first so a missing file simply yields a null image; for an
    // animated GIF only the first frame is read.
    if (!FileExists(path)) return {};
    QImageReader reader(Q(path));
    return reader.read();
}

// depth-first in creation order; the first object of that name ends the search
QObject *FindByName(QObject *root, const QString &name) {
    for (QObject *child : root->children()) {
        if (child->objectName() == name) return child;
        if (QObject *found = FindByName(child, name)) return found;
    }
    return nullptr;
}

}  // namespace

bool ParseWholeInt64(std::string_view text, int64_t &out) {
    // One leading '+' is dropped because from_chars does not accept it, while '-' is still
    // accepted. Example: "+42" gives 42 and true; "12a", " 5", "" and values beyond the 64-bit
    // range give false.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string FacePicturePath(int face) {
    // Faces outside 1..80 fall back to face 1; 72..80 are GIFs and the rest are BMPs, so 75 gives
    // face/75.gif and 7 gives face/7.bmp.
    if (face > 80 || face < 1) return ProgramPath("face/1.bmp");
    return ProgramPath("face/" + std::to_string(face) + (face > 71 ? ".gif" : ".bmp"));
}

bool LoadFacePicture(QLabel *label, const std::string &path) {
    const QImage image = FirstFrame(path);
    // An unreadable file leaves the label's current picture in place.
    if (image.isNull()) return false;
    label->setScaledContents(true);
    label->setPixmap(QPixmap::fromImage(image));
    return true;
}

// ---- user information

TUserInfoForm::TUserInfoForm(MessageQueue &queue, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    // The window wrapper answers every message with 0.
    window_ = std::make_unique<Window>(queue, [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
    setObjectName("UserInfoForm");
    setWindowTitle("查看资料");
    setFixedSize(413, 284);
    auto *root = new QVBoxLayout(this);
    auto *box = new QGroupBox("主要资料", this);
    auto *top = new QHBoxLayout(box);
    auto *form = new QFormLayout;
    auto edit = [&](const char *name, const char *caption) {
        auto *e = new QLineEdit(box);
        e->setObjectName(name);
        e->setReadOnly(true);
        e->setFrame(false);
        form->addRow(caption, e);
        return e;
    };
    UserID = edit("UserID", "用户号码:");
    NickName = edit("NickName", "用户昵称:");
    Sex = edit("Sex", "性    别:");
    RealName = edit("RealName", "真实姓名:");
    Age = edit("Age", "年    龄:");
    HomePage = edit("HomePage", "个人主页:");
    Email = edit("Email", "电子邮件:");
    MobileCode = edit("MobileCode", "手机号码:");
    lblGrade = new QLabel(box);
    lblGrade->setObjectName("lblGrade");
    lblGrade->setTextFormat(Qt::PlainText);
    form->addRow("等    级:", lblGrade);
    top->addLayout(form);
    auto *frame = new QFrame(box);
    frame->setFrameShape(QFrame::Box);
    frame->setFixedSize(44, 44);
    FaceIndex = new QLabel(frame);
    FaceIndex->setObjectName("FaceIndex");
    FaceIndex->setGeometry(2, 2, 40, 40);
    top->addWidget(frame, 0, Qt::AlignTop);
    root->addWidget(box);
    auto *buttons = new QHBoxLayout;
    btnUpdate = new QPushButton("更新", this);
    btnUpdate->setObjectName("btnUpdate");
    btnClose = new QPushButton("关闭", this);
    btnClose->setObjectName("btnClose");
    buttons->addStretch();
    buttons->addWidget(btnUpdate);
    buttons->addWidget(btnClose);
    root->addLayout(buttons);
    // Refreshes user_, which is the last user set by ShowFor or Fill.
    connect(btnUpdate, &QPushButton::clicked, this, [this] {
        if (OnRefresh) OnRefresh(user_);
    });
    // Hides rather than closes, so the same form can be shown again for another user.
    connect(btnClose, &QPushButton::clicked, this, &QWidget::hide);
}

TUserInfoForm::~TUserInfoForm() = default;

void TUserInfoForm::ShowFor(uint32_t user) {
    user_ = user;
    show();
    raise();
    // The form shows whatever fields it already holds, then asks for this user's data through
    // OnRefresh when a handler is set.
    if (OnRefresh) OnRefresh(user);
}

void TUserInfoForm::Fill(uint32_t user, const std::string &text) {
    user_ = user;
    UserID->setText(QString::number(user));
    // Each line is name=value. A line without '=' counts as a name with an empty value, and a line
    // with an empty name is skipped. Example: "NickName=Bob" puts Bob into the NickName field.
    for (std::string_view line : SplitLines(text)) {
        const std::string raw(line);
        const size_t eq = raw.find('=');
        const std::string name = raw.substr(0, eq);
        if (name.empty()) continue;
        const std::string value = eq == std::string::npos ? std::string() : raw.substr(eq + 1);
        if (name == "FaceIndex") {
            int64_t v = 0;
            // FaceIndex accepts trimmed whole numbers from 1 to 999, so "75" loads face/75.gif; a
            // non-number or 0 leaves the picture unchanged.
            if (ParseWholeInt64(Trim(value), v) && v > 0 && v < 1000)
                LoadFacePicture(FaceIndex,
                                ProgramPath("face/" + std::to_string(v) + (v > 71 ? ".gif" : ".bmp")));
        } else if (name == "Grade") {
            lblGrade->setText(Q(value));
        } else if (QObject *found = FindByName(this, Q(name))) {
            if (auto *e = qobject_cast<QLineEdit *>(found))
                e->setText(Q(value));
            else if (auto *m = qobject_cast<QPlainTextEdit *>(found))
                m->setPlainText(Q(value));
        }
    }
}

// ---- face chooser

TFaceForm::TFaceForm(QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("FaceForm");
    setWindowTitle("选择头像");
    setFixedSize(452, 592);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    auto *panel = new QWidget;
    panel->setObjectName("pnlFace");
    panel->setStyleSheet("background: white;");
    // Both the white panel and the grid widget are filtered: the grid paints itself and tracks the
    // mouse, and a press on the panel around it hides the chooser.
    panel->installEventFilter(this);
    pbFace = new QWidget(panel);
    pbFace->setObjectName("pbFace");
    pbFace->setMouseTracking(true);
    pbFace->installEventFilter(this);
    scroll_->setWidget(panel);
    // The panel keeps the fixed size that DrawGrid gives it, and the scroll area scrolls it
    // instead of stretching it.
    scroll_->setWidgetResizable(false);
    layout->addWidget(scroll_);
    LoadPictures();
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TFaceForm::LoadPictures() {
    images_.clear();
    // BMPs 1..71 stop at the first missing number, while GIFs 72..81 skip missing ones, so images_
    // holds the BMP run followed by whichever GIFs exist.
    for (int n = 1; n <= 71; ++n) {
        QImage image = FirstFrame(ProgramPath("face/" + std::to_string(n) + ".bmp"));
        if (image.isNull()) break;
        images_.push_back(image.scaled(kPicture, kPicture));
    }
    for (int n = 72; n <= 81; ++n) {
        QImage image = FirstFrame(ProgramPath("face/" + std::to_string(n) + ".gif"));
        if (!image.isNull()) images_.push_back(image.scaled(kPicture, kPicture));
    }
}

void TFaceForm::DrawGrid() {
    const int count = Count();
    // The row count rounds up, so a partly filled last row still gets cells. The height is at
    // least 1 so an empty list still yields a usable image.
    const int rows = count / kColumns + (count % kColumns > 0 ? 1 : 0);
    grid_ = QImage(kColumns * kCell, std::max(rows * kCell, 1), QImage::Format_RGB32);
    grid_.fill(Qt::white);
    QPainter p(&grid_);
    // Half of the spare space in each cell, which centres the picture.
    constexpr int offset = (kCell - kPicture) / 2;
    for (int i = 0; i + 1 < count; ++i)
        p.drawImage((i % kColumns) * kCell + offset, (i / kColumns) * kCell + offset, images_[i]);
    p.end();
    // A fresh grid holds no frame, so the highlight index is reset.
    highlighted_ = -1;
    pbFace->setFixedSize(grid_.size());
    // The panel is at least 430 by 570, so it fills the scroll area's view even when the grid is
    // short.
    pbFace->parentWidget()->setFixedSize(std::max(grid_.width(), 430), std::max(grid_.height(), 570));
    pbFace->update();
}

void TFaceForm::FrameCell(int index, const QColor &colour) {
    if (index < 0 || grid_.isNull()) return;
    QPainter p(&grid_);
    p.setPen(colour);
    p.setBrush(Qt::NoBrush);
    // The frame is one pixel short of the cell so it stays inside its own cell and never draws
    // over a neighbour's.
    p.drawRect((index % kColumns) * kCell, (index / kColumns) * kCell, kCell - 1, kCell - 1);
}

void TFaceForm::HoverAt(int x, int y) {
    // Without the width check, points past the grid's right edge would wrap into the next row's
    // index.
    if (x < 0 || y < 0 || x >= kColumns * kCell) return;
    const int index = x / kCell + (y / kCell) * kColumns;
    if (index >= Count() - 1 || index == highlighted_) return;
    // The old frame is painted over in white before the new one is drawn in blue.
    FrameCell(highlighted_, Qt::white);
    FrameCell(index, QColor(0, 128, 255));
    highlighted_ = index;
    pbFace->update();
}

void TFaceForm::ClickAt(int x, int y) {
    const int index = x / kCell + (y / kCell) * kColumns;
    const bool inside = x >= 0 && y >= 0 && x < kColumns * kCell;
    // Every click hides the chooser. OnSelect gets the 1-based cell number only for a point inside
    // the grid and within the index limit.
    hide();
    if (inside && index < Count() - 1 && OnSelect) OnSelect(index + 1);
}

bool TFaceForm::eventFilter(QObject *watched, QEvent *e) {
    if (watched == pbFace) {
        if (e->type() == QEvent::Paint) {
            QPainter p(pbFace);
            p.drawImage(0, 0, grid_);
            // Paints from the cached image, so frames drawn by HoverAt appear after
            // pbFace->update.
            return true;
        }
        if (e->type() == QEvent::MouseMove) {
            const QPoint at = static_cast<QMouseEvent *>(e)->position().toPoint();
            // Mouse moves are not consumed; they pass on after the hover frame is updated.
            HoverAt(at.x(), at.y());
        } else if (e->type() == QEvent::MouseButtonPress) {
            const QPoint at = static_cast<QMouseEvent *>(e)->position().toPoint();
            ClickAt(at.x(), at.y());
            return true;
        }
    } else if (e->type() == QEvent::MouseButtonPress) {
        hide();  // the white panel around the grid
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

void TFaceForm::changeEvent(QEvent *e) {
    // Losing activation while visible hides the chooser, so it goes away like a popup when the
    // user clicks elsewhere.
    if (e->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) hide();
    QDialog::changeEvent(e);
}

}  // namespace zv
