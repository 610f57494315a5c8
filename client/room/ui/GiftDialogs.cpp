/*
 * Implements the room's four gift dialogs. The batch dialog lists the room's members with check
 * marks drawn by TBatchRowDelegate, which reads the dialog's rows_ and icons. Every change of
 * group, gift, quantity or mark funnels into Recount, and SendClick hands one TBatchGiftItem per
 * checked member to OnSend. The reward dialog offers group-5 gifts and calls Give. The fireworks
 * dialog tracks scope and style through two button groups and reports them through OnPreview and
 * OnSend. The viewer fills its received and sent tables through ViewerRows and ViewerTotals.
 */
#include "client/room/ui/GiftDialogs.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "client/features/MessageDialogs.h"
#include "client/room/MemberList.h"
#include "client/room/ui/MemberViews.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"
#include "protocol/room/RoomRecords.h"

namespace zv {
namespace {

QColor Colour(uint32_t colorref) {
    // Reads the value with red in the low byte, green in the next and blue in the third; the top
    // byte is ignored.
    return QColor(int(colorref & 255), int((colorref >> 8) & 255), int((colorref >> 16) & 255));
}

std::string WithSlash(std::string dir) {
    // An empty directory stays empty rather than becoming "/", and a directory that already ends
    // in a slash is left unchanged.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

QString Q(const std::string &s) { return QString::fromStdString(s); }

// The gift's picture, or the stand-in picture; null when neither file is there.
QPixmap GiftPicture(const std::string &dir, int32_t id) {
    // The gift's own picture is tried first, then GiftImage/101.bmp; the first file that exists is
    // loaded.
    for (const std::string &file :
         {dir + "GiftImage/" + std::to_string(id) + ".bmp", dir + "GiftImage/101.bmp"})
        if (QFileInfo::exists(Q(file))) return QPixmap(Q(file));
    return {};
}

// A caption tied to its control, which then carries the caption's text as its accessible name.
QLabel *Caption(const QString &text, QWidget *buddy, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setBuddy(buddy);
    // a label showing a value keeps the value as what is read; the caption is its relation
    if (buddy->accessibleName().isEmpty() && !qobject_cast<QLabel *>(buddy))
        buddy->setAccessibleName(QString(text).remove(QChar(':')));
    // an editable box's typing field is reached on its own and needs the name too
    if (auto *combo = qobject_cast<QComboBox *>(buddy); combo && combo->lineEdit())
        combo->lineEdit()->setAccessibleName(combo->accessibleName());
    return label;
}

// A label that shows a value (an amount, a price, a name): a screen reader reads the value itself,
// so what it is goes into the description, never into a fixed name that would hide the value.
QLabel *Shows(QLabel *label, const char *name, const QString &what) {
    label->setObjectName(name);
    label->setAccessibleDescription(what);
    return label;
}

template <class W>
W *Named(W *w, const char *name, const QString &accessible) {
    w->setObjectName(name);
    w->setAccessibleName(accessible);
    return w;
}

QComboBox *Combo(QWidget *parent, const char *name, const QStringList &items, bool editable) {
    auto *c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(editable);
    // typed quantities stay as typed; completing "2" to a listed 25775 would send far more
    if (editable) c->setCompleter(nullptr);
    c->addItems(items);
    return c;
}

// Totals of a batch cannot overflow here, whatever is typed into the quantity.
QString Int128Text(__int128 v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    // Negates in unsigned arithmetic, so even the most negative value converts without overflow.
    unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    while (u) {
        // Digits come out least significant first and are inserted at the front; for example, 2970
        // yields 0, 7, 9, 2 and reads back as "2970".
        digits.insert(digits.begin(), char('0' + int(u % 10)));
        u /= 10;
    }
    return Q((negative ? "-" : "") + digits);
}

}  // namespace

// ---- batch gifts

class TBatchRowDelegate : public QStyledItemDelegate {
public:
    TBatchRowDelegate(TfmBatchGift *dialog) : QStyledItemDelegate(dialog), d_(dialog) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override {
        // Every row has the same fixed height, which matches the list's uniform item sizes; the
        // width is never below 240.
        return {std::max(option.rect.width(), 240), TRowLook::kRowHeight};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const int row = index.row();
        // Rows of the list are matched to rows_ by index, which Open keeps aligned; an index
        // outside rows_ draws nothing.
        if (row < 0 || size_t(row) >= d_->rows_.size()) return;
        const room::UserRecord &u = d_->rows_[size_t(row)].User;
        const QRect r = option.rect;
        const int x = r.left(), y = r.top();
        p->save();
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        // The selection colour wins over the alternating stripe, and odd rows get the tinted
        // stripe.
        p->fillRect(r, selected ? Colour(16761197) : row % 2 ? Colour(15395562) : QColor(Qt::white));

        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        const QImage &check = checked ? d_->checked_ : d_->unchecked_;
        if (!check.isNull()) p->drawImage(QRect(x, y, 20, 20), check);
        // The icons are laid out at fixed offsets after the 20-pixel check picture: level at x+20,
        // mic at x+40, status at x+56, each centred vertically in the row.
        const TRowLook look = RowLook(u, d_->icons_->UserGroupCount());
        auto draw = [&](int dx, const QImage *image, int size) {
            if (image) p->drawImage(QRect(x + dx, y + (TRowLook::kRowHeight - size) / 2, size, size), *image);
        };
        draw(20, d_->icons_->UserGroup(look.LevelPicture, 0), 13);
        draw(40, d_->icons_->Mic(look.MicIcon), 16);
        if (!look.StatusFile.empty()) draw(56, d_->icons_->Status(look.StatusFile), TRowLook::kStatusSize);

        QFont font = p->font();
        font.setPointSize(9);
        p->setFont(font);
        // Online status 3 colours the name green before the red-name right is checked, so that
        // status outranks the right.
        p->setPen(u.State.OnlineStatus == 3                   ? QColor(0, 128, 0)
                  : room::TestRight(u.RightsKey, kBitRedName) ? QColor(Qt::red)
                                                              : QColor(Qt::black));
        std::string nick = ToGbk(u.NickName);
        // The length is measured in GBK bytes, not characters, so a name longer than 16 bytes is
        // cut with GbkCut to 17 bytes.
        if (nick.size() > 16) nick = GbkCut(nick, 17);
        p->drawText(QRect(x + 66, y + 5, 104, r.height() - 5), Qt::AlignLeft | Qt::AlignTop,
                    Q(FromGbk(nick)));
        p->drawText(QRect(x + 170, y + 5, std::max(0, r.right() - x - 170), r.height() - 5),
                    Qt::AlignLeft | Qt::AlignTop, QString::number(u.UserId));
        p->restore();
    }

