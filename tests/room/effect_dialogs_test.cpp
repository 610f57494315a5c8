// The effect pickers and broadcast editors offscreen: which page an item lands on, what choosing and
// previewing report and when the picker closes, the seal's hover texts, the editors' text and font.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "client/room/RoomUserSettings.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/EffectDialogs.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

// Items carry their effect's id as user-role data, which these helpers read back.
int32_t Id(const QListWidgetItem *item) { return item->data(Qt::UserRole).toInt(); }

std::vector<int32_t> Ids(const QListWidget *list) {
    std::vector<int32_t> ids;
    for (int row = 0; row < list->count(); ++row) ids.push_back(Id(list->item(row)));
    return ids;
}

void DoubleClick(QListWidget *list, int row) {
    // Pending events are handled first, so the list is laid out and the item's rectangle is real.
    QApplication::processEvents();
    const QPoint at = list->visualItemRect(list->item(row)).center();
    // the view takes a double click only for the item it saw pressed
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

class EffectDialogsTest : public ::testing::Test {
protected:
    // Writes a 36 by 36 red BMP at a path under the temporary folder, creating its directories
    // first.
    void Picture(const std::string &file) {
        std::filesystem::create_directories(std::filesystem::path(dir_.File(file)).parent_path());
        QImage image(36, 36, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(QString::fromStdString(dir_.File(file)), "BMP"));
    }
    // Returns the folder path with a trailing slash, the form the dialogs take as their base
    // folder.
    std::string Dir() const { return dir_.path().string() + "/"; }
    test::ScopedTempDir dir_{"effect_dialogs"};
};

// ---- magic emotions

class MagicEmotionTest : public EffectDialogsTest {
protected:
    void SetUp() override {
        Picture("MigFace/100.bmp");  // the stand-in for every emotion without its own picture
        // Rows are id, type, price, while the aggregate below takes id, price, type, then the name
        // and the hover text.
        const std::tuple<int32_t, int32_t, int32_t> rows[] = {{1, 2, -500}, {2, 3, 300}, {3, 0, 100}};
        for (const auto &[id, type, price] : rows) {
            auto e = std::make_unique<TMagicEmotion>();
            *e = {id, price, type, "表情" + std::to_string(id), "对你说" + std::to_string(id)};
            emotions_.Add(uint32_t(id), std::move(e));
        }
        // Open(777) shows the dialog and fixes the receiver that later choices report.
        dialog_ = std::make_unique<TfrmMagicEmotion>(emotions_, Dir());
        dialog_->OnChoose = [this](uint32_t r, uint32_t id) { chosen_.push_back({r, id}); };
        dialog_->OnPreview = [this](uint32_t id) { previewed_.push_back(id); };
        dialog_->Open(777);
    }
    THashList<TMagicEmotion> emotions_;
    std::unique_ptr<TfrmMagicEmotion> dialog_;
    std::vector<std::pair<uint32_t, uint32_t>> chosen_;
    std::vector<uint32_t> previewed_;
};

TEST_F(MagicEmotionTest, TypeTwoGoesToPageTwoAndHoverShowsTheAbsolutePrice) {
    // Type 2 alone goes to page two; types 3 and 0 share page one in id order.
    EXPECT_EQ(Ids(dialog_->lvMagicOne), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(Ids(dialog_->lvMagicTwo), (std::vector<int32_t>{1}));
    EXPECT_TRUE(dialog_->windowFlags() & Qt::WindowStaysOnTopHint);
    QListWidgetItem *item = dialog_->lvMagicTwo->item(0);
    EXPECT_EQ(item->toolTip(), "对你说1");
    // Hovering fills the name and the price without its sign, so -500 shows as 500; the tooltip is
    // the item's own text.
    emit dialog_->lvMagicTwo->itemEntered(item);
    EXPECT_EQ(dialog_->edtName->text(), "表情1");
    EXPECT_EQ(dialog_->edtPrice->text(), "500");
}

TEST_F(MagicEmotionTest, ChoosingReportsReceiverAndIdAndAlwaysCloses) {
    dialog_->lvMagicOne->setCurrentRow(1);
    // btn2 chooses the selected item of the shown page: row 1 of page one is id 3, reported with
    // receiver 777.
    QTest::mouseClick(dialog_->btn2, Qt::LeftButton);
    EXPECT_EQ(chosen_, (std::vector<std::pair<uint32_t, uint32_t>>{{777, 3}}));
    EXPECT_FALSE(dialog_->isVisible());

    // a selection on a page that is not shown is not chosen, and the dialog still closes
    dialog_->Open(778);
    // Page one stays shown, so page two's selection is ignored; nothing is reported, yet the
    // dialog still closes.
    dialog_->lvMagicOne->clearSelection();
    dialog_->lvMagicTwo->setCurrentRow(0);
    QTest::mouseClick(dialog_->btn2, Qt::LeftButton);
    EXPECT_EQ(chosen_.size(), 1u);
    EXPECT_FALSE(dialog_->isVisible());

    dialog_->Open(779);
    dialog_->pgcEmotion->setCurrentIndex(1);
    // A double-click chooses as btn2 does and never previews.
    DoubleClick(dialog_->lvMagicTwo, 0);
    EXPECT_EQ(chosen_.back(), (std::pair<uint32_t, uint32_t>{779, 1}));
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_TRUE(previewed_.empty());
}

TEST_F(MagicEmotionTest, PreviewReportsOnlyTheEmotion) {
    dialog_->lvMagicOne->setCurrentRow(0);
    // btn1 reports only the id, 2 from row 0, and leaves the dialog open.
    QTest::mouseClick(dialog_->btn1, Qt::LeftButton);
    EXPECT_EQ(previewed_, (std::vector<uint32_t>{2}));
    EXPECT_TRUE(chosen_.empty());
    EXPECT_TRUE(dialog_->isVisible());
}

// ---- seals

class SealTest : public EffectDialogsTest {
protected:
    void SetUp() override {
        // no stand-in picture here: seal 6 has no picture at all
        Picture("seal/5.bmp");
        Picture("seal/7.bmp");
        std::ofstream(dir_.File("SealList.xml"))
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?><SealList>"
               "<Seal SealID=\"5\" SealPrice=\"2000\" SealName=\"帅哥\" GroupID=\"9\"/>"
               "<Seal SealID=\"6\" SealPrice=\"1\" SealName=\"无图\" GroupID=\"3\" ShowTime=\"30\"/>"
               "<Seal SealID=\"7\" SealPrice=\"900\" SealName=\"新人\" GroupID=\"6\" ShowTime=\"60\"/>"
               "</SealList>";
        // LoadSealList returns how many seals it added: all three here, seal 6 included.
        ASSERT_EQ(LoadSealList(dir_.File("SealList.xml"), seals_), 3u);
        dialog_ = std::make_unique<TfmSeal>(seals_, Dir());
        dialog_->OnChoose = [this](uint32_t r, int32_t id) { chosen_.push_back({r, id}); };
        dialog_->Open(42);
    }
    THashList<TSealItem> seals_;
    std::unique_ptr<TfmSeal> dialog_;
    std::vector<std::pair<uint32_t, int32_t>> chosen_;
};

TEST_F(SealTest, PagesAndHoverTexts) {
    // GroupID picks the page: 9 goes to page one, 6 to the sixth tab and 3 to the third. A seal
    // without a picture is listed but carries no item flags, so it cannot be selected.
    EXPECT_EQ(Ids(dialog_->lvSealOne), (std::vector<int32_t>{5}));
    EXPECT_EQ(dialog_->lvSealSix->count(), 1);
    ASSERT_EQ(dialog_->lvSealThree->count(), 1);
    EXPECT_EQ(dialog_->lvSealThree->item(0)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(dialog_->pgcSeal->tabText(4), "专家鉴定类");

    QListWidgetItem *item = dialog_->lvSealOne->item(0);
    // Seal 5 has no ShowTime attribute, yet its texts show 15 minutes.
    EXPECT_EQ(item->toolTip(), "(全区)帅哥 价格：2000 时效：15分钟");
    emit dialog_->lvSealOne->itemEntered(item);
    EXPECT_EQ(dialog_->edtName->text(), "帅哥");
    EXPECT_EQ(dialog_->edtPrice->text(), "2000");
    EXPECT_EQ(dialog_->edtShowTime->text(), "全区15分钟");
}

TEST_F(SealTest, OkClosesDoubleClickStaysOpenAndOpeningShowsPageOne) {
    // Double-clicking on page six chooses seal 7 for receiver 42 and, unlike the magic emotions,
    // keeps the dialog open.
    dialog_->pgcSeal->setCurrentIndex(5);
    DoubleClick(dialog_->lvSealSix, 0);
    EXPECT_EQ(chosen_, (std::vector<std::pair<uint32_t, int32_t>>{{42, 7}}));
    EXPECT_TRUE(dialog_->isVisible());

    dialog_->pgcSeal->setCurrentIndex(2);
    DoubleClick(dialog_->lvSealThree, 0);  // no picture: not a seal to choose
    EXPECT_EQ(chosen_.size(), 1u);

    // Reopening returns to page one with the new receiver 43; OK then chooses and closes.
    dialog_->Open(43);
    EXPECT_EQ(dialog_->pgcSeal->currentIndex(), 0);
    dialog_->lvSealOne->setCurrentRow(0);
    QTest::mouseClick(dialog_->btnOK, Qt::LeftButton);
    EXPECT_EQ(chosen_.back(), (std::pair<uint32_t, int32_t>{43, 5}));
    EXPECT_FALSE(dialog_->isVisible());
}

TEST(CancelSealTipTest, ButtonsGiveTheirResults) {
    // A fresh modal tip is used per button: OK accepts, Cancel rejects, and both hide it.
    for (const bool ok : {true, false}) {
        TfmCancelSealTip tip;
        EXPECT_TRUE(tip.isModal());
        tip.show();
        QTest::mouseClick(ok ? tip.btnOK : tip.btnCancel, Qt::LeftButton);
        EXPECT_EQ(tip.result(), ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_FALSE(tip.isVisible());
    }
}

// ---- editors

class SpeakerEditorTest : public EffectDialogsTest {
protected:
    void SetUp() override {
        // Records each sent text together with the font it carried.
        editor_.OnSend = [this](const std::string &text, const TChatFont &font) {
            sent_.push_back(text);
            fonts_.push_back(font);
        };
        editor_.OnClosed = [this] { ++closed_; };
    }
    // dir_ lives in the base fixture, so it is built before these members and Dir() is valid in
    // their initialisers; the settings belong to member 10002.
    TRoomUserSettings settings_{Dir() + "Setting", 10002};
    TfrmSpeakerMsgEditor editor_{Dir()};
    std::vector<std::string> sent_;
    std::vector<TChatFont> fonts_;
    int closed_ = 0;
};

TEST_F(SpeakerEditorTest, TextAsItTravelsAndNothingWhenEmpty) {
    editor_.Open("发送小喇叭，每条将扣除500金币。", nullptr);
    EXPECT_EQ(editor_.lbl1->text(), "发送小喇叭，每条将扣除500金币。");
    const std::pair<const char *, const char *> cases[] = {{"<P>大家好</P>", "大家好"},
                                                           {"<P></P>", nullptr},
                                                           {"", nullptr},
                                                           {"  ", nullptr},
                                                           {"a</P>b", "a</P>b"}};
    // A single outer <P>...</P> is removed, and an empty or blank result sends nothing. An inner
    // </P> stays, and the editor is emptied after every click, sent or not.
    for (const auto &[typed, expected] : cases) {
        sent_.clear();
        editor_.WebEdit->setPlainText(typed);
        QTest::mouseClick(editor_.bttnSendMsg, Qt::LeftButton);
        EXPECT_EQ(sent_, expected ? std::vector<std::string>{expected} : std::vector<std::string>{}) << typed;
        EXPECT_TRUE(editor_.WebEdit->toPlainText().isEmpty()) << typed;
    }
    // Enter sends too; a picture travels as its file name
    sent_.clear();
    editor_.WebEdit->setPlainText("看");
    editor_.WebEdit->moveCursor(QTextCursor::End);
    // The inserted emoticon travels as [12.gif], its file name only, and Return sends like the
    // button.
    editor_.WebEdit->InsertEmotion(QString::fromStdString(Dir() + "Emotion/12.gif"));
    QTest::keyClick(editor_.WebEdit, Qt::Key_Return);
    EXPECT_EQ(sent_, (std::vector<std::string>{"看[12.gif]"}));

    // Closing reports once through OnClosed.
    editor_.close();
    EXPECT_EQ(closed_, 1);
}

TEST_F(SpeakerEditorTest, FontChangesAreAppliedSavedAndSent) {
    editor_.Open("", &settings_);
    // Each font control change is written to the settings at once: bold on, and size 14 stored
    // with its list index 3.
    editor_.btnBold->setChecked(true);
    editor_.cbFontSize->setCurrentText("14");
    const TFontSetting saved = settings_.Font();
    EXPECT_TRUE(saved.fsBold);
    EXPECT_EQ(saved.FontSize, 14);
    EXPECT_EQ(saved.FontSizeIndex, 3);
    EXPECT_TRUE(editor_.WebEdit->font().bold());

    editor_.WebEdit->setPlainText("喇叭");
    // The sent font carries the same bold and size, and the emptied editor keeps the font.
    QTest::mouseClick(editor_.bttnSendMsg, Qt::LeftButton);
    ASSERT_EQ(fonts_.size(), 1u);
    EXPECT_TRUE(fonts_[0].Bold);
    EXPECT_EQ(fonts_[0].Size, 14);
    EXPECT_TRUE(editor_.WebEdit->font().bold());  // re-applied to the emptied editor

    // A second editor opened with the same settings shows the saved choices.
    TfrmSpeakerMsgEditor again(Dir());
    again.Open("", &settings_);
    EXPECT_TRUE(again.btnBold->isChecked());
    EXPECT_EQ(again.cbFontSize->currentText(), "14");
}

TEST(GongGaoTest, SystemBoxOnlyWhenAskedAndCarriedBySend) {
    struct Case {
        bool visible, checked, expected;
    };
    // The system flag is sent true only when Open(true) showed the box and it is checked. A hidden
    // box gives false even when checked.
    const Case cases[] = {{false, true, false}, {true, true, true}, {true, false, false}};
    // One editor serves every case, and each Open sets the box's visibility again.
    TfrmGongGao editor{""};
    std::vector<bool> systems;
    editor.OnSend = [&](const std::string &text, const TChatFont &, bool system) {
        EXPECT_EQ(text, "公告");
        systems.push_back(system);
    };
    for (const Case &c : cases) {
        systems.clear();
        editor.Open(c.visible, nullptr);
        EXPECT_EQ(editor.cbIscmtSystem->isVisible(), c.visible);
        editor.cbIscmtSystem->setChecked(c.checked);
        // The <P> wrapper is removed before sending, as in the speaker editor, so the handler sees
        // the bare text.
        editor.WebEdit->setPlainText("<P>公告</P>");
        QTest::mouseClick(editor.btnOK, Qt::LeftButton);
        EXPECT_EQ(systems, std::vector<bool>{c.expected}) << c.visible << c.checked;
    }
    EXPECT_EQ(editor.windowTitle(), "公告");
}

}  // namespace
}  // namespace zv
