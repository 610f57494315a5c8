// The chat input's picker and dialogs, offscreen: what a click reports and what reaches the files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <filesystem>

#include "client/room/ChatPhrases.h"
#include "client/room/ui/AutoReplyDialog.h"
#include "client/room/ui/EmotionForm.h"
#include "client/room/ui/HotSayDialog.h"
#include "protocol/room/RoomRecords.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

using test::TempDirTest;

// a 1 x 1 animated picture
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00"
    "\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);

// Sends a synthetic mouse event straight to the widget. A press carries the left button in both
// button fields, a release names the left button with none held, and a move names none.
void Mouse(QWidget *w, QEvent::Type type, QPoint at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, w->mapToGlobal(at), button,
                  type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
// The point lies 5 pixels in from a cell's top-left corner, so a hit lands inside that cell rather
// than on its edge.
QPoint Cell(int column, int row) { return {column * kEmotionCellSize + 5, row * kEmotionCellSize + 5}; }

class EmotionFormTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // the common set ends on the first VIP emoticon's neighbour: ids 80..95, two rows
        PutGbk("Emotion/EmConfig.Ini",
               "[SysEmotion]\r\nName=默认\r\nStartId=80\r\nEndId=95\r\n[VipEmotion]\r\nCount=1\r\n"
               "[VipEmotion1]\r\nStartId=200\r\nEndId=210\r\n");
        // Only the common set gets a picture, 15 columns by 2 rows of cells, so the VIP tab has
        // none. With ids 80 to 95, column 10 of row 0 is id 90, the first that needs a right.
        QImage grid(kEmotionColumns * kEmotionCellSize, 2 * kEmotionCellSize, QImage::Format_RGB32);
        grid.fill(Qt::white);
        std::filesystem::create_directories(P("Emotion/image"));
        ASSERT_TRUE(grid.save(QString::fromStdString(P("Emotion/image/SysEmotion.bmp"))));
    }
    // Records each report in events_ as text and shows the picker, since the tests check
    // visibility after a click.
    std::unique_ptr<TEmotionForm> Open(uint32_t rights) {
        auto f = std::make_unique<TEmotionForm>(TEmotionConfig::Load(P("Emotion")), rights);
        f->OnPicked = [this](int64_t id, const std::string &gif) {
            events_.push_back("picked " + std::to_string(id) + " " + gif);
        };
        f->OnRefused = [this](int64_t id) { events_.push_back("refused " + std::to_string(id)); };
        f->show();
        return f;
    }
    std::vector<std::string> events_;
};

TEST_F(EmotionFormTest, AClickReportsTheEmoticonOrTheRefusalAndClosesThePicker) {
    const uint32_t vip = room::WithRight(0, room::kRightVipFaces);
    struct Case {
        uint32_t rights;
        QPoint at;
        std::string event;  // empty: nothing reported, the picker stays
    } cases[] = {
        {0, Cell(9, 0), "picked 89 " + P("Emotion/89.gif")},
        {0, Cell(10, 0), "refused 90"},
        {vip, Cell(10, 0), "picked 90 " + P("Emotion/90.gif")},
        {vip, Cell(0, 1), "picked 95 " + P("Emotion/95.gif")},
        {vip, Cell(1, 1), ""},  // past the set's last id
    };
    // A fresh picker is built per case, so a picker hidden by the last case is not reused.
    // Cell(0,1) is 80 + 15 = 95, the last id; Cell(1,1) would be 96, so nothing is reported and
    // the picker stays shown.
    for (const auto &k : cases) {
        events_.clear();
        auto f = Open(k.rights);
        ASSERT_TRUE(f->isVisible());
        Mouse(f->Grid(0), QEvent::MouseButtonPress, k.at);
        Mouse(f->Grid(0), QEvent::MouseButtonRelease, k.at);
        EXPECT_EQ(events_, k.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.event});
        // A reported pick or refusal closes the picker; the gif path is built from the id even
        // though no gif file exists.
        EXPECT_EQ(f->isVisible(), k.event.empty()) << k.event;
    }
}