    // The check picture toggles the mark; anywhere on the row selects and focuses it.
    bool editorEvent(QEvent *e, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override {
        auto toggle = [&] {
            const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            // Changes the mark through the model, which emits itemChanged and so reaches Recount.
            return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        };
        // Returning false lets the list handle the press as well, so the row is both selected and
        // focused.
        if (e->type() == QEvent::MouseButtonPress) {
            d_->lvUsers->setCurrentIndex(index);
            d_->lvUsers->setFocus();
            return false;
        }
        if (e->type() == QEvent::MouseButtonRelease) {
            const auto *m = static_cast<QMouseEvent *>(e);
            // Only a left release inside the first 20 pixels, the check picture's width, toggles
            // the mark; a release elsewhere only keeps the selection.
            if (m->button() == Qt::LeftButton && m->position().x() < option.rect.left() + 20) return toggle();
            return false;
        }
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(e)->key();
            // Space or Select toggles the focused row, so the marks can be set from the keyboard.
            if (key == Qt::Key_Space || key == Qt::Key_Select) return toggle();
        }
        return false;
    }

private:
    TfmBatchGift *d_;
};

TfmBatchGift::TfmBatchGift(const THashList<TGift> &gifts, std::string dir, QWidget *parent)
    : QDialog(parent), gifts_(gifts), dir_(WithSlash(std::move(dir))), icons_(new TMemberIcons(dir_)) {
    setObjectName("fmBatchGift");
    setWindowTitle("批量送礼");
    setModal(true);
    Message = [this](const QString &caption, const QString &text) {
        ShowInfoBox(this, caption, text, Q(dir_), "确定", ikInfo);
    };
    checked_.load(Q(dir_ + "Images/Checked.bmp"));
    unchecked_.load(Q(dir_ + "Images/UnChecked.bmp"));

    lvUsers = Named(new QListWidget(this), "lvUsers", "用户列表");
    lvUsers->setItemDelegate(new TBatchRowDelegate(this));
    lvUsers->setUniformItemSizes(true);
    lvUsers->setSelectionMode(QAbstractItemView::SingleSelection);
    lvUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvUsers->setMinimumWidth(250);
    // The group's position plus one is the GroupID that FillGifts filters on, so the first entry
    // selects group 1.
    cbGroup = Combo(this, "cbGroup", {"爱情", "友情", "趣味", "货币", "豪华", "幸运"}, false);
    cbGift = Combo(this, "cbGift", {}, false);
    cbCount = Combo(this, "cbCount",
                    {"1", "11", "99", "165", "520", "999", "1314", "3344", "5920", "8023", "9999", "17184",
                     "25775", "29417", "52013", "52014", "99999"},
                    true);
    lblGiftName = Shows(new QLabel(this), "lblGiftName", "礼物名称");
    lblGiftPrice = Shows(new QLabel(this), "lblGiftPrice", "单价");
    lblCount = Shows(new QLabel("0", this), "lblCount", "总数量");
    lblMoney = Shows(new QLabel("0", this), "lblMoney", "总金币");
    Image1 = Named(new QLabel(this), "Image1", "礼物图片");
    Image1->setFixedSize(30, 30);
    cbSelectAll = Named(new QCheckBox("全选", this), "cbSelectAll", "全选");
    cbZhuChi = Named(new QCheckBox("主持", this), "cbZhuChi", "主持");
    cbManager = Named(new QCheckBox("管理", this), "cbManager", "管理");
    CheckBoxVIP = Named(new QCheckBox("VIP以上", this), "CheckBoxVIP", "VIP以上");
    btnSendGift = Named(new QPushButton("发送", this), "btnSendGift", "发送");
    btnCancle = Named(new QPushButton("取消", this), "btnCancle", "取消");

    auto *choose = new QGridLayout;
    choose->addWidget(Caption("分类:", cbGroup, this), 0, 0);
    choose->addWidget(cbGroup, 0, 1);
    choose->addWidget(Caption("礼物:", cbGift, this), 1, 0);
    choose->addWidget(cbGift, 1, 1);
    choose->addWidget(Caption("数量:", cbCount, this), 2, 0);
    choose->addWidget(cbCount, 2, 1);
    choose->addWidget(Image1, 3, 0);
    auto *gift = new QVBoxLayout;
    gift->addWidget(lblGiftName);
    gift->addWidget(lblGiftPrice);
    choose->addLayout(gift, 3, 1);
    choose->addWidget(Caption("总数量:", lblCount, this), 4, 0);
    choose->addWidget(lblCount, 4, 1);
    choose->addWidget(Caption("总金币:", lblMoney, this), 5, 0);
    choose->addWidget(lblMoney, 5, 1);
    choose->setRowStretch(6, 1);
    auto *boxes = new QHBoxLayout;
    for (QCheckBox *b : {cbSelectAll, cbZhuChi, CheckBoxVIP, cbManager}) boxes->addWidget(b);
    boxes->addStretch();
    auto *left = new QVBoxLayout;
    left->addWidget(lvUsers);
    left->addLayout(boxes);
    auto *top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addLayout(choose);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSendGift);
    buttons->addWidget(btnCancle);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    resize(480, 360);

