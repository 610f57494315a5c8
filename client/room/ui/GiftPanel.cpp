/*
 * Lays out the room's gift panel as a tab widget of six gift lists and a game list, with a
 * receiver combo and an editable quantity combo below them. Build and BuildGames fill the lists
 * from the catalogues, and each item carries its gift or game id under kGiftRole. A click or Enter
 * on a gift passes that id to OnGiftClicked. Activating a game looks its copy up in games_ for
 * OnGameDoubleClicked. The receiver combo stores user ids as item data, so Receiver,
 * SelectReceiver, AddReceiver and RemoveReceiver all work through findData and currentData.
 */
#include "client/room/ui/GiftPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QTabBar>
#include <QVBoxLayout>

#include "client/room/RoomGames.h"
#include "client/room/RoomGifts.h"
#include "platform/Files.h"

namespace zv {
namespace {

// Index i ties list i to tab caption i and to catalogue GroupID i + 1; for example GroupID 5 lands
// in lvGiftFive under "豪华".
constexpr const char *kListNames[] = {"lvGiftOne",  "lvGiftTwo",  "lvGiftThr",
                                      "lvGiftFour", "lvGiftFive", "lvGiftSix"};
constexpr const char *kTabCaptions[] = {"浪漫", "友情", "趣味", "货币", "豪华", "幸运"};
// Item data role holding the gift id on gift items and the game id on game items; the click
// handlers read it back from here.
constexpr int kGiftRole = Qt::UserRole + 1;

// Tabs only as wide as their captions and a small margin, whatever the platform style would give
// (a skin's own tab padding still wins).
class TNarrowTabs : public QProxyStyle {
public:
    // Only the tab's horizontal padding is replaced, with 12 pixels; every other metric comes from
    // the base style.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override {
        if (metric == PM_TabBarTabHSpace) return 12;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

TGiftPanel::TGiftPanel(QWidget *parent, std::string dir) : QWidget(parent), dir_(std::move(dir)) {
    setObjectName("pnlGift");
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(2);
    pgcGift = new QTabWidget(this);
    pgcGift->setObjectName("pgcGift");
    // all tabs side by side at the room's width (the skins give these tabs a narrow padding): no
    // scroll arrows, so the panel never gets narrower than its tabs
    pgcGift->setUsesScrollButtons(false);
    pgcGift->setElideMode(Qt::ElideNone);
    // QWidget::setStyle does not take ownership of the style, so parenting it to pgcGift deletes
    // it together with the tab widget.
    auto *narrow = new TNarrowTabs;
    narrow->setParent(pgcGift);
    pgcGift->tabBar()->setStyle(narrow);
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
        // A mouse click and activation (Enter, or a double click on some platforms) both give the
        // gift, so a single item can report both signals.
        connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
            if (OnGiftClicked && item) OnGiftClicked(item->data(kGiftRole).toInt());
        });
        // the keyboard's way to give: Enter on the current gift
        connect(list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
            if (OnGiftClicked && item) OnGiftClicked(item->data(kGiftRole).toInt());
        });
        // Lists is indexed in the same order as the tabs, which Build relies on when it uses
        // GroupID - 1.
        Lists[size_t(i)] = list;
        pgcGift->addTab(list, kTabCaptions[i]);
    }
    lvGame = new QListWidget(pgcGift);
    lvGame->setObjectName("lvGame");
    lvGame->setViewMode(QListView::IconMode);
    lvGame->setIconSize(QSize(kIcon, kIcon));
    lvGame->setGridSize(QSize(kGameCellWidth, kGameCellHeight));
    lvGame->setMovement(QListView::Static);
    lvGame->setResizeMode(QListView::Adjust);
    lvGame->setWrapping(true);
    lvGame->setMouseTracking(true);
    lvGame->setAccessibleName("游戏");
    // a double click, or Enter on the current game
    connect(lvGame, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        if (!item || !OnGameDoubleClicked) return;
        const QVariant id = item->data(kGiftRole);
        if (!id.isValid()) return;  // an item without a picture does nothing
        // Only items that got a picture in BuildGames have an id and a copy in games_, so a lookup
        // that fails simply does nothing.
        if (const TGame *g = games_.Find(uint32_t(id.toInt()))) OnGameDoubleClicked(*g);
    });
    pgcGift->addTab(lvGame, "游戏");
    // Tab 6 is lvGame, added after the six gift tabs; it stays hidden until BuildGames finds at
    // least one catalogue entry.
    pgcGift->setTabVisible(6, false);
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
    // a typed "2" must stay 2, not be completed to a listed 25775
    cbGiveNum->setCompleter(nullptr);
    cbGiveNum->setAccessibleName("数量");
    cbGiveNum->lineEdit()->setAccessibleName("数量");  // the typing field is reached on its own
    // The first listed quantity, "1", becomes the current item and is the value ResetQuantity
    // returns to.
    for (const char *q : kQuantities) cbGiveNum->addItem(q);
    count->setBuddy(cbGiveNum);
    row->addWidget(to);
    row->addWidget(cbGiveTarget, 1);
    row->addWidget(count);
    row->addWidget(cbGiveNum);
    root->addLayout(row);
}

