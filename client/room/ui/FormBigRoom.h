// The room window: lays out its panels and routes the session's window messages to them. The session
// (TRoomSession) does the talking; this class only draws its state.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "client/foundation/Catalogues.h"
#include "client/foundation/HashList.h"
#include "client/room/HtmlQueue.h"
#include "client/room/RoomChat.h"
#include "client/room/RoomSession.h"
#include "client/room/RoomUserSettings.h"
#include "platform/MessageQueue.h"

namespace zv {

class TChatPanel;
class TMediaDock;
class TFoldingBar;
class TMemberPanel;
class TSoundPanel;
class TMicSlots;
class TRoomMic;
class TRoomAdmin;
class TRoomGifts;
class TGiftPanel;
class TfmBatchGift;
class TfmRewordGift;
class TfmFireworks;
class TfrmGiftViewer;
class TRoomEffects;
class TfrmMagicEmotion;
class TfmSeal;
class TfrmSpeakerMsgEditor;
class TfrmGongGao;
class TRoomSettingForm;
class TRoomGames;
class TfrmGame;
struct TGame;

// A window of its own (not a bare widget), so that assistive technology announces it as one.
class TFormBigRoom : public QMainWindow {
public:
    static constexpr int kClientWidth = 1024, kClientHeight = 738;

    // hall: the main hall window's handle; center: where the session is registered while it lives.
    TFormBigRoom(MessageQueue &queue, ITransSender &sender, TimerService &timers, TRoomControlCenter *center,
                 ZvWindow *hall);
    ~TFormBigRoom() override;

    void OpenRoom(const TRoomLoginParam &param, bool restricted = false, bool auto_receive = false,
                  bool hidden = false);
    TRoomSession &Session() { return *session_; }
    TRoomChat &Chat() { return *chat_; }
    THtmlQueue &Output() { return html_queue_; }
    ZvWindow *Handle() { return window_->handle(); }
    uint32_t RoomId() const { return room_id_; }

    // Dialogs (tests put recorders here): the failure with its link, and a closing notice.
    std::function<void(const QString &caption, const QString &text)> ShowFailure;
    std::function<void(const QString &caption, const QString &text)> ShowNotice;
    std::string UrlRecharge;  // the link of the failure dialog
    // The hall's balance labels follow the room's (coins, points as shown).
    std::function<void(const QString &coins, const QString &points)> OnBalances;
    std::string SettingDir;  // the program's Setting/ folder
    // the entered member's own settings; null before the first entry
    TRoomUserSettings *UserSettings() { return user_settings_.get(); }

    // The brand's logo file of the program directory ("Common/logo2.bmp"), empty for a brand without one.
    static std::string LogoFile(int brand);
    // The room's windows that float above others (receive windows, their zoom windows, the message
    // editors): above every window while the program has the focus, not above other programs'.
    void SetFloatingTopmost(bool topmost);
    std::vector<QWidget *> FloatingWindows() const;