    connect(cbGroup, &QComboBox::currentIndexChanged, this, [this] {
        FillGifts();
        ShowGift();
        Recount();
    });
    connect(cbGift, &QComboBox::currentIndexChanged, this, [this] {
        ShowGift();
        Recount();
    });
    connect(cbCount, &QComboBox::currentTextChanged, this, [this] { Recount(); });
    // Each change of a mark recounts; bulk changes block this signal and recount only once.
    connect(lvUsers, &QListWidget::itemChanged, this, [this] { Recount(); });
    connect(cbSelectAll, &QCheckBox::toggled, this,
            [this] { Select(cbSelectAll, [](const TMemberEntry &) { return true; }); });
    connect(cbZhuChi, &QCheckBox::toggled, this, [this] {
        // Each check box marks or clears only the members its predicate matches, so boxes whose
        // sets overlap can undo each other's marks.
        Select(cbZhuChi, [](const TMemberEntry &m) { return m.User.UserType >= 7 && m.User.UserType <= 13; });
    });
    connect(CheckBoxVIP, &QCheckBox::toggled, this, [this] {
        Select(CheckBoxVIP,
               [](const TMemberEntry &m) { return m.User.UserType >= 14 && m.User.UserType <= 24; });
    });
    connect(cbManager, &QCheckBox::toggled, this, [this] {
        Select(cbManager, [](const TMemberEntry &m) {
            return m.User.State.RoomRole >= room::kRoleOwner && m.User.State.RoomRole <= room::kRoleManager;
        });
    });
    connect(btnSendGift, &QPushButton::clicked, this, [this] { SendClick(); });
    connect(btnCancle, &QPushButton::clicked, this, &QDialog::reject);
}

TfmBatchGift::~TfmBatchGift() = default;

void TfmBatchGift::Open(const std::vector<TMemberEntry> &members, uint32_t me, int64_t gold) {
    gold_ = gold;
    rows_.clear();
    for (const TMemberEntry &m : members)
        if (m.User.UserId != me && m.User.UserType != 1 && m.User.State.OnlineStatus != 3) rows_.push_back(m);
    // A stable sort, so members that MemberBefore ranks equal keep the order they arrived in.
    std::stable_sort(rows_.begin(), rows_.end(), [](const TMemberEntry &a, const TMemberEntry &b) {
        return MemberBefore(a.User, b.User);
    });
    {
        // Blocked so that building the list fires no itemChanged and no Recount per item; rows_
        // and the list end up with the same order and length.
        const QSignalBlocker block(lvUsers);
        lvUsers->clear();
        for (const TMemberEntry &m : rows_) {
            auto *item = new QListWidgetItem(Q(m.User.NickName) + "(" + QString::number(m.User.UserId) + ")");
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            lvUsers->addItem(item);
        }
    }
    {
        // Blocked so that ShowGift and Recount run once below rather than in the middle of the
        // fill.
        const QSignalBlocker block(cbGift);
        FillGifts();
    }
    ShowGift();
    for (QCheckBox *b : {cbSelectAll, cbZhuChi, CheckBoxVIP, cbManager}) {
        // Clearing the boxes with signals blocked skips Select, which would otherwise run over all
        // rows for each box.
        const QSignalBlocker block(b);
        b->setChecked(false);
    }
    {
        const QSignalBlocker block(cbCount);
        cbCount->setCurrentIndex(0);
        // Both the index and the edit text are reset, because an editable combo can hold typed
        // text that differs from its current item.
        cbCount->setEditText(cbCount->itemText(0));
    }
    Recount();
    show();
    raise();
    activateWindow();
}

bool TfmBatchGift::Checked(int row) const {
    const QListWidgetItem *item = lvUsers->item(row);
    return item && item->checkState() == Qt::Checked;
}

void TfmBatchGift::SetChecked(int row, bool on) {
    if (QListWidgetItem *item = lvUsers->item(row)) item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

void TfmBatchGift::FillGifts() {
    cbGift->clear();
    const int group = cbGroup->currentIndex() + 1;
    for (const auto &e : gifts_) {
        const TGift &g = *e.value;
        // Gift 1000 is never offered in this dialog.
        if (g.GroupID != group || g.GiftID == 1000) continue;
        cbGift->addItem(Q(g.GiftName));
        // Each entry carries the gift id under UserRole and the price under UserRole+1; ShowGift,
        // Recount and SendClick read them from there.
        cbGift->setItemData(cbGift->count() - 1, g.GiftID, Qt::UserRole);
        cbGift->setItemData(cbGift->count() - 1, g.GiftPrice, Qt::UserRole + 1);
    }
    // An empty group leaves no current item (-1), which ShowGift and Recount treat as no gift.
    cbGift->setCurrentIndex(cbGift->count() ? 0 : -1);
}

void TfmBatchGift::ShowGift() {
    const int i = cbGift->currentIndex();
    if (i < 0) {
        lblGiftName->clear();
        lblGiftPrice->clear();
        Image1->clear();
        return;
    }
    const int id = cbGift->itemData(i, Qt::UserRole).toInt();
    lblGiftName->setText(cbGift->itemText(i));
    lblGiftPrice->setText(QString::number(cbGift->itemData(i, Qt::UserRole + 1).toInt()));
    const QString picture = Q(dir_ + "GiftImage/" + std::to_string(id) + ".bmp");
    if (QFileInfo::exists(picture))
        Image1->setPixmap(QPixmap(picture));
    else
        Image1->clear();
}

int32_t TfmBatchGift::Quantity() const {
    bool ok = false;
    const int v = cbCount->currentText().trimmed().toInt(&ok);
    // Text that fails to parse as an int, including a number out of int range, counts as 1;
    // surrounding spaces are ignored, so " 25 " gives 25.
    return ok ? v : 1;
}

void TfmBatchGift::Recount() {
    int64_t n = 0;
    // Counts the checked rows: 3 checked with quantity 99 gives 297 gifts, and at a price of 10
    // the total is 2970 gold.
    for (int row = 0; row < lvUsers->count(); ++row) n += Checked(row);
    const int i = cbGift->currentIndex();
    const int64_t price = i < 0 ? 0 : cbGift->itemData(i, Qt::UserRole + 1).toInt();
    const int64_t count = n * Quantity();
    lblCount->setText(QString::number(count));
    // The product is taken in 128 bits, so the total label stays exact for any count and price.
    lblMoney->setText(Int128Text(__int128(count) * price));
}

void TfmBatchGift::Select(QCheckBox *box, const std::function<bool(const TMemberEntry &)> &match) {
    const bool on = box->isChecked();
    {
        const QSignalBlocker block(lvUsers);
        for (int row = 0; row < lvUsers->count(); ++row)
            if (match(rows_[size_t(row)])) SetChecked(row, on);
    }
    // Repaints explicitly, because the blocked signals do not refresh the custom-drawn marks.
    lvUsers->viewport()->update();
    Recount();
}

void TfmBatchGift::SendClick() {
    const int i = cbGift->currentIndex();
    // The count label is "0" when no member is checked.
    if (lblCount->text() == "0" || i < 0) return;
    const int32_t quantity = Quantity();
    // The total is recomputed from the count label rather than from a fresh count, so it matches
    // what the dialog shows; it is compared with the gold passed to Open.
    const __int128 total =
        __int128(lblCount->text().toLongLong()) * cbGift->itemData(i, Qt::UserRole + 1).toInt();
    if (total > gold_) {
        if (Message) Message("提示", "您的金币不足！");
        return;
    }
    const int32_t gift = cbGift->itemData(i, Qt::UserRole).toInt();
    const uint8_t group = uint8_t(cbGroup->currentIndex() + 1);
    std::vector<TBatchGiftItem> items;
    for (int row = 0; row < lvUsers->count(); ++row)
        if (Checked(row)) items.push_back({rows_[size_t(row)].User.UserId, gift, group, quantity});
    if (OnSend) OnSend(std::move(items));
    accept();
}

// ---- reward gifts

TfmRewordGift::TfmRewordGift(const THashList<TGift> &gifts, std::string dir, QWidget *parent)
    : QDialog(parent) {
    setObjectName("fmRewordGift");
    setWindowTitle("赠言礼物");
    // The constructor parameter is normalized in place; this dialog keeps no directory member.
    dir = WithSlash(std::move(dir));

    lvGift = Named(new QListWidget(this), "lvGift", "礼物");
    lvGift->setViewMode(QListView::IconMode);
    lvGift->setIconSize({30, 30});
    lvGift->setGridSize({40, 55});
    lvGift->setMovement(QListView::Static);
    lvGift->setResizeMode(QListView::Adjust);
    lvGift->setSelectionMode(QAbstractItemView::SingleSelection);
    lvGift->setFixedWidth(5 * 40 + 30);
    lblUserName = Shows(new QLabel(this), "lblUserName", "接收人");
    cbCount = Combo(this, "cbCount", {"1", "11", "99", "520", "999", "1314", "3344", "5920", "9999", "99999"},
                    true);
    edtReword = Named(new QLineEdit(this), "edtReword", "赠言");
    edtReword->setMaxLength(40);
    btnSend = Named(new QPushButton("发送", this), "btnSend", "发送");
    btnCancel = Named(new QPushButton("取消", this), "btnCancel", "取消");

    for (const auto &e : gifts) {
        const TGift &g = *e.value;
        // Only group 5 is offered, the same number SendClick passes to Give.
        if (g.GroupID != 5) continue;
        auto *item = new QListWidgetItem(Q(GiftCaption(g.GiftName)), lvGift);
        const QPixmap picture = GiftPicture(dir, g.GiftID);
        if (picture.isNull()) {
            // An item without a picture has no flags and no UserRole data, so it can be neither
            // picked nor found by Open's search.
            item->setFlags(Qt::NoItemFlags);  // no picture: cannot be picked
            continue;
        }
        item->setIcon(QIcon(picture));
        item->setData(Qt::UserRole, g.GiftID);
        // The price is shown as its absolute value.
        item->setToolTip("礼物:【" + Q(g.GiftName) + "】 价格：" + QString::number(std::llabs(g.GiftPrice)));
    }

    auto *form = new QGridLayout;
    form->addWidget(Caption("赠送给:", lblUserName, this), 0, 0);
    form->addWidget(lblUserName, 0, 1);
    form->addWidget(Caption("数量:", cbCount, this), 1, 0);
    form->addWidget(cbCount, 1, 1);
    auto *hint = Caption("您可以在这里输入赠言，限20个字。", edtReword, this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSend);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lvGift);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(edtReword);
    layout->addLayout(buttons);

    connect(lvGift, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        // Items without an id leave gift_ unchanged.
        if (item && item->data(Qt::UserRole).isValid()) gift_ = item->data(Qt::UserRole).toInt();
    });
    connect(btnSend, &QPushButton::clicked, this, [this] { SendClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::close);
}

void TfmRewordGift::Open(uint32_t receiver, const std::string &nickname) {
    receiver_ = receiver;
    receiver_name_ = nickname;
    lblUserName->setText(Q(nickname));
    gift_ = 0;
    // Selects the first item that has an id; if none has one, gift_ stays 0 and SendClick asks for
    // a gift.
    for (int row = 0; row < lvGift->count(); ++row)
        if (lvGift->item(row)->data(Qt::UserRole).isValid()) {
            lvGift->setCurrentRow(row);
            gift_ = lvGift->item(row)->data(Qt::UserRole).toInt();
            break;
        }
    show();
    raise();
    activateWindow();
}

void TfmRewordGift::SendClick() {
    auto tip = [this](const char *text) {
        if (Tip) Tip(text);
    };
    // The checks run in order and show one tip each: gift, then receiver, then quantity.
    if (gift_ <= 0) return tip("请选择礼物!");
    if (receiver_ == 0) return tip("请选择礼物接收人!");
    const auto quantity = ParseQuantity(cbCount->currentText().toStdString());
    // A quantity that fails to parse or exceeds 9999999 is refused before anything is sent.
    if (!quantity || *quantity > 9999999) return tip("请选择或输入正确的数量!");
    // A missing Give counts as a failure; the dialog closes after a send attempt whatever its
    // result.
    if (!Give || !Give(receiver_, gift_, *quantity, edtReword->text().toStdString(), 5)) tip("发送失败!");
    close();
}

// ---- fireworks

TfmFireworks::TfmFireworks(TFireworksPrices prices, std::string dir, QWidget *parent)
    : QDialog(parent), prices_(prices) {
    setObjectName("fmFireworks");
    setWindowTitle("烟花");
    setModal(true);
    dir = WithSlash(std::move(dir));

    rbCurRoom = Named(new QRadioButton("小烟花", this), "rbCurRoom", "小烟花");
    rbQuanQu = Named(new QRadioButton("大烟花", this), "rbQuanQu", "大烟花");
    auto *scope = new QButtonGroup(this);
    // Scope id 0 means the current room and id 1 the whole server, and SetType receives that id.
    scope->addButton(rbCurRoom, 0);
    scope->addButton(rbQuanQu, 1);
    lblMoney = Shows(new QLabel(this), "lblMoney", "价格");
    lblMoney->setWordWrap(true);

    static const char *const kCaptions[] = {"玫瑰烟花", "生日烟花", "元宝烟花",
                                            "么么烟花", "心跳烟花", "炸弹烟花"};
    static const char *const kPictures[] = {"FLOWER", "CAKE", "GOLD", "KISS", "LOVE", "MINE"};
    QRadioButton **radios[] = {&rb1, &rb2, &rb3, &rb4, &rb5, &rb6};
    auto *styles = new QButtonGroup(this);
    auto *grid = new QGridLayout;
    for (int i = 0; i < 6; ++i) {
        const QString caption = kCaptions[i];
        const std::string name = "rb" + std::to_string(i + 1);
        auto *rb = Named(new QRadioButton(caption, this), name.c_str(), caption);
        *radios[i] = rb;
        // Style ids run from 1 to 6 in the order of kCaptions, and index_ takes the id of the
        // checked button.
        styles->addButton(rb, i + 1);
        auto *picture = Named(new QLabel(this), ("imgStyle" + std::to_string(i + 1)).c_str(), caption);
        picture->setPixmap(QPixmap(Q(dir + "Fireworks/" + kPictures[i] + ".bmp")));
        // Three styles per row, each picture above its radio button: style i goes to grid row
        // (i/3)*2 and column i%3.
        grid->addWidget(picture, (i / 3) * 2, i % 3);
        grid->addWidget(rb, (i / 3) * 2 + 1, i % 3);
    }
    rb1->setChecked(true);

    mmoReword = Named(new QPlainTextEdit(this), "mmoReword", "赠言");
    mmoReword->setFixedHeight(60);
    btnPreview = Named(new QPushButton("预览", this), "btnPreview", "预览");
    btnSend = Named(new QPushButton("发送", this), "btnSend", "发送");

    auto *scopes = new QHBoxLayout;
    scopes->addWidget(rbCurRoom);
    scopes->addWidget(rbQuanQu);
    scopes->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnPreview);
    buttons->addWidget(btnSend);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(scopes);
    layout->addWidget(lblMoney);
    layout->addLayout(grid);
    layout->addWidget(Caption("你还可以输入100字符", mmoReword, this));
    layout->addWidget(mmoReword);
    layout->addLayout(buttons);

