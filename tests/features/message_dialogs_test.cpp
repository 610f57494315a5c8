/*
 * Drives the message dialogs through their show functions. Each test first registers an OnModal
 * callback for the dialog type and then calls the show function; the callback receives the open
 * dialog, checks its widgets, and ends it by a click, a key or close. The test then checks the
 * number the function returned and any text it handed back. Parameterised suites cover button
 * placement, trimming of input and the exchange notes. Other tests cover pictures read from a
 * directory, centring on the screen or the owner, how the link label opens its address, and the
 * shared stylesheet.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "client/features/MessageDialogs.h"
#include "tests/support/OnModal.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

using test::OnModal;

// Captions passed to every show function and compared with the button texts.
const QString kOk = "确定", kCancel = "取消";

// ---- button layout and results

struct ButtonCase {
    const char *name;
    // Shows one dialog variant and returns its result. The QString is the input text, passed in
    // and handed back.
    std::function<int(QString &)> show;
    // Expected x positions of the visible buttons among button1 and button2.
    std::vector<int> lefts;  // of the visible buttons, in order
    bool input;
};

// Names each case in gtest output.
void PrintTo(const ButtonCase &c, std::ostream *os) { *os << c.name; }

class ButtonLayout : public ::testing::TestWithParam<ButtonCase> {};

// Presses each visible button in turn and expects the show function to return its number: button1
// gives 1, button2 gives 2. Each run also records the buttons' left edges and checks that button3
// stays hidden and that the input field is shown only for input variants.
TEST_P(ButtonLayout, ButtonsSitOnCentreOrThirdsAndReturnTheirNumber) {
    const ButtonCase &c = GetParam();
    // Info has one visible button, so only button1 is pressed; the other variants run twice.
    for (int pressed = 1; pressed <= static_cast<int>(c.lefts.size()); ++pressed) {
        SCOPED_TRACE(pressed);
        std::vector<int> lefts;
        bool button3_shown = true, input_shown = false;
        OnModal<TfrmShowInfo>([&](TfrmShowInfo *dlg) {
            for (QPushButton *b : {dlg->button1, dlg->button2})
                if (b->isVisible()) lefts.push_back(b->x());
            button3_shown = dlg->button3->isVisible();
            input_shown = dlg->edtInput->isVisible();
            // The bottom panel spans the dialog's full 222-pixel width and is 27 high at the
            // bottom of its 133-pixel height, so it starts at y 106.
            EXPECT_EQ(dlg->pnlBottom->geometry(), QRect(0, 133 - 27, 222, 27));
            EXPECT_EQ(dlg->button1->size(), QSize(62, 20));
            (pressed == 1 ? dlg->button1 : dlg->button2)->click();
        });
        // A non-empty starting text for variants that take input.
        QString text = "x";
        EXPECT_EQ(c.show(text), pressed);
        EXPECT_EQ(lefts, c.lefts);
        EXPECT_FALSE(button3_shown);
        EXPECT_EQ(input_shown, c.input);
    }
}

// panel 222 wide: one button at 111 - 31; two at 74 - 31 and 148 - 31
const ButtonCase kButtonCases[] = {
    {"Info", [](QString &) { return ShowInfoBox(nullptr, "c", "m", "", kOk, ikInfo); }, {80}, false},
    {"Choice",
     [](QString &) { return ShowChoiceBox(nullptr, "c", "m", "", kOk, kCancel, ikQuestion); },
     {43, 117},
     false},
    {"Input",
     [](QString &t) { return ShowInputBox(nullptr, "c", "m", QChar(), "", t, kOk, kCancel, ikInfo); },
     {43, 117},
     true},
    {"Exchange",
     [](QString &t) { return ShowExchangeBox(nullptr, "c", "m", 80, QChar(), t, kOk, kCancel); },
     {43, 117},
     true},
    {"GamePoints",
     [](QString &t) { return ShowGamePointsBox(nullptr, "c", "m", 5, "10", QChar(), t, kOk, kCancel); },
     {43, 117},
     true},
};

// Each instantiated test is named after its case.
INSTANTIATE_TEST_SUITE_P(Dialogs, ButtonLayout, ::testing::ValuesIn(kButtonCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- input: trimming, Enter, closing by the system

enum class Act { Button1, Button2, Enter, Close, Escape };

// One run of the password input box: the starting text, how it is ended, and the expected result
// and returned text.
struct InputCase {
    const char *name;
    QString initial;
    Act act;
    int result;
    QString text;
};

void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class InputBox : public ::testing::TestWithParam<InputCase> {};

// Checks that the input field is shown, prefilled and focused, then ends the dialog as the case
// says. The returned number and the text written back are then compared with the case.
TEST_P(InputBox, ReturnsButtonAndTrimmedText) {
    const InputCase &c = GetParam();
    OnModal<TfrmShowInfo>([&](TfrmShowInfo *dlg) {
        EXPECT_TRUE(dlg->edtInput->isVisible());
        EXPECT_EQ(dlg->edtInput->text(), c.initial);
        // The offscreen platform may leave no widget focused at all, so that is accepted too.
        EXPECT_TRUE(dlg->edtInput->hasFocus() || QApplication::focusWidget() == nullptr);
        switch (c.act) {
            case Act::Button1: dlg->button1->click(); break;
            case Act::Button2: dlg->button2->click(); break;
            case Act::Enter: QTest::keyClick(dlg->edtInput, Qt::Key_Return); break;
            case Act::Close: dlg->close(); break;
            case Act::Escape: QTest::keyClick(dlg, Qt::Key_Escape); break;
        }
    });
    // The same string carries the starting text in and the edited text out.
    QString text = c.initial;
    EXPECT_EQ(ShowInputBox(nullptr, "该房间需要密码", "请输入房间密码：", QChar(), "", text, kOk, kCancel,
                           ikQuestion),
              c.result);
    EXPECT_EQ(text, c.text);
}

// "  42 \t" comes back as "42". The control characters at the start and \x7f at the end are
// dropped while the inner space of "a b" is kept. Enter counts as button1. Closing or Escape
// returns 0 and clears the text to "".
INSTANTIATE_TEST_SUITE_P(Dialogs, InputBox,
                         ::testing::Values(InputCase{"BlanksAroundNumber", "  42 \t", Act::Button1, 1, "42"},
                                           InputCase{"ControlChars", "\x01\r\n a b \x7f", Act::Button2, 2,
                                                     "a b"},
                                           InputCase{"EnterIsButton1", " 7 ", Act::Enter, 1, "7"},
                                           InputCase{"ClosedBySystem", "42", Act::Close, 0, ""},
                                           InputCase{"Escape", "42", Act::Escape, 0, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TrimInput, DropsBlanksAndControlCharactersAtBothEndsOnly) {
    EXPECT_EQ(TrimInput(QString::fromUtf8("\u3000\t12 34\u3000\x1f")), "12 34");
    EXPECT_EQ(TrimInput(" \t\r\n"), "");
    EXPECT_EQ(TrimInput("房间"), "房间");
}

// ---- window attributes

TEST(ShowInfoDialog, FixedSizeOnTopCentredWithCaptionAndTexts) {
    // The owner is never shown, so the dialog is expected to centre on the screen's available
    // area, within 2 pixels of Manhattan distance, while still taking owner as its parent.
    QWidget owner;
    OnModal<TfrmShowInfo>([&](TfrmShowInfo *dlg) {
        EXPECT_EQ(dlg->parentWidget(), &owner);
        EXPECT_EQ(dlg->objectName(), "TfrmShowInfo");
        EXPECT_EQ(dlg->windowTitle(), "提示");
        EXPECT_EQ(dlg->labelShowInfo->text(), "确定要将此人请出房间吗？");
        EXPECT_EQ(dlg->size(), QSize(222, 133));
        // Stays on top, with neither a close button nor minimise or maximise buttons.
        EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(dlg->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMinMaxButtonsHint);
        EXPECT_EQ(dlg->labelShowInfo->width(), 140);
        const QPoint off = dlg->frameGeometry().center() - dlg->screen()->availableGeometry().center();
        EXPECT_LE(off.manhattanLength(), 2);
        EXPECT_EQ(dlg->button1->text(), kOk);
        EXPECT_EQ(dlg->button2->text(), kCancel);
        dlg->button1->click();
    });
    EXPECT_EQ(ShowChoiceBox(&owner, "提示", "确定要将此人请出房间吗？", "", kOk, kCancel, ikQuestion), 1);
}

// A dialog opens over the window that asks, not in the middle of the desktop.
TEST(ShowInfoDialog, OpensCentredOnItsShownOwner) {
    // The owner is placed so its centre is more than 40 pixels from the screen's centre. That way,
    // centring on the owner can be told apart from centring on the screen, for both the info
    // dialog and the link dialog.
    QWidget owner;
    owner.setGeometry(40, 60, 500, 360);
    owner.show();
    const QPoint centre = owner.frameGeometry().center();
    ASSERT_GT((centre - owner.screen()->availableGeometry().center()).manhattanLength(), 40)
        << "the owner must stand apart from the desktop's middle";
    OnModal<TfrmShowInfo>([&](TfrmShowInfo *dlg) {
        EXPECT_LE((dlg->frameGeometry().center() - centre).manhattanLength(), 2);
        dlg->button1->click();
    });
    ShowInfoBox(&owner, "提示", "x", "", kOk, ikInfo);
    OnModal<TfrmShowUrlInfo>([&](TfrmShowUrlInfo *dlg) {
        EXPECT_LE((dlg->frameGeometry().center() - centre).manhattanLength(), 2);
        dlg->button1->click();
    });
    ShowLinkBox(&owner, "提示信息", "x", "办理VIP会员自由享受私麦权限", "http://pay.test/");
}

// The link of a refusal is shown whole: a long one wraps inside the dialog.
TEST(ShowLinkDialog, ALongLinkTextIsShownWhole) {
    // Without fonts, text widths mean nothing, so the test is skipped.
    if (QFontInfo(QFont()).family().isEmpty()) GTEST_SKIP() << "no fonts installed";
    QWidget owner;
    OnModal<TfrmShowUrlInfo>([&](TfrmShowUrlInfo *dlg) {
        QLabel *link = dlg->URLLabelShow;
        // Passes if the link fits on one line as measured with its font, or if it word-wraps and
        // the height it needs at its current width fits the label. The label must also stay inside
        // the dialog and above button1.
        const bool one_line =
            QFontMetrics(link->font()).horizontalAdvance(link->text()) <= link->contentsRect().width();
        const bool wraps_within = link->wordWrap() && link->heightForWidth(link->width()) <= link->height();
        EXPECT_TRUE(one_line || wraps_within) << "the text needs more room than the label has";
        EXPECT_LE(link->geometry().right(), dlg->width());
        EXPECT_LE(link->geometry().bottom(), dlg->button1->geometry().top());
        dlg->button1->click();
    });
    ShowLinkBox(&owner, "提示信息", "您没有接收VIP私麦的权限!", "办理VIP会员自由享受私麦权限",
                "http://pay.test/");
}

// ---- exchange notes

struct NotesCase {
    // Expected texts of the two note labels.
    const char *name;
    std::function<int(QString &)> show;
    QString first, second;
};

void PrintTo(const NotesCase &c, std::ostream *os) { *os << c.name; }

class ExchangeNotes : public ::testing::TestWithParam<NotesCase> {};

// Both notes are shown with their texts, with no picture and the input below the message. The
// typed " 2000 " comes back trimmed as "2000" with result 1.
TEST_P(ExchangeNotes, ShowBothNotesAndNoPicture) {
    const NotesCase &c = GetParam();
    OnModal<TfrmShowInfo>([&](TfrmShowInfo *dlg) {
        EXPECT_TRUE(dlg->lbAttaion->isVisible());
        EXPECT_TRUE(dlg->lbPercent->isVisible());
        EXPECT_EQ(dlg->lbAttaion->text(), c.first);
        EXPECT_EQ(dlg->lbPercent->text(), c.second);
        EXPECT_TRUE(dlg->imagePic->pixmap().isNull());
        EXPECT_TRUE(dlg->edtInput->isVisible());
        EXPECT_GT(dlg->edtInput->y(), dlg->labelShowInfo->y()) << "input under the message";
        dlg->edtInput->setText(" 2000 ");
        dlg->button1->click();
    });
    QString text;
    EXPECT_EQ(c.show(text), 1);
    EXPECT_EQ(text, "2000");
}

// A rate of 85 gives the note "兑换率为85%". 4000000000 is above the largest 32-bit signed int
// (2147483647) and is still shown in full, with the input masked by '*'.
INSTANTIATE_TEST_SUITE_P(Dialogs, ExchangeNotes,
                         ::testing::Values(NotesCase{"Exchange",
                                                     [](QString &t) {
                                                         return ShowExchangeBox(nullptr, "积分兑换", "m", 85,
                                                                                QChar(), t, kOk, kCancel);
                                                     },
                                                     "注意：积分大于1000才能兑换", "兑换率为85%"},
                                           NotesCase{"GamePoints",
                                                     [](QString &t) {
                                                         return ShowGamePointsBox(
                                                             nullptr, "c", "m", 4000000000u, "100",
                                                             QChar('*'), t, kOk, kCancel);
                                                     },
                                                     "您的当前游戏点数为4000000000",
                                                     "每游戏点数需要100金币"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A plain input box masked with '*' hides both notes and uses password echo; closing it returns 0.
TEST(InfoNotes, HiddenOutsideTheExchangeVariants) {
    OnModal<TfrmShowInfo>([](TfrmShowInfo *dlg) {
        EXPECT_FALSE(dlg->lbAttaion->isVisible());
        EXPECT_FALSE(dlg->lbPercent->isVisible());
        EXPECT_EQ(dlg->edtInput->echoMode(), QLineEdit::Password);
        dlg->close();
    });
    QString text;
    EXPECT_EQ(ShowInputBox(nullptr, "c", "m", QChar('*'), "", text, kOk, kCancel, ikInfo), 0);
}

// ---- pictures

class Pictures : public test::TempDirTest {
protected:
    // The temporary directory as a QString, the form the show functions take.
    QString Dir() const { return QString::fromStdString(dir_.string()); }
    // Writes a blue JPEG of the given size into Picture/HintInfo under the temporary directory. A
    // failing save ends only this helper.
    void PutPicture(const char *file, QSize size) {
        std::filesystem::create_directories(dir_ / "Picture/HintInfo");
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::blue);
        ASSERT_TRUE(img.save(QString::fromStdString(P(std::string("Picture/HintInfo/") + file)), "JPG"));
    }
};

// The path is dir + /Picture/HintInfo/System_Pop_<kind>.jpg, and a trailing slash on dir is not
// doubled. An empty directory or kind 4 gives an empty path.
TEST_F(Pictures, PathPerIconKind) {
    EXPECT_EQ(HintPicturePath("/p", ikInfo), "/p/Picture/HintInfo/System_Pop_Info.jpg");
    EXPECT_EQ(HintPicturePath("/p/", ikQuestion), "/p/Picture/HintInfo/System_Pop_Question.jpg");
    EXPECT_EQ(HintPicturePath("/p", ikWarning), "/p/Picture/HintInfo/System_Pop_Warning.jpg");
    EXPECT_EQ(HintPicturePath("/p", ikError), "/p/Picture/HintInfo/System_Pop_Error.jpg");
    EXPECT_EQ(HintPicturePath("", ikInfo), "");
    EXPECT_EQ(HintPicturePath("/p", 4), "");
}

// Only the question picture exists. With no directory, or with a directory but the warning kind,
// no picture is shown; with the question kind it is shown, and the label is sized to the 40×36
// image.
TEST_F(Pictures, LoadedOnlyFromAGivenDirectoryThatHasTheFile) {
    PutPicture("System_Pop_Question.jpg", QSize(40, 36));
    struct Row {
        QString dir;
        int kind;
        bool shown;
    } rows[] = {{"", ikQuestion, false}, {Dir(), ikWarning, false}, {Dir(), ikQuestion, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.dir.toStdString() + " kind " + std::to_string(r.kind));
        OnModal<TfrmShowInfo>([&](TfrmShowInfo *dlg) {
            EXPECT_EQ(!dlg->imagePic->pixmap().isNull(), r.shown);
            if (r.shown) {
                EXPECT_EQ(dlg->imagePic->size(), QSize(40, 36)) << "auto-sized";
            }
            dlg->button1->click();
        });
        ShowInfoBox(nullptr, "c", "m", r.dir, kOk, r.kind);
    }
}

// In an info box the message is centred on the picture's height: with a 60-high picture and a
// label h high, the label's top is pic.top + (60 − h)/2. In an input box the label sits 10 pixels
// higher, and the 121×20 field sits 5 pixels below it.
TEST_F(Pictures, MessageCentredBesideThePictureAndInputBelowIt) {
    PutPicture("System_Pop_Info.jpg", QSize(60, 60));
    OnModal<TfrmShowInfo>([](TfrmShowInfo *dlg) {
        const QRect pic = dlg->imagePic->geometry(), label = dlg->labelShowInfo->geometry();
        EXPECT_EQ(label.top(), pic.top() + (pic.height() - label.height()) / 2);
        dlg->button1->click();
    });
    ShowInfoBox(nullptr, "c", "m", Dir(), kOk, ikInfo);

    OnModal<TfrmShowInfo>([](TfrmShowInfo *dlg) {
        const QRect pic = dlg->imagePic->geometry(), label = dlg->labelShowInfo->geometry();
        EXPECT_EQ(label.top(), pic.top() + (pic.height() - label.height()) / 2 - 10);
        EXPECT_EQ(dlg->edtInput->y(), label.top() + label.height() + 5);
        EXPECT_EQ(dlg->edtInput->size(), QSize(121, 20));
        dlg->button1->click();
    });
    QString text;
    ShowInputBox(nullptr, "c", "m", QChar(), Dir(), text, kOk, kCancel, ikInfo);
}

// ---- link box

TEST(LinkBox, ShowsTheLinkOpensItsAddressAndReturnsButton) {
    // The label's Open hook is replaced to record addresses instead of opening them. A left click
    // opens the address and a right click does not. Return and Space open it while A does not, so
    // three opens are expected. Closing the dialog returns 0.
    std::vector<std::string> opened;
    OnModal<TfrmShowUrlInfo>([&](TfrmShowUrlInfo *dlg) {
        EXPECT_EQ(dlg->objectName(), "TfrmShowUrlInfo");
        EXPECT_EQ(dlg->windowTitle(), "提示");
        EXPECT_EQ(dlg->size(), QSize(217, 130));
        EXPECT_EQ(dlg->labelShowInfo->text(), "余额不足");
        EXPECT_EQ(dlg->URLLabelShow->text(), "点此充值");
        EXPECT_EQ(dlg->button1->text(), kOk);
        EXPECT_TRUE(dlg->URLLabelShow->font().underline());
        dlg->URLLabelShow->Open = [&](const std::string &url) {
            opened.push_back(url);
            return true;
        };
        QTest::mouseClick(dlg->URLLabelShow, Qt::LeftButton);
        QTest::mouseClick(dlg->URLLabelShow, Qt::RightButton);
        // the keyboard too: Tab reaches the link, Enter and Space open it, other keys do not
        EXPECT_TRUE(dlg->URLLabelShow->focusPolicy() & Qt::TabFocus);
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_A})
            QTest::keyClick(dlg->URLLabelShow, key);
        dlg->button1->click();
    });
    EXPECT_EQ(ShowLinkBox(nullptr, "提示", "余额不足", "点此充值", "http://pay.example/?id=1"), 1);
    // One entry each for the left click, Return and Space.
    EXPECT_EQ(opened, std::vector<std::string>(3, "http://pay.example/?id=1"));

    OnModal<TfrmShowUrlInfo>([](TfrmShowUrlInfo *dlg) { dlg->close(); });
    EXPECT_EQ(ShowLinkBox(nullptr, "提示", "m", "t", "http://a.example/"), 0);
}

// The skin is read when each dialog is constructed. Dialogs built while it was set keep it, and a
// dialog built after it is cleared has an empty stylesheet.
TEST(DialogSkin, GivenToEveryNewDialog) {
    const QString sheet = "QPushButton { color: blue; }";
    SetMessageDialogSkin(sheet);
    TfrmShowInfo info;
    TfrmShowUrlInfo link;
    SetMessageDialogSkin({});
    TfrmShowInfo plain;
    EXPECT_EQ(info.styleSheet(), sheet);
    EXPECT_EQ(link.styleSheet(), sheet);
    EXPECT_EQ(plain.styleSheet(), "");
}

}  // namespace
}  // namespace zv

// Drops the offscreen platform's raise warnings and uses offscreen unless a platform is already
// set. This must happen before QApplication is constructed, because the platform is chosen then.
// QApplication removes its own options from argv before gtest reads the rest.
int main(int argc, char **argv) {
    // the offscreen platform cannot raise windows and says so on every dialog
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
        if (!msg.contains("does not support raise")) fprintf(stderr, "%s\n", qPrintable(msg));
    });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
