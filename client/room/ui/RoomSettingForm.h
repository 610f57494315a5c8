// The room settings dialog of room owners and managers: the room record's pages, the welcome texts and
// the manager and deputy-owner lists. It edits a copy of the room record and hands every change to the
// room window's operations; the room server decides, and its notices bring the result back.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "client/room/RoomAdmin.h"

namespace zv {

struct TRoomSettingOps {
    std::function<room::RoomRecord()> Record;
    std::function<bool()> Advanced;  // the user may see the advanced pages
    std::function<bool(uint8_t list)> RequestList;
    std::function<bool(uint8_t list, uint32_t user_id)> AddToList, RemoveFromList;
    std::function<std::vector<std::string>(uint8_t list)> List;
    std::function<bool(const std::string &text)> SendWelcome;
    std::function<bool(const room::RoomRecord &record)> SendSettings;
    std::function<void(bool announcement)> OpenUpload;  // the room picture, or the announcement picture
};

class TRoomSettingForm : public QDialog {
public:
    explicit TRoomSettingForm(QWidget *parent = nullptr);

    // Fills the pages from the room record and the welcome texts, and shows the dialog (modal).
    void Open(TRoomSettingOps ops, const std::vector<std::string> &welcome);
    // The room window's answers: an id added to or removed from a list (0 removed: emptied), a list
    // received from the room.
    void ListChanged(uint8_t list, uint32_t user_id, bool added);
    void ListReceived(uint8_t list);
    // The fields as the controls hold them.
    TRoomSettingsFields Fields() const;
    bool ListRead(uint8_t list) const { return read_[list == 1 ? 0 : 1]; }

    // Dialogs (tests replace them): a message box, and the number prompt (false: cancelled).
    std::function<void(const QString &caption, const QString &text)> Message;
    std::function<bool(const QString &caption, const QString &prompt, QString &text)> Ask;

    QTabWidget *pcRoomInfo;
    QWidget *tsBaseSet, *tsSetSalutatory, *tsNameSet, *tsAVSet, *tsAdvance;
    QLineEdit *edtRoomName, *edtRoomMemo, *edtRoomPassword, *edtBlackUsers, *edtOwner;
    QCheckBox *cbDisableLogin, *cbNoFlower, *cbNoReqMic, *cbNoPublicChat, *cbFilter, *cbNoSpeaker,
        *cbNoPrivateChat, *cbNoDice, *cbGiftSpeaker, *cbVipRoom;
    QSpinBox *neAutoMic, *neReqMic, *neFlower, *neDrop, *neWordChat;
    QPushButton *btnUploadPic, *btnOK, *btnCancel, *btnSaveSysMsg, *btnSalutatoryCancel, *btnUploadNotice;
    QPlainTextEdit *edtSalutatory1, *edtSalutatory2, *edtSalutatory3, *edtSysPrivate;
    QListWidget *lbMngList, *lstFRoomOwner;
    // per list (managers, deputy owners): refresh, add, delete, empty
    std::array<std::array<QPushButton *, 4>, 2> ListButtons{};
    QComboBox *cbVideoType, *cbVideoRate, *cbFrameRate, *cbChannelCount;
    QSpinBox *edtBufferTick, *edtMaxUser, *edtRoomOwnerTicksPercent, *edtMinLeave, *edtMinMoney,
        *edtTicksPerPoint;
    QPushButton *btnAdvanceOK, *btnAdvanceCancel;

private:
    void Fill(const room::RoomRecord &r);
    void Save();
    void SaveWelcome();
    void UpdateAdvanced();
    QListWidget *ListBox(uint8_t list) const { return list == 1 ? lbMngList : lstFRoomOwner; }
    void Refresh(uint8_t list);
    void Add(uint8_t list);
    void Delete(uint8_t list);

    TRoomSettingOps ops_;
    std::array<bool, 2> read_{};
};

}  // namespace zv
