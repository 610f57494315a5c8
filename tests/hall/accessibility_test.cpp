// What a screen reader finds in the program's windows: every control it can reach has a name, links
// and controls take keyboard focus, and each window is a named window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <cstdio>
#include <memory>

#include "client/features/MessageDialogs.h"
#include "client/hall/Declare.h"
#include "client/hall/DownloadWindow.h"
#include "client/hall/ExitDialog.h"
#include "client/hall/LoginWindow.h"
#include "client/hall/MainForm.h"
#include "client/hall/OptionForm.h"
#include "client/hall/SafeBox.h"
#include "client/hall/SelectNetDialog.h"
#include "client/hall/SysMessage.h"
#include "client/hall/UserWindows.h"
#include "client/hall/VideoPropertyPage.h"
#include "client/room/ui/AutoReplyDialog.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/EffectDialogs.h"
#include "client/room/ui/FormBigRoom.h"
#include "client/room/ui/GiftDialogs.h"
#include "client/room/ui/HotSayDialog.h"
#include "client/room/ui/RoomSettingForm.h"
#include "platform/Paths.h"
#include "tests/support/AccessibleTree.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

// Answers nothing: the windows are only looked at.
struct Silent : ITransSender {
    // Reports success for every request without delivering anything, so windows that talk to the
    // hall can be built and shown with no server behind them.
    bool SendTo(uint32_t, uint16_t, uint8_t, const void *, uint16_t, uint16_t, uint32_t, uint32_t, uint32_t,
                uint8_t) override {
        return true;
    }
};

class Accessibility : public test::TempDirTest {
public:
    void SetUp() override {
        TempDirTest::SetUp();
        // The web engine is switched off for these three window classes before any window is made,
        // so the windows built below take their path without it.
        TfrmLogin::UseWebEngine = false;
        TAVRoom_MainForm::UseWebEngine = false;
        TChatPanel::UseWebEngine = false;
        SetProgramDirForTesting(dir_.string() + "/");
        paths_ = TClientPaths{P("Setting/ClientSetting.ini"), P("IM/Users.58"), P("setup.xml"), P("keys")};
        // A default server line is written before TClient is constructed, so the client finds one
        // in its settings file.
        TClientSettings(paths_.Settings, paths_.KeyDir).WriteServerLine(TServerLine{});
        client_ = std::make_unique<TClient>(sender_, timers_, paths_);
        settings_ = std::make_unique<TClientSettings>(paths_.Settings, paths_.KeyDir);
    }
    void TearDown() override {
        // Closes every kept window before the base class's teardown runs.
        windows_.clear();
        TempDirTest::TearDown();
    }

    QWidget *Login() {
        // The login window's server list, user list and setup files all point into the temporary
        // folder.
        auto w = std::make_unique<TfrmLogin>(
            *client_, *settings_,
            TLoginPaths{P("Setting/Server.xml"), P("Setting/UserList.ini"), P("setup.xml")}, queue_);
        return Keep(std::move(w));
    }
    QWidget *Hall() {
        return Keep(std::make_unique<TAVRoom_MainForm>(
            queue_, TMainFormPaths{paths_, P("Setting/Collection.58")}, &sender_, &timers_));
    }
    QWidget *Room() {
        return Keep(std::make_unique<TFormBigRoom>(queue_, sender_, timers_, nullptr, nullptr));
    }
    QWidget *RoomSettings() { return Keep(std::make_unique<TRoomSettingForm>()); }
    QWidget *Options() { return Keep(std::make_unique<TfrmOption>(queue_, *client_, paths_)); }
    // Gets the title, prompt and two button captions of a room password prompt, so the checks see
    // the texts this box carries in use.
    QWidget *InputBox() {
        auto w = std::make_unique<TfrmShowInfo>();
        w->setWindowTitle("该房间需要密码");
        w->labelShowInfo->setText("请输入房间密码：");
        w->button1->setText("确定");
        w->button2->setText("取消");
        w->LayoutButtons(2);
        w->LayoutMessage(true);
        return Keep(std::move(w));
    }

