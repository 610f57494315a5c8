// The gift dialogs of the room window: one gift to many members, a luxury gift with a message, the
// fireworks purchase and the gift log viewer. They decide nothing about sending; the room window's
// callbacks do.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/foundation/Catalogues.h"
#include "client/foundation/HashList.h"
#include "client/room/RoomGifts.h"
#include "client/room/RoomSession.h"

namespace zv {

class TMemberIcons;

class TfmBatchGift : public QDialog {
public:
    // The catalogue is kept by reference, so it must outlive the dialog; dir is taken by value and
    // stored in dir_.
    TfmBatchGift(const THashList<TGift> &gifts, std::string dir, QWidget *parent = nullptr);
    // Declared here and defined out of line because icons_ is a unique_ptr to TMemberIcons, which
    // is only forward-declared in this header.
    ~TfmBatchGift() override;
    // members: the room's member table; me: the user's id; gold: the balance last received
    void Open(const std::vector<TMemberEntry> &members, uint32_t me, int64_t gold);
    std::function<void(std::vector<TBatchGiftItem> items)> OnSend;             // the queue, in list order
    std::function<void(const QString &caption, const QString &text)> Message;  // default ShowInfoBox

    // at() throws std::out_of_range for a row outside rows_, and a negative row also throws
    // because it converts to a huge size_t.
    const TMemberEntry &MemberAt(int row) const { return rows_.at(size_t(row)); }
    bool Checked(int row) const;
    void SetChecked(int row, bool on);

    QListWidget *lvUsers;
    QComboBox *cbGroup, *cbGift, *cbCount;
    QLabel *lblGiftName, *lblGiftPrice, *lblCount, *lblMoney, *Image1;
    QCheckBox *cbSelectAll, *cbZhuChi, *cbManager, *CheckBoxVIP;
    QPushButton *btnSendGift, *btnCancle;

private:
    void FillGifts();
    void ShowGift();
    void Recount();
    void Select(QCheckBox *box, const std::function<bool(const TMemberEntry &)> &match);
    int32_t Quantity() const;
    void SendClick();

    // A reference to the catalogue passed to the constructor; the dialog copies no gifts.
    const THashList<TGift> &gifts_;
    const std::string dir_;
    std::unique_ptr<TMemberIcons> icons_;
    // Images held by the dialog, which the friend row delegate can read directly.
    QImage checked_, unchecked_;
    std::vector<TMemberEntry> rows_;
    // The balance passed to the last Open call.
    int64_t gold_ = 0;
    // Gives the row delegate access to the private members.
    friend class TBatchRowDelegate;
};

class TfmRewordGift : public QDialog {
public:
    TfmRewordGift(const THashList<TGift> &gifts, std::string dir, QWidget *parent = nullptr);
    void Open(uint32_t receiver, const std::string &nickname);
    std::function<bool(uint32_t receiver, int32_t gift, int32_t quantity, const std::string &message,
                       uint8_t group)>
        Give;
    std::function<void(const std::string &html)> Tip;

    // Returns 0 until a gift is chosen.
    int32_t SelectedGift() const { return gift_; }

    QListWidget *lvGift;
    QLabel *lblUserName;
    QComboBox *cbCount;
    QLineEdit *edtReword;
    QPushButton *btnSend, *btnCancel;

private:
    void SendClick();

    // Starts at 0, which SelectedGift reports before any choice.
    int32_t gift_ = 0;
    uint32_t receiver_ = 0;
    std::string receiver_name_;
};

class TfmFireworks : public QDialog {
public:
    // The prices are copied into the const prices_, so later changes to the caller's copy do not
    // reach the dialog.
    TfmFireworks(TFireworksPrices prices, std::string dir, QWidget *parent = nullptr);
    void Open(uint8_t type);  // 0 small (rbCurRoom), 1 big (rbQuanQu)
    uint8_t FireType() const { return type_; }
    int FireIndex() const { return index_; }
    std::function<void(int style)> OnPreview;
    std::function<void(uint8_t type, int style, const std::string &message)> OnSend;  // message trimmed

    static constexpr int kMessageChars = 100;

    QRadioButton *rbCurRoom, *rbQuanQu;
    QRadioButton *rb1, *rb2, *rb3, *rb4, *rb5, *rb6;
    QLabel *lblMoney;
    QPlainTextEdit *mmoReword;
    QPushButton *btnPreview, *btnSend;

private:
    void SetType(uint8_t type);

    const TFireworksPrices prices_;
    uint8_t type_ = 0;
    // Starts at 1, so FireIndex reports 1 until another choice changes it.
    int index_ = 1;
};

class TfrmGiftViewer : public QDialog {
public:
    TfrmGiftViewer(const THashList<TGift> &gifts, QWidget *parent = nullptr);
    // The log is taken by value and kept in log_ for the later Find searches.
    void Open(std::vector<TSeReGiftInfo> log);
    std::function<void(const QString &caption, const QString &text)> Message;

    QTabWidget *pcGift;
    QTreeWidget *LV_Recv, *LV_Send;
    QComboBox *Cb_FindType;
    QLineEdit *Ed_Find;
    QPushButton *Bu_Find;
    QLabel *Lb_SendGold, *Lb_RecvGold, *Lb_RecvPoints;

private:
    void Fill(QTreeWidget *view, uint8_t direction, const std::vector<TViewerRow> &rows);
    void FindClick();

    // As in TfmBatchGift, the catalogue must outlive the viewer.
    const THashList<TGift> &gifts_;
    std::vector<TSeReGiftInfo> log_;
};

}  // namespace zv
