// The room window's gift panel: the catalogue's gifts on six tabs and the games on a seventh, the
// receiver and the quantity. A
// click on a gift gives it at once; the room window decides what the click leads to.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QTabWidget>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "client/foundation/Catalogues.h"
#include "client/foundation/HashList.h"

namespace zv {

class TGiftPanel : public QWidget {
public:
    static constexpr int kIcon = 30, kCellWidth = 47, kCellHeight = 55;
    static inline const char *const kQuantities[] = {"1",     "11",    "99",    "165",   "520",   "999",
                                                     "1314",  "3344",  "5920",  "8023",  "9999",  "17184",
                                                     "25775", "29417", "52013", "52014", "99999", "999999"};

    // dir: the program directory with a trailing slash (GiftImage/)
    TGiftPanel(QWidget *parent, std::string dir);

    // Fills the tabs from the catalogue (gifts of groups 1..6 that have a picture).
    void Build(const THashList<TGift> &gifts);
    // The member the next gift goes to; oneself is never added.
    void SelectReceiver(uint32_t user_id, const QString &nickname, uint32_t me);
    // the member among the receivers when missing; the choice stays as it is
    void AddReceiver(uint32_t user_id, const QString &nickname, uint32_t me);
    void RemoveReceiver(uint32_t user_id);
    uint32_t Receiver() const;
    std::string QuantityText() const;
    void ResetQuantity();
    // A room being opened: no receiver, the first quantity.
    void ResetReceivers();
    // The gift item of a tab's list (tests click it).
    QListWidgetItem *ItemOf(int32_t gift_id) const;

    std::function<void(int32_t gift_id)> OnGiftClicked;

    // The "游戏" tab: the games that have a picture, shown only when the catalogue has entries.
    static constexpr int kGameCellWidth = 40, kGameCellHeight = 55;
    void BuildGames(const THashList<TGame> &games);
    QListWidgetItem *GameItemOf(int32_t game_id) const;
    std::function<void(const TGame &game)> OnGameDoubleClicked;
    QListWidget *lvGame;

    QTabWidget *pgcGift;
    std::array<QListWidget *, 6> Lists{};  // lvGiftOne .. lvGiftSix
    QComboBox *cbGiveTarget, *cbGiveNum;

private:
    std::string dir_;
    THashList<TGame> games_;  // the items' copies
};

}  // namespace zv