    QWidget *LinkBox() {
        // A box with a link label, which the keyboard test must find reachable by Tab.
        auto w = std::make_unique<TfrmShowUrlInfo>();
        w->setWindowTitle("登录失败");
        w->labelShowInfo->setText("房间密码错误");
        w->SetLink("办理VIP会员可享受多种服务与特权", "http://127.0.0.1/pay");
        return Keep(std::move(w));
    }
    // the room's dialogs, with empty catalogues: their own controls are what is looked at
    QWidget *BatchGifts() { return Keep(std::make_unique<TfmBatchGift>(gifts_, P(""))); }
    QWidget *RewardGift() { return Keep(std::make_unique<TfmRewordGift>(gifts_, P(""))); }
    QWidget *Fireworks() { return Keep(std::make_unique<TfmFireworks>(TFireworksPrices{}, P(""))); }
    QWidget *GiftViewer() { return Keep(std::make_unique<TfrmGiftViewer>(gifts_)); }
    QWidget *MagicEmotions() { return Keep(std::make_unique<TfrmMagicEmotion>(emotions_, P(""))); }
    QWidget *Seals() { return Keep(std::make_unique<TfmSeal>(seals_, P(""))); }
    QWidget *Speaker() { return Keep(std::make_unique<TfrmSpeakerMsgEditor>(P(""))); }
    QWidget *Bulletin() { return Keep(std::make_unique<TfrmGongGao>(P(""))); }
    // The reply and phrase files are named inside the temporary folder.
    QWidget *AutoReply() { return Keep(std::make_unique<TfrmAutoReply>(P("reply.txt"), false, "")); }
    QWidget *Phrases() { return Keep(std::make_unique<THotsaySetForm>(P("hotsay.txt"))); }
    // the hall's
    QWidget *SafeBox() { return Keep(std::make_unique<TfmSafeBox>(queue_, *client_)); }
    QWidget *UserInfo() { return Keep(std::make_unique<TUserInfoForm>(queue_)); }
    QWidget *Faces() { return Keep(std::make_unique<TFaceForm>()); }
    QWidget *Exit() { return Keep(std::make_unique<TfrmExit>()); }
    QWidget *Lines() { return Keep(std::make_unique<TfmSelectNet>(0, paths_.Settings)); }
    QWidget *SysMessage() { return Keep(std::make_unique<TfrmSysMessage>()); }
    QWidget *Declare() { return Keep(std::make_unique<TfmDeclare>()); }
    QWidget *Download() { return Keep(std::make_unique<TfrmDownLoadFile>(TUpdateOffer{})); }
    QWidget *VideoProperty() {
        // The page reports two controls: the first is labelled BRIGHTNESS and the second HUE, each
        // ranging from -1000 to 1000 and starting at 0. Slider moves are accepted and ignored.
        page_.Count = 2;
        page_.Control = [](TAVPropertyPage *, int32_t i, TAVName &label, int32_t *minimum, int32_t *maximum,
                           int32_t *value) {
            // snprintf is bounded by the size of TAVName, so a label never overruns the buffer.
            std::snprintf(label, sizeof(TAVName), "%s", i == 0 ? "BRIGHTNESS" : "HUE");
            *minimum = -1000, *maximum = 1000, *value = 0;
        };
        page_.Set = [](TAVPropertyPage *, int32_t, int32_t) {};
        return Keep(std::make_unique<TfrmVideoProperty>(page_));
    }

    // Each window is shown before it is checked, and the fixture then owns it. The returned
    // pointer stays valid until TearDown clears windows_.
    QWidget *Keep(std::unique_ptr<QWidget> w) {
        w->show();
        windows_.push_back(std::move(w));
        return windows_.back().get();
    }

    // These members are declared before client_ and the windows, so they are destroyed after
    // everything that refers to them.
    Silent sender_;
    ManualTimers timers_;
    MessageQueue queue_;
    TClientPaths paths_;
    std::unique_ptr<TClient> client_;
    std::unique_ptr<TClientSettings> settings_;
    std::vector<std::unique_ptr<QWidget>> windows_;
    THashList<TGift> gifts_;
    THashList<TMagicEmotion> emotions_;
    THashList<TSealItem> seals_;
    // Kept as a member rather than a local, so it lives as long as the window built from it.
    TAVPropertyPage page_{};
};

using Maker = QWidget *(Accessibility::*)();
// Pairs each window's display name with the fixture method that builds it. Both looping tests walk
// this table, so a row added here puts a new window under both checks.
const std::pair<const char *, Maker> kWindows[] = {
    {"login", &Accessibility::Login},
    {"hall", &Accessibility::Hall},
    {"room", &Accessibility::Room},
    {"room settings", &Accessibility::RoomSettings},
    {"options", &Accessibility::Options},
    {"password prompt", &Accessibility::InputBox},
    {"link box", &Accessibility::LinkBox},
    {"batch gifts", &Accessibility::BatchGifts},
    {"reward gift", &Accessibility::RewardGift},
    {"fireworks", &Accessibility::Fireworks},
    {"gift viewer", &Accessibility::GiftViewer},
    {"magic emotions", &Accessibility::MagicEmotions},
    {"seals", &Accessibility::Seals},
    {"speaker", &Accessibility::Speaker},
    {"bulletin", &Accessibility::Bulletin},
    {"auto reply", &Accessibility::AutoReply},
    {"quick phrases", &Accessibility::Phrases},
    {"safe box", &Accessibility::SafeBox},
    {"user information", &Accessibility::UserInfo},
    {"faces", &Accessibility::Faces},
    {"exit", &Accessibility::Exit},
    {"lines", &Accessibility::Lines},
    {"system message", &Accessibility::SysMessage},
    {"disclaimer", &Accessibility::Declare},
    {"download", &Accessibility::Download},
    {"video property page", &Accessibility::VideoProperty},
};

// Puts each item on its own indented line, for readable failure messages.
std::string Join(const std::vector<std::string> &items) {
    std::string all;
    for (const std::string &s : items) all += "\n  " + s;
    return all;
}

