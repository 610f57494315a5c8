// The centre of the room window: the chat panes (public, private, speaker, banner) fed by the output
// queue at a steady pace, and the chat input below them — the editor, the font panel, the target
// boxes and the tool bar with its menus. The chat's rules live in TRoomChat; this panel draws and asks.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "client/room/HtmlQueue.h"
#include "client/room/RoomUserSettings.h"
#include "platform/ZvWindow.h"

class QWebEngineView;

namespace zv {

class TWebPane;
class TRoomChat;
class TRoomSession;
class TRoomUserSettings;
struct TChatFont;

// The editor: Enter sends, Ctrl+Enter starts a new line; emoticons are pictures of the Emotion folder.
class TChatEdit : public QTextEdit {
public:
    explicit TChatEdit(QWidget *parent);
    std::function<void()> OnEnter;
    // the text as it travels: pictures as "[name.gif]", lines joined by CR LF
    std::string ChatText() const;
    void InsertEmotion(const QString &path);

protected:
    void keyPressEvent(QKeyEvent *e) override;
};

// The font controls of a chat editor (the chat input's and the message editors'): what the member
// saved goes into them, they give the font, the font goes onto the editor and back into the settings.
// The sizes the font size box offers.
inline constexpr int kChatFontSizes[] = {8, 10, 12, 14, 18, 24, 36};

struct TFontControls {
    QComboBox *Name;
    QComboBox *Size;
    QAbstractButton *Bold, *Italic, *Underline;
};
// Sets the controls (their signals blocked) and gives the saved colour.
uint32_t LoadFontControls(const TFontControls &c, const TFontSetting &saved);
TChatFont FontOfControls(const TFontControls &c, uint32_t colour);
void ApplyEditorFont(QTextEdit *edit, const TChatFont &f);
TFontSetting FontSettingOf(const TChatFont &f, int size_index);
// The editor's own right-click menu (select all, copy, paste, cut, clear), owned by owner.
QMenu *AddEditorMenu(QWidget *owner, QTextEdit *edit);

class TChatPanel : public QWidget {
public:
    static inline bool UseWebEngine = true;
    static constexpr int kPassMs = 100;

    explicit TChatPanel(QWidget *parent);
    ~TChatPanel() override;

    // The chat of the room being shown; dir is the program directory with a trailing slash.
    void Attach(TRoomSession *session, TRoomChat *chat, THtmlQueue *queue, std::string dir);
    // The member's own settings (font, filters): read now, written on every change.
    // setting_dir: the user's Setting/ folder (automatic replies, quick phrases)
    void UseSettings(TRoomUserSettings *settings, std::string setting_dir = {});
    // A room being opened: an empty editor, the target box with "所有人" alone, public chat.
    void ResetInput();
    // The set-up writes of every entry: the panes start empty.
    void InitPanes();
    // Output starts when the window is first shown.
    void EnableOutput();
    // One pass of the output queue (the timer calls it; tests too).
    void OutputPass();
    void ClearPane(int pane);  // 1..4, 0: panes 1, 2 and 3
    // The member becomes the chat target (added to the target box when missing).
    void SelectTarget(uint32_t id, const QString &name);
    // A member that left is no longer offered as a target.
    void RemoveTarget(uint32_t id);
    // The top banner's background picture (a file address; empty: none).
    void SetBannerBackground(const std::string &address);
    // The castle marquee page (the program's own document).
    void ShowCityPage(const std::string &html);
    uint32_t Target() const;
    TChatFont Font() const;

    // What the window does with a member named by a link (select them in the member list).
    std::function<void(uint32_t id)> OnMemberLink;
    // A right click on a member's name in the public or private pane: the member menu for it.
    std::function<void(uint32_t user_id)> OnMemberMenu;
    // "点击接收" of a private mic, and the owner's "允许"/"拒绝" of a viewer
    std::function<void(uint32_t owner)> OnPrivateMicOffer;
    std::function<void(uint32_t viewer, bool accept)> OnPrivateMicDecision;
    // The window's upgrade page for "升级" links and the browser opener (tests record it).
    std::function<void(const std::string &url)> OpenInBrowser;