    connect(scope, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) SetType(uint8_t(id));
    });
    connect(styles, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on) index_ = id;
    });
    connect(mmoReword, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = mmoReword->toPlainText();
        if (text.size() <= kMessageChars) return;
        // Resetting the text fires textChanged again, but the text is then within the limit, so
        // the handler returns at once.
        mmoReword->setPlainText(text.left(kMessageChars));
        mmoReword->moveCursor(QTextCursor::End);
    });
    connect(btnPreview, &QPushButton::clicked, this, [this] {
        if (OnPreview) OnPreview(index_);
    });
    connect(btnSend, &QPushButton::clicked, this, [this] {
        // The message is trimmed before sending, and the dialog closes after OnSend even when
        // OnSend is unset.
        if (OnSend) OnSend(type_, index_, TrimInput(mmoReword->toPlainText()).toStdString());
        accept();
    });
    rbCurRoom->setChecked(true);
    // Sets type_ and the price line directly as well as through the toggle above, so both hold
    // once construction ends.
    SetType(0);
}

void TfmFireworks::SetType(uint8_t type) {
    type_ = type;
    // Type 0 shows the current-room price; any other type shows the whole-server price.
    lblMoney->setText(type == 0
                          ? "(当前房间" + QString::number(prices_.CurrentRoom) + "金币,平均分配给本房间管理)"
                          : "(当前房间" + QString::number(prices_.WholeServer) +
                                "金币，平均分配给本房间游客以外的所有用户)");
}