// For every window, the top node must be a named Window or Dialog, and no reachable control may
// lack a name. Windows pile up in windows_ across the loop and are only destroyed in TearDown.
TEST_F(Accessibility, EveryControlHasANameAndEveryWindowIsANamedWindow) {
    for (const auto &[name, make] : kWindows) {
        SCOPED_TRACE(name);
        QWidget *window = (this->*make)();
        QAccessibleInterface *top = QAccessible::queryAccessibleInterface(window);
        // queryAccessibleInterface can return null, and the checks below would then have nothing
        // to read.
        ASSERT_NE(top, nullptr);
        EXPECT_TRUE(top->role() == QAccessible::Window || top->role() == QAccessible::Dialog)
            << "role " << int(top->role());
        EXPECT_FALSE(top->text(QAccessible::Name).isEmpty());
        const std::vector<std::string> unnamed = test::UnnamedControls(window);
        EXPECT_TRUE(unnamed.empty()) << "controls without a name:" << Join(unnamed);
    }
}

TEST_F(Accessibility, ControlsAndLinksAreReachedByTheKeyboard) {
    for (const auto &[name, make] : kWindows) {
        SCOPED_TRACE(name);
        QWidget *window = (this->*make)();
        std::vector<std::string> unreachable;
        // Visits every accessible node below the window and collects the paths of controls that
        // Tab cannot reach.
        test::WalkAccessible(QAccessible::queryAccessibleInterface(window), [&](QAccessibleInterface *node) {
            auto *w = qobject_cast<QWidget *>(node->object());
            // Nodes that are not widgets have no focus policy to check.
            if (!w) return;
            const QAccessible::Role role = node->role();
            const bool link = test::IsLinkLabel(w);
            if (!link && (!test::IsInteractive(role) || role == QAccessible::Graphic)) return;
            if (role == QAccessible::PageTab) return;  // a tab is chosen with the arrow keys of its bar
            if (qobject_cast<QComboBox *>(w->parentWidget())) return;  // focus reaches it through its box
            // A plain control passes this part; a link label must also let the keyboard reach its
            // links.
            const bool keyboard_link =
                !link || (static_cast<QLabel *>(w)->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
            // A control is reachable only when its focus policy includes the Tab bit.
            if (!(w->focusPolicy() & Qt::TabFocus) || !keyboard_link)
                unreachable.push_back(test::NodePath(node));
        });
        EXPECT_TRUE(unreachable.empty()) << "not reached by Tab:" << Join(unreachable);
    }
}

// Amounts and prices are read as shown: the hall's balances after the user panel is filled, the gift
// box's totals after it opens, the fireworks price and the batch totals.
TEST_F(Accessibility, LabelsThatShowAmountsAreReadWithTheirAmounts) {
    auto *hall = static_cast<TAVRoom_MainForm *>(Hall());
    // The user panel is filled before the check, so the balance labels hold their amounts.
    hall->RefreshUserPanel();
    auto *viewer = static_cast<TfrmGiftViewer *>(GiftViewer());
    // The gift box is opened with an empty list; its total labels are set when it opens.
    viewer->Open({});
    static_cast<TfmFireworks *>(Fireworks())->Open(1);
    BatchGifts();
    // Checks every window kept so far, which includes the four made just above.
    for (const auto &w : windows_) {
        SCOPED_TRACE(w->objectName().toStdString());
        // Lists each label whose accessible name differs from the text it shows.
        const std::vector<std::string> hidden = test::HiddenLabelTexts(w.get());
        EXPECT_TRUE(hidden.empty()) << "names that hide the shown text (name / text):" << Join(hidden);
    }
}

// A search box is named by what it searches for, as its kind box shows it: the member search's
// "号码" / "昵称" and the gift box's "用户ID" / "昵称" / "礼物名称".
TEST_F(Accessibility, SearchBoxesAreNamedByTheChosenKind) {
    // Each entry pairs a window with the object names of its kind combo box and its search field.
    const std::pair<QWidget *, std::pair<const char *, const char *>> boxes[] = {
        {Room(), {"cbFindUser", "edtUser"}},
        {GiftViewer(), {"Cb_FindType", "Ed_Find"}},
    };
    for (const auto &[window, names] : boxes) {
        auto *kind = window->findChild<QComboBox *>(names.first);
        auto *field = window->findChild<QLineEdit *>(names.second);
        ASSERT_TRUE(kind && field) << names.first;
        // Each kind is selected in turn, and the field's accessible name must contain that item's
        // text, so the name follows the combo box.
        for (int i = 0; i < kind->count(); ++i) {
            kind->setCurrentIndex(i);
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(field);
            EXPECT_TRUE(node->text(QAccessible::Name).contains(kind->itemText(i)))
                << names.second << " is named \"" << node->text(QAccessible::Name).toStdString()
                << "\" while searching by " << kind->itemText(i).toStdString();
        }
    }
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) {
    // Offscreen is set only when no platform was chosen, so a run can still ask for a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
