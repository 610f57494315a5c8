// The room's paid effects and broadcast editors: the magic emotion and seal pickers, the seal clearing
// confirmation, and the speaker and bulletin editors. They decide nothing about sending; the room
// window's callbacks do.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <cstdint>
#include <functional>
#include <string>

#include "client/foundation/Catalogues.h"
#include "client/foundation/HashList.h"
#include "client/room/ChatHtml.h"

namespace zv {

class TChatEdit;
class TEmotionForm;
class TRoomUserSettings;

class TfrmMagicEmotion : public QDialog {
public:
    TfrmMagicEmotion(const THashList<TMagicEmotion> &emotions, std::string dir, QWidget *parent = nullptr);
    void Open(uint32_t receiver);
    std::function<void(uint32_t emotion_id)> OnPreview;
    std::function<void(uint32_t receiver, uint32_t emotion_id)> OnChoose;  // the dialog closes in any case

    QTabWidget *pgcEmotion;
    QListWidget *lvMagicOne, *lvMagicTwo;
    QLineEdit *edtName, *edtPrice;
    QPushButton *btn1, *btn2;

private:
    int32_t Selected() const;  // of the active page; 0 when none
    void Choose();

    uint32_t receiver_ = 0;
};

class TfmSeal : public QDialog {
public:
    TfmSeal(const THashList<TSealItem> &seals, std::string dir, QWidget *parent = nullptr);
    void Open(uint32_t receiver);
    std::function<void(uint32_t receiver, int32_t seal_id)> OnChoose;

    QTabWidget *pgcSeal;
    QListWidget *lvSealOne, *lvSealTwo, *lvSealThree, *lvSealFour, *lvSealFive, *lvSealSix;
    QLineEdit *edtName, *edtPrice, *edtShowTime;
    QPushButton *btnOK;

private:
    bool Choose(QListWidgetItem *item);

    uint32_t receiver_ = 0;
};

class TfmCancelSealTip : public QDialog {
public:
    explicit TfmCancelSealTip(QWidget *parent = nullptr);
    QLabel *lblTip;
    QPushButton *btnOK, *btnCancel;
};

// What the two broadcast editors share: the editor with its font panel, emoticon button and menu.
// Every font change applies to the whole text and goes to the member's settings at once.
class TMessageEditorDialog : public QDialog {
public:
    // the VIP emoticons need bit 21 of the member's rights key
    void SetRightsKey(uint32_t rights_key);
    // a VIP emoticon was clicked without the right (the room prints the refusal)
    std::function<void(int64_t emotion_id)> OnEmotionRefused;
    TChatFont Font() const;

    TChatEdit *WebEdit;
    QWidget *pnlFont;
    QComboBox *cbFontName, *cbFontSize;
    QToolButton *btnFontColor, *btnBold, *btnItalic, *btnUnderline, *bttnEmotion;
    QMenu *pmMenu;

protected:
    TMessageEditorDialog(std::string dir, QWidget *parent);
    void UseSettings(TRoomUserSettings *settings);
    // the editor's text as it travels without the paragraph around it; empty when there is nothing
    std::string TakeText() const;
    void Clear();
    void ApplyFont();

private:
    void SaveFont();
    void OpenEmotions();

    std::string dir_;
    TRoomUserSettings *settings_ = nullptr;
    TEmotionForm *emotions_ = nullptr;
    uint32_t rights_key_ = 0;
    uint32_t colour_ = 0;
};

class TfrmSpeakerMsgEditor : public TMessageEditorDialog {
public:
    TfrmSpeakerMsgEditor(std::string dir, QWidget *parent = nullptr);
    // price_text: the lbl1 text; settings: the member's own settings, may be null
    void Open(const QString &price_text, TRoomUserSettings *settings);
    std::function<void(const std::string &text, const TChatFont &font)> OnSend;  // the editor empties after
    std::function<void()> OnClosed;

    QLabel *lbl1;
    QPushButton *bttnSendMsg;

private:
    void Send();
};

class TfrmGongGao : public TMessageEditorDialog {
public:
    TfrmGongGao(std::string dir, QWidget *parent = nullptr);
    void Open(bool system_box_visible, TRoomUserSettings *settings);
    std::function<void(const std::string &text, const TChatFont &font, bool system)> OnSend;
    std::function<void()> OnClosed;

    QLabel *lblTitle;
    QCheckBox *cbIscmtSystem;
    QPushButton *btnOK;

private:
    void Send();
};

}  // namespace zv