void TGiftPanel::Build(const THashList<TGift> &gifts) {
    // Build may be called again with a new catalogue; clearing first keeps the old items from
    // piling up.
    for (QListWidget *l : Lists) l->clear();
    // The picture used when a gift has no picture of its own; when this fallback is also missing,
    // the gift is left out.
    const std::string fallback = dir_ + "GiftImage/101.bmp";
    for (const auto &entry : gifts) {
        const TGift *g = entry.value.get();
        // Gifts outside groups 1..6 have no tab and are skipped, which keeps GroupID - 1 inside
        // Lists.
        if (!g || g->GroupID < 1 || g->GroupID > 6) continue;
        std::string picture = dir_ + "GiftImage/" + std::to_string(g->GiftID) + ".bmp";
        if (!FileExists(picture)) picture = fallback;
        if (!FileExists(picture)) continue;  // no picture at all: it cannot be picked
        auto *item = new QListWidgetItem(QIcon(QString::fromStdString(picture)),
                                         QString::fromStdString(GiftCaption(g->GiftName)));
        item->setData(kGiftRole, g->GiftID);
        // Carriage returns in the hint become line feeds so the tooltip breaks lines.
        const QString hint = QString::fromStdString(GiftHint(*g)).replace('\r', '\n');
        item->setToolTip(hint);
        item->setData(Qt::AccessibleTextRole, QString::fromStdString(g->GiftName));
        Lists[size_t(g->GroupID - 1)]->addItem(item);
    }
}

void TGiftPanel::BuildGames(const THashList<TGame> &games) {
    lvGame->clear();
    // The previous copies are dropped so that a game missing from the new catalogue can no longer
    // be activated.
    games_.Clear();
    const std::string fallback = dir_ + "GameItem/101.bmp";
    for (const auto &entry : games) {
        const TGame *g = entry.value.get();
        if (!g) continue;
        auto *item = new QListWidgetItem(QString::fromStdString(GameCaption(g->GameName)));
        std::string picture = dir_ + "GameItem/" + std::to_string(g->GameID) + ".bmp";
        if (!FileExists(picture)) picture = fallback;
        // A game without any picture is still listed by name, but it gets no id, no tooltip and no
        // copy, so activating it does nothing and GameItemOf does not find it.
        if (FileExists(picture)) {
            item->setIcon(QIcon(QString::fromStdString(picture)));
            item->setData(kGiftRole, g->GameID);
            item->setToolTip(QString::fromStdString(GameHint(*g)));
            games_.Add(uint32_t(g->GameID), std::make_unique<TGame>(*g));
        }
        item->setData(Qt::AccessibleTextRole, QString::fromStdString(g->GameName));
        lvGame->addItem(item);
    }
    // Visibility follows the catalogue's count and not the number of games with pictures, so the
    // tab can show while containing only inert items.
    pgcGift->setTabVisible(6, games.Count() > 0);
}

QListWidgetItem *TGiftPanel::GameItemOf(int32_t game_id) const {
    for (int i = 0; i < lvGame->count(); ++i)
        if (lvGame->item(i)->data(kGiftRole) == QVariant(game_id)) return lvGame->item(i);
    return nullptr;
}

void TGiftPanel::SelectReceiver(uint32_t user_id, const QString &nickname, uint32_t me) {
    // An id of 0, or the user's own id, is ignored, so the user can never pick themselves as
    // receiver.
    if (user_id == 0 || user_id == me) return;
    int index = cbGiveTarget->findData(user_id);
    if (index < 0) {
        // With an empty nickname the id itself is shown; for example, user 1234 appears as "1234".
        // The id is stored as item data for Receiver.
        cbGiveTarget->addItem(nickname.isEmpty() ? QString::number(user_id) : nickname, user_id);
        index = cbGiveTarget->count() - 1;
    }
    cbGiveTarget->setCurrentIndex(index);
}

void TGiftPanel::AddReceiver(uint32_t user_id, const QString &nickname, uint32_t me) {
    // Unlike SelectReceiver, this never changes the current choice, and it skips ids that are
    // already listed so no duplicates appear.
    if (user_id == 0 || user_id == me || cbGiveTarget->findData(user_id) >= 0) return;
    cbGiveTarget->addItem(nickname.isEmpty() ? QString::number(user_id) : nickname, user_id);
}

void TGiftPanel::RemoveReceiver(uint32_t user_id) {
    const int index = cbGiveTarget->findData(user_id);
    if (index >= 0) cbGiveTarget->removeItem(index);
}

uint32_t TGiftPanel::Receiver() const {
    // An empty combo has current index -1, and 0 is then returned as "no receiver".
    return cbGiveTarget->currentIndex() >= 0 ? cbGiveTarget->currentData().toUInt() : 0;
}

std::string TGiftPanel::QuantityText() const { return cbGiveNum->currentText().trimmed().toStdString(); }

void TGiftPanel::ResetReceivers() {
    cbGiveTarget->clear();
    ResetQuantity();
}

void TGiftPanel::ResetQuantity() {
    // On an editable combo, setCurrentIndex(0) leaves typed text in place when index 0 is already
    // current, so the text is also set explicitly.
    cbGiveNum->setCurrentIndex(0);
    cbGiveNum->setEditText(kQuantities[0]);
}

QListWidgetItem *TGiftPanel::ItemOf(int32_t gift_id) const {
    // Lists are searched in tab order and the first match is returned; a gift is only ever placed
    // in one list by Build.
    for (QListWidget *l : Lists)
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->data(kGiftRole).toInt() == gift_id) return l->item(i);
    return nullptr;
}

}  // namespace zv
