// The gift dialogs offscreen: who can be picked, what the boxes check, the totals and the gold check,
// the reward gift's refusals, the fireworks dialog's state and the gift log viewer.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "client/room/ui/GiftDialogs.h"
#include "client/room/ui/GiftPanel.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

// Builds a catalogue entry and hands ownership to the list under its id. The defaults leave the
// gift ticked (Notick false) and exchanged at 100 percent; the viewer test overrides both to check
// the points and gold columns.
void AddGift(THashList<TGift> &list, int32_t id, const char *name, int32_t price, int32_t group,
             bool notick = false, int32_t percent = 100) {
    auto g = std::make_unique<TGift>();
    g->GiftID = id;
    g->GiftName = name;
    g->GiftUnit = "个";
    g->GiftPrice = price;
    g->GroupID = group;
    g->Notick = notick;
    g->ExchangePercent = percent;
    list.Add(uint32_t(id), std::move(g));
}

// Only id, type, online status and room role are set, and the nickname is derived from the id. For
// example, 20003 gives "用户20003", which the row text check rebuilds from MemberAt.
TMemberEntry Member(uint32_t id, uint8_t type, uint8_t status = 0, uint8_t role = 0) {
    TMemberEntry m;
    m.User.UserId = id;
    m.User.UserType = type;
    m.User.NickName = "用户" + std::to_string(id);
    m.User.State.OnlineStatus = status;
    m.User.State.RoomRole = role;
    return m;
}

// A program directory with the pictures the dialogs read; the stand-in gift picture is 101.
class GiftDialogsTest : public ::testing::Test {
protected:
    // The two mark bitmaps get different solid colours, so one grabbed pixel tells which mark a
    // row painted.
    static inline const QColor kChecked{0, 200, 0}, kUnchecked{0, 0, 200};
    // The suite shares one catalogue, built once. Gift 1000 in group 1 is the batch gift the
    // dialog must leave out, 11 is the only other group 1 gift, and 501 and 502 are the two group
    // 5 gifts at 50000 and 80000.
    static void SetUpTestSuite() {
        AddGift(gifts_, 1000, "批量", 0, 1);
        AddGift(gifts_, 11, "玫瑰", 100, 1);
        AddGift(gifts_, 501, "跑车", 50000, 5);
        AddGift(gifts_, 502, "游艇", 80000, 5);
    }
    // Empties the static list so the suite's gifts don't carry over into later suites.
    static void TearDownTestSuite() { gifts_.Clear(); }
    // Every test gets a fresh directory. Only pictures 101 and 501 exist among the gifts, so 11
    // and 502 have no bitmap under their own id.
    void SetUp() override {
        const std::pair<const char *, QColor> files[] = {{"GiftImage/101.bmp", Qt::red},
                                                         {"GiftImage/501.bmp", Qt::red},
                                                         {"Images/Checked.bmp", kChecked},
                                                         {"Images/UnChecked.bmp", kUnchecked}};
        for (const auto &[file, colour] : files) {
            // The folders are created first, because QImage::save writes only the file and fails
            // when its folder is absent.
            std::filesystem::create_directories(std::filesystem::path(dir_.File(file)).parent_path());
            QImage image(30, 30, QImage::Format_RGB32);
            image.fill(colour);
            // A failed save stops SetUp here, so no test runs against a half-built directory.
            ASSERT_TRUE(image.save(QString::fromStdString(dir_.File(file)), "BMP"));
        }
    }
    // The dialogs receive the directory with a trailing separator.
    std::string Dir() const { return dir_.path().string() + "/"; }

    static THashList<TGift> gifts_;
    test::ScopedTempDir dir_{"gift_dialogs"};
    // Each entry is caption and text joined by "|", recorded from a dialog's Message callback in
    // place of a real box.
    std::vector<QString> messages_;
};
THashList<TGift> GiftDialogsTest::gifts_;