TEST_F(EmotionFormTest, ASetWithoutItsPictureIsAnEmptyTab) {
    auto f = Open(0);
    EXPECT_EQ(f->windowTitle(), "表情窗体");
    // The VIP set still gets a tab though its picture is missing, and clicks on that empty grid
    // report nothing.
    ASSERT_EQ(f->pgcEmotion->count(), 2);
    EXPECT_EQ(f->pgcEmotion->tabText(0), "默认");
    EXPECT_TRUE(f->Grid(0)->HasPicture());
    EXPECT_FALSE(f->Grid(1)->HasPicture());
    EXPECT_GE(f->width(), kEmotionColumns * kEmotionCellSize) << "the picker holds its largest grid";
    Mouse(f->Grid(1), QEvent::MouseButtonRelease, {0, 0});
    EXPECT_TRUE(events_.empty());
}

TEST_F(EmotionFormTest, ThePreviewFollowsTheMouseAndKeepsClearOfTheGridsSides) {
    // Only ids 81, 86 and 93 get a gif, so only cells 1, 6 and 13 of row 0 can show a preview.
    PutRaw("Emotion/81.gif", kGif);
    PutRaw("Emotion/86.gif", kGif);
    PutRaw("Emotion/93.gif", kGif);
    auto f = Open(0);
    QWidget *grid = f->Grid(0);
    // Preview positions are in picker coordinates, so the grid's left edge inside the picker is
    // the reference.
    const int left = grid->mapTo(f.get(), QPoint(0, 0)).x();
    Mouse(grid, QEvent::MouseMove, Cell(1, 0));
    ASSERT_TRUE(f->imgPreview->isVisible());
    EXPECT_EQ(f->imgPreview->x(), left + 4 * kEmotionCellSize) << "right of columns 0..3";
    Mouse(grid, QEvent::MouseMove, Cell(6, 0));
    EXPECT_GT(f->imgPreview->x(), left + Cell(6, 0).x()) << "beside the mouse";
    Mouse(grid, QEvent::MouseMove, Cell(13, 0));
    EXPECT_EQ(f->imgPreview->x(), left) << "at the left edge for columns 11..14";
    // Id 82 has no gif, so the preview that showed 93 is hidden rather than left in place.
    Mouse(grid, QEvent::MouseMove, Cell(2, 0));  // no picture for 82
    EXPECT_FALSE(f->imgPreview->isVisible());
}

TEST(EmotionFormPlace, CentredAboveTheButtonOrBelowItNearTheScreensTop) {
    const QRect screen(0, 0, 1000, 800);
    const QSize size(450, 100);
    struct Case {
        QRect button;
        QPoint want;
    } cases[] = {
        {{400, 500, 20, 20}, {185, 400}},
        {{400, 60, 20, 20}, {185, 80}},
        {{10, 500, 20, 20}, {0, 400}},
        {{980, 500, 20, 20}, {550, 400}},
    };
    // The picker is centred on the button and set above it: button x 400, width 20 gives 410 - 225
    // = 185, and y 500 - 100 = 400. At y 60 there is no room above, so it goes below at 60 + 20 =
    // 80. X is clamped into the screen: 0 on the left and 1000 - 450 = 550 on the right.
    for (const auto &k : cases) EXPECT_EQ(TEmotionForm::PopupPosition(k.button, size, screen), k.want);
}

class AutoReplyDialogTest : public TempDirTest {};