void TfmFireworks::Open(uint8_t type) {
    (type == 1 ? rbQuanQu : rbCurRoom)->setChecked(true);
    // Any type other than 1 is treated as the current room.
    SetType(type == 1 ? 1 : 0);
    show();
    raise();
    activateWindow();
}

// ---- gift log viewer

TfrmGiftViewer::TfrmGiftViewer(const THashList<TGift> &gifts, QWidget *parent)
    : QDialog(parent), gifts_(gifts) {
    setObjectName("frmGiftViewer");
    setWindowTitle("礼品盒");
    setModal(true);
    Message = [this](const QString &caption, const QString &text) {
        ShowInfoBox(this, caption, text, Q(ProgramDir()), "确定", ikInfo);
    };
    auto view = [this](const char *name, const QString &accessible, const QStringList &columns, int tag) {
        auto *v = Named(new QTreeWidget(this), name, accessible);
        v->setRootIsDecorated(false);
        v->setHeaderLabels(columns);
        // The tag is the direction passed to ViewerRows: 2 for received, 1 for sent.
        v->setProperty("tag", tag);
        return v;
    };
    LV_Recv = view("LV_Recv", "接收统计", {"用户ID", "昵称", "礼物名称", "数量", "积分", "金币", "时间"}, 2);
    LV_Send = view("LV_Send", "赠送统计", {"用户ID", "昵称", "礼物名称", "数量", "金币", "时间"}, 1);
    pcGift = Named(new QTabWidget(this), "pcGift", "礼品盒");
    pcGift->addTab(LV_Recv, "接收统计");
    pcGift->addTab(LV_Send, "赠送统计");
    Cb_FindType = Combo(this, "Cb_FindType", {"用户ID", "昵称", "礼物名称"}, false);
    Cb_FindType->setAccessibleName("查找方式");
    Ed_Find = new QLineEdit(this);
    Ed_Find->setObjectName("Ed_Find");
    // the box searches by the kind in front of it and is named by it ("用户ID", "昵称", "礼物名称")
    const auto name_search = [this] { Ed_Find->setAccessibleName("查找" + Cb_FindType->currentText()); };
    // Named once now and again whenever the kind changes.
    name_search();
    connect(Cb_FindType, &QComboBox::currentIndexChanged, this, name_search);
    Bu_Find = Named(new QPushButton("查找", this), "Bu_Find", "查找");
    Lb_SendGold = Shows(new QLabel(this), "Lb_SendGold", "总赠送金币");
    Lb_RecvGold = Shows(new QLabel(this), "Lb_RecvGold", "总接收金币");
    Lb_RecvPoints = Shows(new QLabel(this), "Lb_RecvPoints", "总接收积分");

    auto *find = new QHBoxLayout;
    find->addWidget(Cb_FindType);
    find->addWidget(Ed_Find, 1);
    find->addWidget(Bu_Find);
    auto *footer = new QHBoxLayout;
    footer->addWidget(Lb_SendGold);
    footer->addWidget(Lb_RecvGold);
    footer->addWidget(Lb_RecvPoints);
    footer->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(find);
    layout->addWidget(pcGift, 1);
    layout->addLayout(footer);
    resize(640, 400);

    connect(Bu_Find, &QPushButton::clicked, this, [this] { FindClick(); });
    connect(Ed_Find, &QLineEdit::returnPressed, this, [this] { FindClick(); });
}