    // panes
    QWebEngineView *wbPublic = nullptr, *wbPrivate = nullptr, *wbSpeaker = nullptr, *wbRoom_Top = nullptr;
    class TCastleMarquee *wbCity = nullptr;  // the castle strip
    QFrame *pnlPublic = nullptr, *pnlPrivate = nullptr, *pnlInput = nullptr;
    // the link above the speaker pane that opens the speaker editor (the room window answers it)
    QLabel *lblSendSpeaker = nullptr;
    // input
    TChatEdit *WebEdit = nullptr;
    QComboBox *cbTalk = nullptr;
    QCheckBox *cbPrivateChat = nullptr;
    QPushButton *bttnSendMsg = nullptr;
    QToolButton *btnFont = nullptr, *bttnEmotion = nullptr, *btnShakeWnd = nullptr, *bttnClear = nullptr,
                *btnFilter = nullptr, *btnOnline = nullptr, *btnReply = nullptr, *btnHotSay = nullptr,
                *bttnAcclaim = nullptr;
    QWidget *pnlFont = nullptr;
    QComboBox *cbFontName = nullptr, *cbFontSize = nullptr;
    QToolButton *btnFontColor = nullptr, *btnBold = nullptr, *btnItalic = nullptr, *btnUnderline = nullptr;
    QMenu *PopupMenuClear = nullptr, *ppCustomSetting = nullptr, *pmOnline = nullptr, *ppBrowser = nullptr,
          *ppHotSay = nullptr, *pmMenu = nullptr, *pmAccalim = nullptr;
    class TEmotionForm *EmotionForm = nullptr;  // made when first opened
    // display filters, stored under their names; auto-scroll and auto-clear are the window's own
    QAction *cbNoPublicMsg = nullptr, *cbNoPrivateMsg = nullptr, *cbNoAcclaimMsg = nullptr,
            *cbNoGiftMsg = nullptr, *cbBouns = nullptr, *mniNoSound = nullptr, *cbNoUserLoginMsg = nullptr,
            *cbNoDice = nullptr, *cbNoMagic = nullptr, *cbNoShake = nullptr, *cbNoSWF = nullptr,
            *cbAutoScroll = nullptr, *cbAutoClear = nullptr;
    std::vector<QAction *> Filters() const;
    // the room window's handle: "播放" links of magic emotions go there (2041)
    ZvWindow *RoomWindow = nullptr;

    // Runs when a pane link is clicked; the address as the pane reported it. Public for tests.
    void HandleLink(int pane, const std::string &address);
    // the member whose name link is under the mouse in pane 1 or 2, else 0 (the user's own name: 0)
    uint32_t HoveredMember(int pane) const;
    // the id of any name link under the mouse in pane 1 or 2 (the user's own too), else 0
    uint32_t HoveredName(int pane) const;
    // The link under the mouse, as the pane reports it (tests stand in for the mouse).
    void SetHovered(int pane, const QString &url);
    // A right click in a pane: nothing on one's own name, the member menu (after making the member the
    // chat target) on another's, the pane's menu elsewhere.
    void PaneMenu(int pane, const QPoint &global);
    void SendFromEditor();

private:
    struct PaneState {
        TWebPane *page = nullptr;
        bool ready = false;
        QStringList waiting;  // scripts for a document still loading
        QString hovered;      // the link under the mouse
    };
    void RunOnPane(int pane, const QString &script);
    void ApplyFont();
    void SaveFont();
    void SaveFilters();
    void Shake();
    void SetOnlineStatus(uint8_t status);
    void Tip(const std::string &html);
    void OpenEmotions();
    void OpenAutoReply();
    void ApplyBackgrounds();
    void RepeatWelcome();

    std::array<PaneState, 5> panes_{};
    QTimer pass_timer_, welcome_timer_;
    bool output_enabled_ = false;
    TRoomSession *session_ = nullptr;
    TRoomChat *chat_ = nullptr;
    THtmlQueue *queue_ = nullptr;
    TRoomUserSettings *settings_ = nullptr;
    std::string dir_, setting_dir_;
    uint32_t font_colour_ = 0;
    bool auto_reply_on_ = false;
    std::string auto_reply_text_;
    int64_t last_shake_ms_ = -1;
};

}  // namespace zv
