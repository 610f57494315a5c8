// The main hall window: the user's panel, the district and hall pages with their link rules,
// favourites, direct entry, the web-page buttons and room entry through the hall and room servers.
// It owns the resource hub, the transport center, the hall server client and the room windows.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/foundation/PublicRes.h"
#include "client/hall/HallEntry.h"
#include "client/hall/HallLinks.h"
#include "client/media/MDTClient.h"
#include "client/messaging/HallClient.h"
#include "client/room/ui/FormBigRoom.h"
#include "platform/MessageQueue.h"

class QWebEngineView;

namespace zv {

class TWebPane;

struct TMainFormPaths {
    TClientPaths Client;
    std::string Favourites;  // Setting/Collection.58
};

class TAVRoom_MainForm : public QMainWindow {
public:
    // Tests pass a sender and timers of their own; the program uses the transport center and the queue.
    TAVRoom_MainForm(MessageQueue &queue, TMainFormPaths paths, ITransSender *sender_for_tests = nullptr,
                     TimerService *timers_for_tests = nullptr);
    ~TAVRoom_MainForm() override;

    ZvWindow *Handle() { return window_->handle(); }
    TClient &Client() { return *client_; }
    TPublicRes &Res() { return *res_; }
    THallEntry &Entry() { return *entry_; }
    int LineIndex = 0;
    uint32_t CurrentArea = 0;
    uint32_t CurrentRoom = 0;
    bool EnterFlag = false;
    bool LastEnterFlag = false;  // the hidden-entry flag the last room was opened with
    static inline bool UseWebEngine = true;

    // hooks the tests replace: message boxes, the two questions of an entry, the game starter
    std::function<void(const QString &caption, const QString &text)> ShowBox;
    // The system message window (tests record); by default the window at the screen's corner.
    std::function<void(const QString &text)> ShowSysMessage;
    std::function<bool(const QString &question)> AskEntryCharge;
    std::function<bool(QString &password)> AskRoomPassword;
    // the game client and the credential it reads from its descriptor 3
    std::function<bool(const std::string &path, const std::string &credential)> StartGame;
    std::function<void(const std::string &url)> OpenInBrowser;
    // runs a modal window (tests show it and return at once)
    std::function<void(QDialog &)> ExecDialog;
    // the windows of the hall's buttons, for whoever watches (tests)
    std::function<void(class TfrmOption &)> OnOptionsOpened;
    class TfmSafeBox *SafeBox() const {
        return safe_box_;
    }
    class TUserInfoForm *UserInfoForm() const {
        return user_info_;
    }
    void ShowUserInfo(uint32_t user);
    // The close query: true when the window may close (the exit dialog decides).
    std::function<bool()> CloseQuery;
    // every room opened and every relay list, for whoever watches (tests)
    std::function<void(const TRoomLoginParam &)> OnRoomOpened;
    std::function<void(const std::vector<hall::RelayEntry> &)> OnRelayList;
    // the relay list of the last answer 219
    const std::vector<hall::RelayEntry> &RelayList() const { return relays_; }

    // controls
    QLabel *imgMyFace, *lblMyID, *imgUserGroup, *lblJingBi, *lblUserTick, *lblCurUserOnline, *lblLoginHint;
    QPushButton *RzBmpButton1, *btnXiaLia, *btnHallHome, *btnCharge, *btnOrder, *btnSwitch, *btnDaliLogin,
        *btnHelp, *btnDirectEnter, *btnCarRefresh, *btnCarExit, *btnHideLeft, *btnShowLeft;
    QLineEdit *edtRoomID;
    QTreeWidget *tvCollection;
    QTabWidget *pgcHallWb;
    QWidget *tsHall, *tsCarGame, *pnlLoginHint, *pnlLeft;
    QWebEngineView *wbDistricts = nullptr, *wbHall = nullptr, *wbCarGame = nullptr;

    void FirstShow();
    void RefreshUserPanel();
    void LoadFavourites();
    void EnterRoom(uint32_t room);
    void ShowHallHome();
    void ShowDistrict(uint32_t area);
    // link rules (also called by the browsers' pages); true lets the browser go on
    bool HallLink(const std::string &address);
    bool DistrictLink(const std::string &address);
    TFormBigRoom *RoomWindow(uint32_t room) const;
    size_t RoomWindowCount() const { return rooms_.size(); }
    void CloseRoomWindow(uint32_t room);
    // Room windows whose entry failed no longer count against the rooms one may open.
    void FreeFailedRoomWindows();
    // Leaves and closes every room (the exit dialog).
    void CloseAllRoomWindows();
    // The program gained or lost the focus, or it moved between its windows: the floating windows of
    // the room the user is in stay above everything, the others' no longer cover other programs.
    void FocusChanged(bool application_active, QWidget *active_window);

protected:
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    class TfrmSysMessage *sys_message_ = nullptr;  // made on the first message; lives with the process
    class TfmSafeBox *safe_box_ = nullptr;         // made on first use, lives with the window
    class TUserInfoForm *user_info_ = nullptr;     // made on first use, lives with the window
    void OpenSafeBox();
    void OpenOptions();
    intptr_t OnWindowMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);
    void CompleteEntry(uint32_t room);
    void AddTransers(const std::vector<hall::RelayEntry> &relays);
    void ShowSystemMessage(const std::string &text);
    void ShowHint(const QString &text);
    void HideHint();
    void ResetTitle();
    void ShowGamePage(const QUrl &url);
    THallUser User() const;
    void Box(const QString &text, const QString &caption = "提示");

    MessageQueue &queue_;
    TMainFormPaths paths_;
    std::unique_ptr<TPublicRes> res_;
    TTransCenter *center_ = nullptr;
    std::unique_ptr<TClient> client_;
    std::unique_ptr<THallEntry> entry_;
    std::unique_ptr<Window> window_;
    bool devices_loaded_ = false;
    std::unique_ptr<TMDTClient> relay_;  // the media relay client
    std::vector<hall::RelayEntry> relays_;
    ITransSender *sender_ = nullptr;
    TimerService *timers_ = nullptr;
    std::unique_ptr<TRoomControlCenter> room_center_;
    std::map<uint32_t, std::unique_ptr<TFormBigRoom>> rooms_;
    TWebPane *hall_page_ = nullptr, *district_page_ = nullptr, *game_page_ = nullptr;
    QUrl last_game_page_;
    bool shown_once_ = false;
    bool deactivated_ = false;
    bool entering_busy_ = false;
    std::string last_notice_;  // the last server notice (type 97)
    uint32_t client_version_ = 0;
};

}  // namespace zv