class BatchGiftTest : public GiftDialogsTest {
protected:
    // The opener's own id, passed to Open so the list can leave the opener out.
    static constexpr uint32_t kMe = 10002;
    void SetUp() override {
        GiftDialogsTest::SetUp();
        dialog_ = std::make_unique<TfmBatchGift>(gifts_, Dir());
        // Both callbacks only record, so a click on send can be checked without any network or
        // message box.
        dialog_->Message = [this](const QString &c, const QString &t) { messages_.push_back(c + "|" + t); };
        dialog_->OnSend = [this](std::vector<TBatchGiftItem> items) { sent_.push_back(std::move(items)); };
    }
    // Seven members cover each exclusion and each selection box: the opener, a type 1, a hidden
    // type 3, a type 8, a type 15, a role 3 and a plain type 3.
    void Open(int64_t gold) {
        dialog_->Open({Member(kMe, 3), Member(20001, 1), Member(20002, 3, 3), Member(20003, 8),
                       Member(20004, 15), Member(20005, 3, 0, 3), Member(20006, 3)},
                      kMe, gold);
    }
    // Ids are sorted so comparisons hold whatever order the list shows its rows in.
    std::vector<uint32_t> Rows(bool checked_only) const {
        std::vector<uint32_t> ids;
        for (int row = 0; row < dialog_->lvUsers->count(); ++row)
            if (!checked_only || dialog_->Checked(row)) ids.push_back(dialog_->MemberAt(row).User.UserId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::unique_ptr<TfmBatchGift> dialog_;
    std::vector<std::vector<TBatchGiftItem>> sent_;
};

TEST_F(BatchGiftTest, ListsOtherVisibleMembersAndTheGroupsGifts) {
    Open(0);
    // The opener (10002), the type 1 member (20001) and the member with online status 3 (20002)
    // are left out, leaving four rows.
    EXPECT_EQ(Rows(false), (std::vector<uint32_t>{20003, 20004, 20005, 20006}));
    EXPECT_EQ(dialog_->lvUsers->item(0)->text(), QString::fromStdString(dialog_->MemberAt(0).User.NickName) +
                                                     "(" + QString::number(dialog_->MemberAt(0).User.UserId) +
                                                     ")");
    ASSERT_EQ(dialog_->cbGift->count(), 1);  // the batch gift itself is not offered
    EXPECT_EQ(dialog_->lblGiftName->text(), "玫瑰");
    EXPECT_EQ(dialog_->lblGiftPrice->text(), "100");
    EXPECT_TRUE(dialog_->Image1->pixmap().isNull());  // no picture of its own
    // Index 4 lists the two group 5 gifts and shows the first, which has its own picture.
    dialog_->cbGroup->setCurrentIndex(4);
    EXPECT_EQ(dialog_->cbGift->count(), 2);
    EXPECT_EQ(dialog_->lblGiftName->text(), "跑车");
    EXPECT_FALSE(dialog_->Image1->pixmap().isNull());
}

TEST_F(BatchGiftTest, RowsDrawTheirMarkAndAClickOnItTogglesIt) {
    Open(0);
    // A real size gives the rows geometry before visualRect and grab are used.
    dialog_->resize(600, 400);
    QWidget *viewport = dialog_->lvUsers->viewport();
    const QRect first = dialog_->lvUsers->visualRect(dialog_->lvUsers->model()->index(0, 0));
    const QRect second = dialog_->lvUsers->visualRect(dialog_->lvUsers->model()->index(1, 0));
    // The viewport is grabbed anew on each call, so the checks after a click see the repainted
    // rows.
    auto pixel = [&](QPoint at) { return viewport->grab().toImage().pixelColor(at); };
    EXPECT_EQ(pixel(first.topLeft() + QPoint(5, 5)), kUnchecked);
    // The first row is white and the second light grey, so alternate rows are shaded.
    EXPECT_EQ(pixel(QPoint(first.right() - 2, first.top() + 1)), QColor(Qt::white));
    EXPECT_EQ(pixel(QPoint(second.right() - 2, second.top() + 1)), QColor(234, 234, 234));  // 15395562

    // A click on the mark area toggles the check, updates the count label and repaints the row as
    // selected.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, first.topLeft() + QPoint(5, 5));
    EXPECT_TRUE(dialog_->Checked(0));
    EXPECT_EQ(dialog_->lblCount->text(), "1");
    EXPECT_EQ(pixel(first.topLeft() + QPoint(5, 5)), kChecked);
    EXPECT_EQ(pixel(QPoint(first.right() - 2, first.top() + 1)),
              QColor(109, 193, 255));                                  // 16761197, selected
    QTest::mouseClick(viewport, Qt::LeftButton, {}, second.center());  // off the mark: selects only
    EXPECT_FALSE(dialog_->Checked(1));
    EXPECT_EQ(dialog_->lvUsers->currentRow(), 1);
}

TEST_F(BatchGiftTest, SelectionBoxesCheckAndClearTheirRows) {
    struct Case {
        // A pointer to member lets one table drive all four boxes through the same steps.
        QCheckBox *TfmBatchGift::*box;
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {&TfmBatchGift::cbSelectAll, {20003, 20004, 20005, 20006}},
        {&TfmBatchGift::cbZhuChi, {20003}},
        {&TfmBatchGift::CheckBoxVIP, {20004}},
        {&TfmBatchGift::cbManager, {20005}},
    };
    for (const Case &c : cases) {
        Open(0);
        // Reaches the case's box on the current dialog, which the Open above has just reset.
        QCheckBox *box = (*dialog_).*c.box;
        box->setChecked(true);
        // Each box checks exactly the rows of its kind: select all checks all four, the others
        // check one member each.
        EXPECT_EQ(Rows(true), c.ids) << box->text().toStdString();
        EXPECT_EQ(dialog_->lblCount->text(), QString::number(c.ids.size()));
        // Clearing a box unchecks the rows it checked, here leaving none.
        box->setChecked(false);
        EXPECT_TRUE(Rows(true).empty()) << box->text().toStdString();
    }
    // a new opening starts with the boxes cleared
    Open(0);
    dialog_->cbZhuChi->setChecked(true);
    // Reopening clears the boxes and every row check.
    Open(0);
    EXPECT_FALSE(dialog_->cbZhuChi->isChecked());
    EXPECT_TRUE(Rows(true).empty());
}

TEST_F(BatchGiftTest, TotalsIn64BitsAndTheGoldCheck) {
    Open(0);
    dialog_->cbGroup->setCurrentIndex(4);  // 跑车 50000
    // Three rows at 99999 each give a count of 299997. At 50000 each, the total is 14999850000,
    // which a 32-bit integer cannot hold.
    for (int row : {0, 1, 3}) dialog_->SetChecked(row, true);
    dialog_->cbCount->setCurrentText("99999");
    EXPECT_EQ(dialog_->lblCount->text(), "299997");
    EXPECT_EQ(dialog_->lblMoney->text(), "14999850000");

    struct Case {
        int64_t gold;
        bool sends;
    };
    // Gold one short of the total is refused with a message, while the exact total sends, so the
    // check is total greater than gold.
    for (const Case c : {Case{14999849999, false}, Case{14999850000, true}}) {
        Open(c.gold);
        dialog_->cbGroup->setCurrentIndex(4);
        dialog_->cbSelectAll->setChecked(true);
        // Select all checks all four rows, and unchecking row 2 leaves the same three rows as
        // above.
        dialog_->SetChecked(2, false);
        dialog_->cbCount->setCurrentText("99999");
        messages_.clear();
        sent_.clear();
        dialog_->btnSendGift->click();
        EXPECT_EQ(sent_.size(), c.sends ? 1u : 0u) << c.gold;
        EXPECT_EQ(messages_, c.sends ? std::vector<QString>{} : std::vector<QString>{"提示|您的金币不足！"});
        // A refusal keeps the dialog open and rejected, and a send closes it as accepted.
        EXPECT_EQ(dialog_->isVisible(), !c.sends);
        EXPECT_EQ(dialog_->result(), c.sends ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST_F(BatchGiftTest, SendsOneItemPerCheckedRowInListOrder) {
    Open(1000000);
    dialog_->cbGroup->setCurrentIndex(4);
    dialog_->cbGift->setCurrentIndex(1);  // 游艇
    // Rows are checked out of order, yet the items come out in list order: row 1, then row 3.
    for (int row : {3, 1}) dialog_->SetChecked(row, true);
    dialog_->cbCount->setCurrentText("abc");  // not a number: one each
    // With a count that isn't a number, each row counts once: 2 rows × 80000 = 160000.
    EXPECT_EQ(dialog_->lblMoney->text(), "160000");
    dialog_->btnSendGift->click();
    ASSERT_EQ(sent_.size(), 1u);
    ASSERT_EQ(sent_[0].size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const TBatchGiftItem &item = sent_[0][i];
        EXPECT_EQ(item.ReceiverID, dialog_->MemberAt(i == 0 ? 1 : 3).User.UserId);
        EXPECT_EQ(item.GiftID, 502);
        // GroupByte carries the gift's group, 5 for 游艇.
        EXPECT_EQ(item.GroupByte, 5);
        EXPECT_EQ(item.Quantity, 1);
    }
    // nothing checked: nothing happens
    Open(1000000);
    // A click with no row checked sends nothing and leaves the dialog open.
    dialog_->btnSendGift->click();
    EXPECT_EQ(sent_.size(), 1u);
    EXPECT_TRUE(dialog_->isVisible());
}

class RewordGiftTest : public GiftDialogsTest {
protected:
    struct Given {
        uint32_t receiver;
        int32_t gift, quantity;
        std::string message;
        uint8_t group;
    };
    // The directory is a parameter so a test can point the dialog at a folder with no pictures.
    void Make(const std::string &dir) {
        dialog_ = std::make_unique<TfmRewordGift>(gifts_, dir);
        dialog_->Tip = [this](const std::string &t) { tips_.push_back(t); };
        // Records each give and returns give_result_, so a test can make the send fail.
        dialog_->Give = [this](uint32_t r, int32_t g, int32_t q, const std::string &m, uint8_t group) {
            given_.push_back({r, g, q, m, group});
            return give_result_;
        };
    }
    std::unique_ptr<TfmRewordGift> dialog_;
    std::vector<std::string> tips_;
    std::vector<Given> given_;
    bool give_result_ = true;
};

TEST_F(RewordGiftTest, ListsLuxuryGiftsAndRefusesBadQuantities) {
    Make(Dir());
    // Only the two group 5 gifts are listed, in catalogue order.
    ASSERT_EQ(dialog_->lvGift->count(), 2);
    EXPECT_EQ(dialog_->lvGift->item(1)->text(), "游艇");
    EXPECT_FALSE(dialog_->lvGift->item(1)->icon().isNull());  // the stand-in picture
    EXPECT_EQ(dialog_->lvGift->item(0)->toolTip(), "礼物:【跑车】 价格：50000");
    dialog_->Open(30001, "小红");
    EXPECT_EQ(dialog_->lblUserName->text(), "小红");
    // Opening selects the first enabled gift, 501.
    EXPECT_EQ(dialog_->SelectedGift(), 501);
    dialog_->lvGift->setCurrentRow(1);

    // Zero, a negative, text that isn't a number and 10000000 are each refused with one tip, and
    // the dialog stays open. Since 9999999 passes below, the accepted range ends there.
    for (const char *text : {"0", "10000000", "abc", "-5"}) {
        tips_.clear();
        dialog_->cbCount->setCurrentText(text);
        dialog_->btnSend->click();
        EXPECT_EQ(tips_, std::vector<std::string>{"请选择或输入正确的数量!"}) << text;
        EXPECT_TRUE(dialog_->isVisible()) << text;
    }
    EXPECT_TRUE(given_.empty());

    // Typing 45 characters leaves 40, so the message box caps its length.
    QTest::keyClicks(dialog_->edtReword, QString(45, QChar('a')));
    EXPECT_EQ(dialog_->edtReword->text().size(), 40);
    dialog_->cbCount->setCurrentText("9999999");
    tips_.clear();
    dialog_->btnSend->click();
    ASSERT_EQ(given_.size(), 1u);
    EXPECT_EQ(given_[0].receiver, 30001u);
    EXPECT_EQ(given_[0].gift, 502);
    EXPECT_EQ(given_[0].quantity, 9999999);
    EXPECT_EQ(given_[0].message, std::string(40, 'a'));
    EXPECT_EQ(given_[0].group, 5);
    EXPECT_TRUE(tips_.empty());
    EXPECT_FALSE(dialog_->isVisible());

    // A failed give still closes the dialog, after a failure tip.
    give_result_ = false;
    dialog_->Open(30001, "小红");
    dialog_->btnSend->click();
    EXPECT_EQ(tips_, std::vector<std::string>{"发送失败!"});
    EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(RewordGiftTest, GiftsWithoutAnyPictureCannotBePicked) {
    // With no picture files at all, every item is disabled, nothing is selected, SelectedGift is
    // 0, and send only asks for a gift.
    Make(dir_.File("empty"));
    ASSERT_EQ(dialog_->lvGift->count(), 2);
    EXPECT_EQ(dialog_->lvGift->item(0)->flags(), Qt::NoItemFlags);
    dialog_->Open(30001, "小红");
    EXPECT_EQ(dialog_->SelectedGift(), 0);
    dialog_->btnSend->click();
    EXPECT_EQ(tips_, std::vector<std::string>{"请选择礼物!"});
    EXPECT_TRUE(given_.empty());
}

TEST_F(GiftDialogsTest, FireworksDialogKeepsTypeStyleAndMessage) {
    // The two prices feed the labels: 100000 for the current room (type 0) and 300000 for the type
    // 1 option.
    TfmFireworks dialog(TFireworksPrices{100000, 300000}, Dir());
    std::vector<int> previews;
    std::vector<std::tuple<uint8_t, int, std::string>> sent;
    dialog.OnPreview = [&](int style) { previews.push_back(style); };
    dialog.OnSend = [&](uint8_t type, int style, const std::string &m) { sent.emplace_back(type, style, m); };
    // The style is 1 before the first Open.
    EXPECT_EQ(dialog.FireIndex(), 1);

    dialog.Open(0);
    EXPECT_TRUE(dialog.rbCurRoom->isChecked());
    EXPECT_EQ(dialog.FireType(), 0);
    EXPECT_EQ(dialog.lblMoney->text(), "(当前房间100000金币,平均分配给本房间管理)");
    dialog.Open(1);
    EXPECT_TRUE(dialog.rbQuanQu->isChecked());
    EXPECT_EQ(dialog.FireType(), 1);
    EXPECT_EQ(dialog.lblMoney->text(), "(当前房间300000金币，平均分配给本房间游客以外的所有用户)");
    // Each type button click updates FireType at once.
    dialog.rbCurRoom->click();
    EXPECT_EQ(dialog.FireType(), 0);
    dialog.rbQuanQu->click();

    QRadioButton *styles[] = {dialog.rb1, dialog.rb2, dialog.rb3, dialog.rb4, dialog.rb5, dialog.rb6};
    const char *captions[] = {"玫瑰烟花", "生日烟花", "元宝烟花", "么么烟花", "心跳烟花", "炸弹烟花"};
    // Going from the last style down means every click changes the index from its previous value.
    for (int i = 5; i >= 0; --i) {
        styles[i]->click();
        EXPECT_EQ(dialog.FireIndex(), i + 1);
        EXPECT_EQ(styles[i]->text(), captions[i]);
    }
    dialog.rb4->click();
    dialog.btnPreview->click();
    // Preview reports the currently chosen style, 4, and sends nothing.
    EXPECT_EQ(previews, std::vector<int>{4});

    // Text longer than the limit is cut to kMessageChars characters.
    dialog.mmoReword->setPlainText(QString(120, QChar(u'花')));
    EXPECT_EQ(dialog.mmoReword->toPlainText().size(), TfmFireworks::kMessageChars);
    dialog.mmoReword->setPlainText("  生日快乐 \n");
    dialog.btnSend->click();
    ASSERT_EQ(sent.size(), 1u);
    // The message sent is trimmed of surrounding spaces and the newline, while the box keeps the
    // text as typed.
    EXPECT_EQ(sent[0], std::make_tuple(uint8_t(1), 4, std::string("生日快乐")));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());

    dialog.Open(1);  // nothing is reset by a send
    EXPECT_EQ(dialog.FireIndex(), 4);
    EXPECT_TRUE(dialog.rb4->isChecked());
    EXPECT_EQ(dialog.mmoReword->toPlainText(), "  生日快乐 \n");
}

TEST_F(GiftDialogsTest, ViewerListsBothDirectionsTotalsAndSearches) {
    THashList<TGift> gifts;
    // 玫瑰 converts at 50 percent and 金条 is marked Notick, so received gifts split between a points
    // column and a gold column.
    AddGift(gifts, 11, "玫瑰", 100, 1, false, 50);
    AddGift(gifts, 21, "金条", 200, 4, true);
    TfrmGiftViewer viewer(gifts);
    std::vector<QString> messages;
    viewer.Message = [&](const QString &c, const QString &t) { messages.push_back(c + "|" + t); };
    // Entries with 1 appear in the send list and those with 2 in the receive list. Gift 999 is not
    // in the catalogue and is dropped. The true flag shows the sender as 神秘人.
    std::vector<TSeReGiftInfo> log = {
        {1, 11, 3, 30001, "阿明", 0, false},
        {2, 11, 2, 30002, "小红", 0, false},
        {2, 21, 1, 30003, "老王", 0, true},
        {2, 999, 5, 30004, "不在目录", 0, false},
    };
    viewer.Open(log);
    auto cells = [](QTreeWidget *v, int row) {
        QStringList out;
        for (int c = 0; c < v->columnCount(); ++c) out << v->topLevelItem(row)->text(c);
        // The last column holds a time, which varies between runs and so is left out.
        out.removeLast();  // time
        return out;
    };
    ASSERT_EQ(viewer.LV_Send->topLevelItemCount(), 1);
    EXPECT_EQ(cells(viewer.LV_Send, 0), (QStringList{"30001", "阿明", "玫瑰", "3", "300"}));
    ASSERT_EQ(viewer.LV_Recv->topLevelItemCount(), 2);
    // For 玫瑰, 2 × 100 × 50% gives 100 points and 0 gold. For 金条, being Notick, 1 × 200 goes to
    // gold and 0 to points.
    EXPECT_EQ(cells(viewer.LV_Recv, 0), (QStringList{"30002", "小红", "玫瑰", "2", "100.000000", "0"}));
    EXPECT_EQ(cells(viewer.LV_Recv, 1), (QStringList{"神秘人", "神秘人", "金条", "1", "0", "200.000000"}));
    EXPECT_EQ(viewer.Lb_SendGold->text(), "总赠送金币：300");
    EXPECT_EQ(viewer.Lb_RecvGold->text(), "总接收金币：200");
    EXPECT_EQ(viewer.Lb_RecvPoints->text(), "总接收积分：100");

    viewer.pcGift->setCurrentWidget(viewer.LV_Recv);
    viewer.Cb_FindType->setCurrentIndex(0);
    // An id search with text that isn't a number shows one message and leaves the list unfiltered.
    viewer.Ed_Find->setText("30x");
    viewer.Bu_Find->click();
    EXPECT_EQ(messages, std::vector<QString>{"提示信息|用户ID错误，请重新输入"});
    EXPECT_EQ(viewer.LV_Recv->topLevelItemCount(), 2);

    viewer.Cb_FindType->setCurrentIndex(1);
    viewer.Ed_Find->setText("小");
    // A nickname search filters only the current tab, down to the one row matching 小.
    viewer.Bu_Find->click();
    ASSERT_EQ(viewer.LV_Recv->topLevelItemCount(), 1);
    EXPECT_EQ(viewer.LV_Recv->topLevelItem(0)->text(1), "小红");
    EXPECT_EQ(viewer.LV_Send->topLevelItemCount(), 1);  // the other tab is left as it was
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// What the user types into a quantity box, over what it showed.
QString TypeInto(QComboBox *box, const QString &keys) {
    // The window must be active before keys reach the line edit, and selectAll makes the typed
    // keys replace the current text.
    QWidget *window = box->window();
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    box->lineEdit()->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), keys);
    return box->currentText();
}

// The three editable quantity boxes must keep exactly what is typed. A list entry starting with
// the same digit must not complete it.
TEST_F(GiftDialogsTest, TypedQuantitiesAreNotCompletedFromTheList) {
    THashList<TGift> gifts;
    TGiftPanel panel(nullptr, Dir());
    TfmBatchGift batch(gifts, Dir());
    TfmRewordGift reword(gifts, Dir());
    const struct {
        const char *box;
        QComboBox *combo;
    } cases[] = {{"panel", panel.cbGiveNum}, {"batch", batch.cbCount}, {"reword", reword.cbCount}};
    for (const auto &c : cases) {
        ASSERT_TRUE(c.combo->isEditable()) << c.box;
        // each list holds longer numbers starting with these
        for (const char *typed : {"2", "5", "9"}) EXPECT_EQ(TypeInto(c.combo, typed), typed) << c.box;
    }
    TypeInto(panel.cbGiveNum, "2");
    // QuantityText returns the typed text, not a list entry.
    EXPECT_EQ(panel.QuantityText(), "2");
}

}  // namespace
}  // namespace zv