void TfrmGiftViewer::Open(std::vector<TSeReGiftInfo> log) {
    log_ = std::move(log);
    for (QTreeWidget *v : {LV_Recv, LV_Send}) {
        const uint8_t direction = uint8_t(v->property("tag").toInt());
        // A direction with no rows (nullopt) is filled as an empty table.
        Fill(v, direction,
             ViewerRows(log_, gifts_, direction, TViewerFind::All, {}).value_or(std::vector<TViewerRow>{}));
    }
    const TViewerTotals t = ViewerTotals(log_, gifts_);
    Lb_SendGold->setText("总赠送金币：" + QString::number(t.SentGold));
    Lb_RecvGold->setText("总接收金币：" + Q(AmountText(t.ReceivedGold)));
    Lb_RecvPoints->setText("总接收积分：" + Q(AmountText(t.ReceivedPoints)));
    show();
    raise();
    activateWindow();
}

void TfrmGiftViewer::Fill(QTreeWidget *view, uint8_t direction, const std::vector<TViewerRow> &rows) {
    view->clear();
    for (const TViewerRow &r : rows) {
        QStringList cells{Q(r.Id), Q(r.Name), Q(r.Gift), Q(r.Count)};
        // Only the received view has the points column, matching its seven headings against the
        // sent view's six.
        if (direction == 2) cells << Q(r.Points);
        cells << Q(r.Gold) << Q(r.Time);
        view->addTopLevelItem(new QTreeWidgetItem(cells));
    }
}

void TfrmGiftViewer::FindClick() {
    auto *view = static_cast<QTreeWidget *>(pcGift->currentWidget());
    const uint8_t direction = uint8_t(view->property("tag").toInt());
    static const TViewerFind kFind[] = {TViewerFind::UserId, TViewerFind::Name, TViewerFind::GiftName};
    // The index is clamped to 0–2, so a missing selection (-1) searches by user id and kFind is
    // never read out of range.
    const int kind = std::clamp(Cb_FindType->currentIndex(), 0, 2);
    const auto rows =
        ViewerRows(log_, gifts_, direction, kFind[kind], Ed_Find->text().trimmed().toStdString());
    // No result (nullopt) leaves the table as it was and shows the wrong-user-ID message.
    if (!rows) {
        if (Message) Message("提示信息", "用户ID错误，请重新输入");
        return;
    }
    Fill(view, direction, *rows);
}

}  // namespace zv
