#include "client/room/ui/GiftPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "client/room/RoomGifts.h"
#include "platform/Files.h"

namespace zv {
namespace {

constexpr const char *kListNames[] = {"lvGiftOne",  "lvGiftTwo",  "lvGiftThr",
                                      "lvGiftFour", "lvGiftFive", "lvGiftSix"};
constexpr const char *kTabCaptions[] = {"浪漫", "友情", "趣味", "货币", "豪华", "幸运"};
constexpr int kGiftRole = Qt::UserRole + 1;

}  // namespace

TGiftPanel::TGiftPanel(QWidget *parent, std::string dir) : QWidget(parent), dir_(std::move(dir)) {
    setObjectName("pnlGift");
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(2);
    pgcGift = new QTabWidget(this);
    pgcGift->setObjectName("pgcGift");
    for (int i = 0; i < 6; ++i) {
        auto *list = new QListWidget(pgcGift);
        list->setObjectName(kListNames[i]);
        list->setViewMode(QListView::IconMode);
        list->setIconSize(QSize(kIcon, kIcon));
        list->setGridSize(QSize(kCellWidth, kCellHeight));
        list->setMovement(QListView::Static);
        list->setResizeMode(QListView::Adjust);
        list->setWrapping(true);
        list->setMouseTracking(true);
        list->setAccessibleName(QString("礼物：") + kTabCaptions[i]);
        connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
            if (OnGiftClicked && item) OnGiftClicked(item->data(kGiftRole).toInt());
        });
        // the keyboard's way to give: Enter on the current gift
        connect(list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
            if (OnGiftClicked && item) OnGiftClicked(item->data(kGiftRole).toInt());
        });
        Lists[size_t(i)] = list;
        pgcGift->addTab(list, kTabCaptions[i]);
    }
    root->addWidget(pgcGift, 1);
    auto *row = new QHBoxLayout;
    auto *to = new QLabel("赠送给", this);
    cbGiveTarget = new QComboBox(this);
    cbGiveTarget->setObjectName("cbGiveTarget");
    cbGiveTarget->setAccessibleName("赠送给");
    to->setBuddy(cbGiveTarget);
    auto *count = new QLabel("数量", this);
    cbGiveNum = new QComboBox(this);
    cbGiveNum->setObjectName("cbGiveNum");
    cbGiveNum->setEditable(true);
    cbGiveNum->setAccessibleName("数量");
    for (const char *q : kQuantities) cbGiveNum->addItem(q);
    count->setBuddy(cbGiveNum);
    row->addWidget(to);
    row->addWidget(cbGiveTarget, 1);
    row->addWidget(count);
    row->addWidget(cbGiveNum);
    root->addLayout(row);
}

void TGiftPanel::Build(const THashList<TGift> &gifts) {
    for (QListWidget *l : Lists) l->clear();
    const std::string fallback = dir_ + "GiftImage/101.bmp";
    for (const auto &entry : gifts) {
        const TGift *g = entry.value.get();
        if (!g || g->GroupID < 1 || g->GroupID > 6) continue;
        std::string picture = dir_ + "GiftImage/" + std::to_string(g->GiftID) + ".bmp";
        if (!FileExists(picture)) picture = fallback;
        if (!FileExists(picture)) continue;  // no picture at all: it cannot be picked
        auto *item = new QListWidgetItem(QIcon(QString::fromStdString(picture)),
                                         QString::fromStdString(GiftCaption(g->GiftName)));
        item->setData(kGiftRole, g->GiftID);
        const QString hint = QString::fromStdString(GiftHint(*g)).replace('\r', '\n');
        item->setToolTip(hint);
        item->setData(Qt::AccessibleTextRole, QString::fromStdString(g->GiftName));
        Lists[size_t(g->GroupID - 1)]->addItem(item);
    }
}

void TGiftPanel::SelectReceiver(uint32_t user_id, const QString &nickname, uint32_t me) {
    if (user_id == 0 || user_id == me) return;
    int index = cbGiveTarget->findData(user_id);
    if (index < 0) {
        cbGiveTarget->addItem(nickname.isEmpty() ? QString::number(user_id) : nickname, user_id);
        index = cbGiveTarget->count() - 1;
    }
    cbGiveTarget->setCurrentIndex(index);
}

void TGiftPanel::RemoveReceiver(uint32_t user_id) {
    const int index = cbGiveTarget->findData(user_id);
    if (index >= 0) cbGiveTarget->removeItem(index);
}

uint32_t TGiftPanel::Receiver() const {
    return cbGiveTarget->currentIndex() >= 0 ? cbGiveTarget->currentData().toUInt() : 0;
}

std::string TGiftPanel::QuantityText() const { return cbGiveNum->currentText().trimmed().toStdString(); }

void TGiftPanel::ResetQuantity() {
    cbGiveNum->setCurrentIndex(0);
    cbGiveNum->setEditText(kQuantities[0]);
}

QListWidgetItem *TGiftPanel::ItemOf(int32_t gift_id) const {
    for (QListWidget *l : Lists)
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->data(kGiftRole).toInt() == gift_id) return l->item(i);
    return nullptr;
}

}  // namespace zv