TEST_F(AutoReplyDialogTest, TypingSwitchesTheReplyAndOkKeepsTheCleanedText) {
    PutGbk("Setting/AutoReply10002.58", "马上回来\r\n");
    const std::string path = AutoReplyListPath(P("Setting"), 10002);
    // The dialog opens with the current reply on and its text, while the combo's list comes from
    // the file alone.
    TfrmAutoReply d(path, true, "不在", nullptr);
    EXPECT_EQ(d.windowTitle(), "自动回复设置");
    EXPECT_TRUE(d.chkAutoReply->isChecked());
    EXPECT_EQ(d.cbReply->currentText(), "不在");
    ASSERT_EQ(d.cbReply->count(), 1);
    EXPECT_EQ(d.cbReply->itemText(0), "马上回来");

    // Editing the text switches the checkbox: empty turns it off, any text turns it on.
    d.cbReply->setEditText("");
    EXPECT_FALSE(d.chkAutoReply->isChecked());
    d.cbReply->setEditText("<b>忙</b>");
    EXPECT_TRUE(d.chkAutoReply->isChecked());
    // OK cleans the brackets to round ones, as AcceptAutoReply does, and puts the new reply on top
    // of the saved list.
    d.btnOK->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(d.Result().Enabled);
    EXPECT_EQ(d.Result().Text, "(b)忙(/b)");
    EXPECT_EQ(LoadPhraseList(path), (std::vector<std::string>{"(b)忙(/b)", "马上回来"}));
}

class HotSayDialogTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        PutGbk("Setting/HotSay.58", "大家好\r\n再见\r\n");
        // The form reads the phrases from the file when built; ShowMessage is replaced so that
        // refusal texts are collected in messages_.
        form_ = std::make_unique<THotsaySetForm>(HotSayPath(P("Setting")));
        form_->ShowMessage = [this](const QString &t) { messages_.push_back(t); };
        form_->show();
    }
    std::vector<std::string> Saved() const { return LoadPhraseList(HotSayPath(P("Setting"))); }
    std::unique_ptr<THotsaySetForm> form_;
    std::vector<QString> messages_;
};

TEST_F(HotSayDialogTest, NumbersThePhrasesAndEditsTheSelectedOneInTheMemo) {
    EXPECT_EQ(form_->windowTitle(), "设置快捷发言");
    ASSERT_EQ(form_->lstPhrase->count(), 2);
    // The list shows row numbers from 1, while the memo shows the selected phrase, the first one
    // at start.
    EXPECT_EQ(form_->lstPhrase->item(1)->text(), "2");
    EXPECT_EQ(form_->mmoPhrase->toPlainText(), "大家好");
    form_->lstPhrase->setCurrentRow(1);
    EXPECT_EQ(form_->mmoPhrase->toPlainText(), "再见");
    // Editing the memo changes the selected phrase in Phrases() at once, but the file keeps its
    // content.
    form_->mmoPhrase->setPlainText("明天见");
    EXPECT_EQ(form_->Phrases(), (std::vector<std::string>{"大家好", "明天见"}));
    EXPECT_EQ(Saved(), (std::vector<std::string>{"大家好", "再见"})) << "only 应用 saves";
}

TEST_F(HotSayDialogTest, ApplyRefusesAnEmptyPhraseAndSavesOtherwise) {
    // Add appends an empty phrase, selects it and leaves the memo empty.
    form_->btnAdd->click();
    EXPECT_EQ(form_->lstPhrase->count(), 3);
    EXPECT_EQ(form_->lstPhrase->currentRow(), 2);
    EXPECT_EQ(form_->mmoPhrase->toPlainText(), "");
    // Apply with that empty phrase shows one message and saves nothing. Once the phrase has text,
    // the same Apply saves all three with no further message.
    form_->btnApply->click();
    EXPECT_EQ(messages_, std::vector<QString>{"不允许包含空信息."});
    EXPECT_EQ(Saved(), (std::vector<std::string>{"大家好", "再见"}));
    form_->mmoPhrase->setPlainText("欢迎");
    form_->btnApply->click();
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_EQ(Saved(), (std::vector<std::string>{"大家好", "再见", "欢迎"}));
}

TEST_F(HotSayDialogTest, DeleteRemovesTheSelectedPhraseAndCloses) {
    form_->lstPhrase->setCurrentRow(0);
    // Delete takes out the selected row and hides the form without saving.
    form_->btnDelete->click();
    EXPECT_EQ(form_->Phrases(), std::vector<std::string>{"再见"});
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(Saved(), (std::vector<std::string>{"大家好", "再见"})) << "only 应用 saves";
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) {
    // The platform must be chosen before QApplication is built, and a value already set in the
    // environment wins. Widgets need the application, so it is made before the tests run.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
