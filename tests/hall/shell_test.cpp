/*
 * Tests the hall's shell pieces one at a time: the skin holder, which loads style sheets from the
 * program directory and hands the dialog sheet to message dialogs; the skin-element property; the
 * shipped skin files; the exit dialog and the actions its choice triggers; the network-line dialog
 * and what it writes to settings; and start-up helpers for Qt translations and web accessibility.
 * Modal dialogs are answered by OnModal callbacks registered before the dialog opens. main routes
 * Qt messages into g_qt_warnings so the shipped-skin test can fail on style sheet warnings, and it
 * defaults to the offscreen platform.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <functional>

#include "client/features/MessageDialogs.h"
#include "client/hall/AppStart.h"
#include "client/hall/ExitDialog.h"
#include "client/hall/SelectNetDialog.h"
#include "client/hall/SkinHolder.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "tests/support/OnModal.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

// Filled by main's message handler; cleared before each sheet is applied so only that sheet's
// warnings count.
QStringList g_qt_warnings;

using test::OnModal;

// ---- skin holder

class SkinHolder : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Points the program directory at the temporary directory, so the skin holder finds the
        // Common files written by PutRaw.
        SetProgramDirForTesting(dir_.string() + "/");
    }
};

// Slots 0, 1 and 2 read skin.skn, skin2.skn and skin4.skn; slot 1 has no file here, and indexes
// outside 0 to 2 give an empty sheet.
TEST_F(SkinHolder, LoadsEachSkinThatExistsAndLeavesAMissingOneEmpty) {
    PutRaw("Common/skin.skn", "QPushButton { color: red; }");
    PutRaw("Common/skin4.skn", "QDialog { color: blue; }");
    TfrmSkin skins;
    EXPECT_EQ(skins.Skin(TfrmSkin::kMain), "QPushButton { color: red; }");
    EXPECT_EQ(skins.Skin(TfrmSkin::kRoom), "");
    EXPECT_EQ(skins.Skin(TfrmSkin::kDialog), "QDialog { color: blue; }");
    EXPECT_EQ(skins.Skin(3), "");
    EXPECT_EQ(skins.Skin(-1), "");
}

TEST_F(SkinHolder, AppliesASkinByIndexAndGivesTheDialogSkinToMessageDialogs) {
    PutRaw("Common/skin.skn", "A{}");
    PutRaw("Common/skin2.skn", "B{}");
    PutRaw("Common/skin4.skn", "C{}");
    {
        TfrmSkin skins;
        QWidget w;
        for (auto [which, sheet] : {std::pair{1, "B{}"}, {0, "A{}"}, {2, "C{}"}}) {
            EXPECT_TRUE(skins.ApplySkin(&w, which));
            EXPECT_EQ(w.styleSheet(), sheet);
        }
        EXPECT_FALSE(skins.ApplySkin(&w, 3));
        EXPECT_EQ(w.styleSheet(), "C{}") << "unknown slot leaves the window alone";
        EXPECT_FALSE(skins.ApplySkin(nullptr, 0));
        // A message dialog created while a holder lives gets slot 2's sheet.
        EXPECT_EQ(TfrmShowInfo().styleSheet(), "C{}");
    }
    // Once the holder is destroyed, new message dialogs get no sheet.
    EXPECT_EQ(TfrmShowInfo().styleSheet(), "") << "no skin once the holder is gone";
}

TEST(SkinElement, StylesTheControlEvenWhenSetAfterTheSkin) {
    QWidget window;
    window.setStyleSheet("QPushButton[skinElement=\"buttonlogin\"] { color: rgb(1, 2, 3); }");
    auto *login = new QPushButton("登录", &window);
    auto *other = new QPushButton("x", &window);
    // The window is shown before the element is set, so the button must be restyled afterwards for
    // its palette to change.
    window.show();
    SetSkinElement(login, kElementLogin);
    EXPECT_EQ(login->property("skinElement").toString(), "buttonlogin");
    EXPECT_EQ(login->palette().color(QPalette::ButtonText), QColor(1, 2, 3));
    EXPECT_NE(other->palette().color(QPalette::ButtonText), QColor(1, 2, 3));
}

// The shipped skins: valid style sheets, CJK font first, and every skin element has its own look.
TEST(ShippedSkins, ParseAndStyleTheirElements) {
    // skin2.skn styles no element but is still checked for parse warnings and its font.
    struct Row {
        const char *file;
        std::vector<const char *> elements;
    } rows[] = {
        {"skin.skn", {kElementGuest, kElementRegister, kElementLogin, kElementChangeUser, kElementExit}},
        {"skin2.skn", {}},
        {"skin4.skn", {kElementChangeUser, kElementExit}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        QFile f(QString(ZV_ASSETS_DIR "/Common/") + r.file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString sheet = QString::fromUtf8(f.readAll());
        g_qt_warnings.clear();
        QWidget window;
        window.setStyleSheet(sheet);
        // An unskinned button is the baseline each skinned button must differ from.
        auto *plain = new QPushButton("普通", &window);
        std::vector<QPushButton *> skinned;
        for (const char *e : r.elements) {
            skinned.push_back(new QPushButton(e, &window));
            SetSkinElement(skinned.back(), e);
        }
        // Showing polishes the widgets, which is when sheet problems surface as warnings.
        window.show();
        EXPECT_TRUE(g_qt_warnings.isEmpty()) << g_qt_warnings.join("\n").toStdString();
        // The sheet's first font family must be the named CJK font.
        EXPECT_EQ(plain->font().families().value(0), "WenQuanYi Micro Hei");
        EXPECT_GT(plain->font().pointSizeF(), 0) << "sizes in points";
        for (QPushButton *b : skinned) {
            SCOPED_TRACE(b->text().toStdString());
            // Any one difference counts: text colour, minimum size hint or font.
            const bool differs =
                b->palette().color(QPalette::ButtonText) != plain->palette().color(QPalette::ButtonText) ||
                b->minimumSizeHint() != plain->minimumSizeHint() || b->font() != plain->font();
            EXPECT_TRUE(differs);
        }
    }
}

// ---- exit dialog and the close query

TEST(ExitDialog, CaptionButtonsAndNoSystemButtons) {
    TfrmExit dlg;
    EXPECT_EQ(dlg.windowTitle(), "退出");
    EXPECT_EQ(dlg.objectName(), "TfrmExit");
    EXPECT_EQ(dlg.btnChange->objectName(), "btnChange");
    EXPECT_EQ(dlg.btnExit->objectName(), "btnExit");
    EXPECT_EQ(dlg.btnChange->property("skinElement").toString(), "button_changeuser");
    EXPECT_EQ(dlg.btnExit->property("skinElement").toString(), "button_exit");
    EXPECT_FALSE(dlg.btnChange->text().isEmpty());
    EXPECT_FALSE(dlg.btnExit->text().isEmpty());
    // The custom hint without close or min/max buttons leaves the dialog's own buttons as the only
    // way out.
    EXPECT_TRUE(dlg.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_FALSE(dlg.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint));
}

enum class ExitAct { Close, Escape, Exit, Change };

// choice is what Ask must return, may_close what RunExitChoice must return, and calls the actions
// it must run, in order.
struct ExitCase {
    const char *name;
    ExitAct act;
    int choice;
    bool may_close;
    std::vector<std::string> calls;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.name; }

class ExitOutcome : public test::TempDirTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitOutcome, ChoiceDrivesLogoutRoomsCloseAndRestart) {
    const ExitCase &c = GetParam();
    // A fixed program directory makes the restart path in the expected calls predictable.
    SetProgramDirForTesting("/opt/zavira/");
    std::vector<std::string> calls;
    TExitActions actions;
    actions.Logout = [&] { calls.push_back("logout"); };
    actions.CloseAllRoomWindows = [&] { calls.push_back("close rooms"); };
    // Records the launch and reports success.
    actions.StartProgram = [&](const std::string &path, const std::vector<std::string> &args) {
        calls.push_back("start " + path + (args.empty() ? "" : " with arguments"));
        return true;
    };

    TfrmExit dlg;
    // a choice from an earlier showing does not count
    OnModal<TfrmExit>([](TfrmExit *d) { d->btnExit->click(); });
    ASSERT_EQ(dlg.Ask(), 1);
    OnModal<TfrmExit>([&](TfrmExit *d) {
        EXPECT_EQ(d->Choice(), 0);
        switch (c.act) {
            case ExitAct::Close: d->close(); break;
            case ExitAct::Escape: QTest::keyClick(d, Qt::Key_Escape); break;
            case ExitAct::Exit: d->btnExit->click(); break;
            case ExitAct::Change: d->btnChange->click(); break;
        }
    });
    const int choice = dlg.Ask();
    EXPECT_EQ(choice, c.choice);
    // Choice 0 (closed or escaped) runs nothing and keeps the window; 1 logs out and closes rooms;
    // 2 also starts the program once, without arguments.
    EXPECT_EQ(RunExitChoice(choice, actions), c.may_close);
    EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, ExitOutcome,
    ::testing::Values(ExitCase{"ClosedStays", ExitAct::Close, 0, false, {}},
                      ExitCase{"EscapeStays", ExitAct::Escape, 0, false, {}},
                      ExitCase{
                          "ExitLogsOutAndClosesRooms", ExitAct::Exit, 1, true, {"logout", "close rooms"}},
                      ExitCase{"ChangeLogsOutAndStartsOneNewInstance",
                               ExitAct::Change,
                               2,
                               true,
                               {"logout", "close rooms", "start /opt/zavira/Ombrel"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- network-line dialog

class SelectNet : public test::TempDirTest {
protected:
    std::string Settings() const { return P("Setting/ClientSetting.ini"); }
    // Empty when the key is absent, so a missing value differs from any written one.
    std::optional<std::string> NetValue() const { return IniFile(Settings()).ReadRaw("Net", "Value"); }
};

TEST_F(SelectNet, CaptionTextsAndPreselectionFromTheLineIndex) {
    for (int index : {0, 1}) {
        TfmSelectNet dlg(index, Settings());
        EXPECT_EQ(dlg.windowTitle(), "选择网络");
        EXPECT_EQ(dlg.rbCT->text(), "电信");
        EXPECT_EQ(dlg.rbCNC->text(), "网通");
        EXPECT_EQ(dlg.btnOK->text(), "确定");
        EXPECT_EQ(dlg.btnCancel->text(), "取消");
        // The index preselects its radio button: 0 for rbCT, 1 for rbCNC.
        EXPECT_EQ(dlg.rbCT->isChecked(), index == 0);
        EXPECT_EQ(dlg.rbCNC->isChecked(), index == 1);
        EXPECT_EQ(dlg.LineIndex(), index);
    }
}

TEST_F(SelectNet, OkWritesTheChosenLineAsPlainText) {
    // Auto is there to show that writing Value leaves other keys alone.
    PutRaw("Setting/ClientSetting.ini", "[Net]\r\nAuto=1\r\nValue=0\r\n");
    struct Row {
        int from;
        bool pick_cnc;
        int expected;
    } rows[] = {{0, true, 1}, {1, false, 0}, {1, true, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.from);
        // Registered before SelectNetLine opens the dialog, which this callback then answers.
        OnModal<TfmSelectNet>([&](TfmSelectNet *d) {
            (r.pick_cnc ? d->rbCNC : d->rbCT)->click();
            d->btnOK->click();
        });
        EXPECT_EQ(SelectNetLine(nullptr, r.from, Settings()), r.expected);
        // Written as plain digits, not scrambled.
        EXPECT_EQ(NetValue(), std::to_string(r.expected));
    }
    EXPECT_TRUE(IniFile(Settings()).ReadBool("Net", "Auto", false)) << "other keys stay";
}

TEST_F(SelectNet, CancelOrCloseWritesNothing) {
    // Compared byte for byte afterwards, so even rewriting the same content would fail.
    const std::string before = "[Net]\r\nValue=0\r\n";
    PutRaw("Setting/ClientSetting.ini", before);
    for (bool cancel : {true, false}) {
        OnModal<TfmSelectNet>([&](TfmSelectNet *d) {
            d->rbCNC->click();
            if (cancel)
                d->btnCancel->click();
            else
                d->close();
        });
        // No value is returned on cancel or close, even after another line was clicked.
        EXPECT_EQ(SelectNetLine(nullptr, 0, Settings()), std::nullopt);
        EXPECT_EQ(ReadWholeFile(Settings()), before);
    }
}

// ---- start-up: Qt's own texts and the web panes' accessibility

TEST(QtTranslations, ChineseLocalesKeepTheirFormEveryOtherLocaleGetsSimplifiedChinese) {
    // Non-Chinese locales and simplified-Chinese regions give zh_CN; Taiwan, Hong Kong and an
    // explicit traditional script give zh_TW, the script outweighing the region.
    const std::pair<const char *, const char *> cases[] = {
        {"C", "zh_CN"},     {"en_US", "zh_CN"}, {"de_DE", "zh_CN"}, {"zh_CN", "zh_CN"},
        {"zh_SG", "zh_CN"}, {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_Hant_CN", "zh_TW"},
    };
    for (const auto &[locale, language] : cases)
        EXPECT_EQ(QtTranslationLanguage(QLocale(locale)), language) << locale;
}

TEST(QtTranslations, StandardButtonsSpeakChineseForAnEnglishUser) {
    // Returns false when Qt's translation files cannot be found.
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance(), QLocale("en_US")))
        << "Qt's translations are missing (scripts/setup.sh installs them)";
    QMessageBox box(QMessageBox::Information, "提示", "x", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "确定");
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "取消");
    // Removes and deletes the installed translators so Qt's texts are untranslated again for the
    // tests that follow.
    for (QTranslator *t : QCoreApplication::instance()->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

TEST(WebAccessibility, OnWhenAnAccessibilityBusIsThereOrTheUserAskedForIt) {
    // A bus address or the user's switch decides on its own; only when both are empty is the
    // session bus asked, and then its answer decides.
    struct Case {
        const char *name;
        QByteArray bus_address, user_switch;
        bool on_session_bus, wanted, bus_asked;
    } cases[] = {
        {"nothing", "", "", false, false, true},
        {"bus address", "unix:path=/run/a11y", "", false, true, false},
        {"bus on the session bus", "", "", true, true, true},
        {"user's switch", "", "1", false, true, false},
    };
    for (const Case &c : cases) {
        bool asked = false;
        TAssistiveProbe probe{c.bus_address, c.user_switch, [&] {
                                  asked = true;
                                  return c.on_session_bus;
                              }};
        EXPECT_EQ(WebAccessibilityWanted(probe), c.wanted) << c.name;
        EXPECT_EQ(asked, c.bus_asked) << c.name << ": the bus is asked only when nothing else decides";
    }
    // A default probe has no address, no switch and no bus query, and gives off.
    EXPECT_FALSE(WebAccessibilityWanted(TAssistiveProbe{})) << "no probe: off";
}

TEST(WebAccessibility, TheRendererFlagJoinsTheUsersFlagsOnce) {
    // The flag is added once: blank flags become just the flag, other flags get it appended, and
    // flags that already hold it are unchanged.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"", "--force-renderer-accessibility"},
        {"  ", "--force-renderer-accessibility"},
        {"--disable-gpu", "--disable-gpu --force-renderer-accessibility"},
        {"--force-renderer-accessibility --disable-gpu", "--force-renderer-accessibility --disable-gpu"},
    };
    for (const auto &[flags, result] : cases)
        EXPECT_EQ(WithRendererAccessibility(flags), result) << flags.data();
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) {
    // style sheet parse errors come as Qt warnings; the offscreen platform's raise() notice is noise
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        // This notice is dropped entirely, neither printed nor counted.
        if (msg.contains("does not support raise")) return;
        // Debug messages are printed but not counted as warnings.
        if (type != QtDebugMsg) zv::g_qt_warnings << msg;
        fprintf(stderr, "%s\n", qPrintable(msg));
    });
    // Offscreen unless the environment already names a platform, so tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application must exist before any test builds a widget.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