    // controls
    QLabel *ImgLogo;
    QLabel *lblRoomName, *lblMoney, *lblUserTick, *imgImgSignal, *imgSignalTemp;
    QPushButton *btnCollect, *bttnAVSetting, *bttnAudioSet, *bttnRoomMng, *btnExit, *bttnMicMng, *btnDownMic;
    QMenu *ppMicOrder, *ppmRoomMng;
    TFoldingBar *tbRoomTools;  // the buttons that fold into "更多"
    QAction *acLockRoom, *acUnlockRoom, *acSetRoomInfo;
    TRoomAdmin &Admin() { return *admin_; }
    TRoomGifts &Gifts() { return *gifts_; }
    TGiftPanel *pnlGift;
    QPushButton *btnCharge, *btnConsumerD, *btnFire;
    QAction *Ac_GiftView;  // "礼物赠送列表"; the gift box button runs it too
    // What the window starts (tests record): a program of the program directory with its arguments,
    // and a sound file.
    std::function<void(const std::string &path, const std::vector<std::string> &args)> StartPlayer;
    std::function<void(const std::string &path)> PlaySound;
    // The fireworks player's description file for a style: the user's own copy, pointing at the
    // program directory's pictures. Empty when the program has none.
    static std::string FireworksDescription(int style);
    void StartFireworks(int style);
    // the gift dialogs, created on first use (null before)
    void OpenBatchGifts();
    void OpenFireworks(uint8_t type);
    void OpenRewardGift(uint32_t user_id);
    void OpenGiftViewer();
    TfmBatchGift *BatchDialog() { return batch_dialog_; }
    TfmRewordGift *RewardDialog() { return reward_dialog_; }
    TfmFireworks *FireworksDialog() { return fireworks_dialog_; }
    TfrmGiftViewer *GiftViewer() { return gift_viewer_; }
    TRoomEffects &Effects() { return *effects_; }
    QPushButton *btnMagicFace, *btnSeal, *bttnSpeaker, *btnGongGao;
    // the effect dialogs, created on first use (null before)
    void OpenMagicEmotions(uint32_t receiver);
    void OpenSeals(uint32_t receiver);
    void ClearSealOf(uint32_t member);
    void OpenSpeaker();
    void OpenBulletin();
    void PlayMovie(const std::string &path);  // a movie of the program directory in the animation window
    TfrmMagicEmotion *MagicDialog() { return magic_dialog_; }
    TfmSeal *SealDialog() { return seal_dialog_; }
    TfrmSpeakerMsgEditor *SpeakerEditor() { return speaker_editor_; }
    TfrmGongGao *BulletinEditor() { return bulletin_editor_; }
    // The clearing question (tests answer it); true to go on.
    std::function<bool(const QString &text)> ConfirmClearSeal;
    // The room settings dialog, created on first use (null before).
    TRoomSettingForm *SettingForm() { return settings_form_; }
    void OpenRoomSettings();
    // The question before a command (tests answer it); true to go on.
    std::function<bool(const QString &question)> Confirm;
    QAction *acPublicMic, *acPrivateVIPMic, *acPrivateAcceptMic, *acFreeMic, *acHallPublicMic;
    // how the user goes on a mic: with the picture on, with the sound on (the public mic)
    QAction *cbTakeVideo, *cbTakeAudio;
    // The link dialog of a refusal (tests record it).
    std::function<void(const QString &caption, const QString &text, const QString &link_text,
                       const QString &url)>
        ShowLinkDialog;
    TMicSlots &Mic() { return *mic_; }
    // the user's own mic request, with its refusal shown as a tip
    void SetMicState(uint8_t wanted);
    // dice, the points exchange and the games
    QPushButton *btnDice, *btnJifenduih;
    QLabel *lblGamePoint, *lblDeclare;
    TRoomGames &Games() { return *games_; }
    void ThrowDice();
    void OpenExchange();
    void BuyGamePoints();
    void OpenGame(const TGame &game);
    // The process's game window, bound to the room window that opened a game last; null before.
    static TfrmGame *GameWindow();
    // The input dialogs (tests answer them): the exchange dialog (rate in percent) and the purchase
    // dialog; `text` is the initial text in and the answer out, the result 1 for "确定".
    std::function<int(const QString &caption, const QString &message, int rate, QString &text)> AskExchange;
    std::function<int(const QString &caption, const QString &message, uint32_t game_points,
                      const QString &coins_per_point, QString &text)>
        AskGamePoints;
    // "声明": the disclaimer window belongs to the hall, which sets this.
    std::function<void()> OpenDeclare;
    TMediaDock *pnlVideo;
    TChatPanel *pnlChat;
    TMemberPanel *pgcUsers;
    TSoundPanel *pnlSound;

protected:
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    // both mute buttons back to off, whenever the slot windows are filled
    void ResetMutes();
    intptr_t OnWindowMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);
    void ShowMember(uint32_t user_id);
    void ShowCastle();
    static std::string CityPagePath();
    void ShakeWindow();              // a gift's shake: no line
    void ShakenBy(uint32_t sender);  // a member's shake: the shake and its line
    void ShowRoomName();
    void AdminCommand(int item, uint32_t user_id);
    void ResetChatInput();
    void LoadUserSettings(uint32_t user_id);

    std::unique_ptr<Window> window_;
    std::unique_ptr<TRoomSession> session_;
    THtmlQueue html_queue_;
    std::unique_ptr<TRoomChat> chat_;
    std::unique_ptr<TRoomUserSettings> user_settings_;
    std::unique_ptr<TMicSlots> mic_;
    std::unique_ptr<TRoomMic> room_mic_;
    std::unique_ptr<TRoomAdmin> admin_;
    THashList<TGift> own_gifts_;  // when there is no resource hub (tests)
    std::unique_ptr<TRoomGifts> gifts_;
    QTimer *batch_timer_ = nullptr;
    TfmBatchGift *batch_dialog_ = nullptr;
    TfmRewordGift *reward_dialog_ = nullptr;
    TfmFireworks *fireworks_dialog_ = nullptr;
    TfrmGiftViewer *gift_viewer_ = nullptr;
    THashList<TMagicEmotion> own_emotions_;
    THashList<TSealItem> own_seals_;
    std::unique_ptr<TRoomEffects> effects_;
    TfrmMagicEmotion *magic_dialog_ = nullptr;
    TfmSeal *seal_dialog_ = nullptr;
    TfrmSpeakerMsgEditor *speaker_editor_ = nullptr;
    TfrmGongGao *bulletin_editor_ = nullptr;
    int fireworks_style_ = 1;            // the style the dialog last wrote
    std::string fireworks_description_;  // the description file written last
    void GiftClicked(int32_t gift_id);
    void ApplyGiftFilters();
    void GiftBanner(uint32_t gift_id);
    TRoomSettingForm *settings_form_ = nullptr;
    std::unique_ptr<TRoomGames> games_;
    void CheckMicRadio(uint8_t state);
    void MicMenu(int tag);
    uint32_t settings_user_ = 0;
    TimerService &timers_;
    TRoomControlCenter *center_;
    ZvWindow *hall_;
    uint32_t room_id_ = 0;
    int signal_left_ = 0;
    bool shown_ = false;
    bool topmost_ = true;
};

}  // namespace zv
