/*
 * Exercises the hall's dialogs against a TClient logged in through a recording fake hall: the safe
 * box, options, face chooser, user information, disclaimer and camera picture settings.
 * RecordingHall stores each request by message type, answers a login at once, and feeds replies
 * back into the client through Deliver. HallDialogsTest logs in user 10001, delivers that user's
 * own profile, and then clears the record, so each test sees only its own requests. Answers reach
 * the windows only after queue_.Pump(), so tests deliver and then pump before checking. Dialog
 * hooks such as ShowBox and OpenInBrowser are replaced by recorders, so no real box or browser
 * opens.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QWebEngineView>
#include <cstring>

#include "client/foundation/Brand.h"
#include "client/foundation/DataFiles.h"
#include "client/hall/Declare.h"
#include "client/hall/OptionForm.h"
#include "client/hall/SafeBox.h"
#include "client/hall/UserWindows.h"
#include "client/hall/VideoPropertyPage.h"
#include "client/hall/VolumeDialog.h"
#include "platform/Gbk.h"
#include "platform/Paths.h"
#include "protocol/Digest.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTypes.h"
#include "tests/media/fake_mixer.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

// Records every hall request and answers the login.
class RecordingHall : public ITransSender {
public:
    // Must be set before the first login is sent, because the login answer is delivered through
    // this pointer.
    TClient *client = nullptr;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sent;
    bool SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *body, uint16_t length, uint16_t,
                uint32_t, uint32_t, uint32_t, uint8_t) override {
        const auto *p = static_cast<const uint8_t *>(body);
        // Keeps a copy of the body, since the caller's buffer does not outlive the call.
        sent.emplace_back(type, std::vector<uint8_t>(p, p + length));
        // The address and port of the last request are echoed in every delivery, so a reply comes
        // from where the client sent.
        addr_ = addr;
        port_ = port;
        // Answered from inside SendTo itself, before the client's Login call returns.
        if (type == msg::kLogin)
            Deliver(msg::kLoginAnswer, hall::Encode(hall::LoginAnswer{0, 10001, 9, 0, 0, 0, 3, ""}));
        return true;
    }
    void Deliver(uint8_t type, const hall::Body &body) {
        client->OnMessage(TTransMsg{3, type, body.data(), body.size(), addr_, port_});
    }
    // Searches from the end, so the most recent request of that type wins. With none, an empty
    // body is returned, and callers that decode it get nothing back.
    const std::vector<uint8_t> &Last(uint8_t type) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->first == type) return it->second;
        static const std::vector<uint8_t> none;
        return none;
    }
    uint32_t addr_ = 0;
    uint16_t port_ = 0;
};

class HallDialogsTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        SetProgramDirForTesting(dir_.string());
        paths_ = {P("Setting/ClientSetting.ini"), P("IM/Users.58"), P("setup.xml"), P("keys")};
        // A default server line must exist before TClient reads its settings.
        TClientSettings(paths_.Settings, paths_.KeyDir).WriteServerLine(TServerLine{});
        client_ = std::make_unique<TClient>(hall_, timers_, paths_);
        // Linked before Login, because the login answer is delivered through client.
        hall_.client = client_.get();
        client_->Login("10001", "oldpass1");
        hall::UserInfoAnswer own;
        own.UserId = 10001;
        // Key=value lines separated by CRLF; the dialogs read the nickname, money and points from
        // here.
        own.Text = "UserGroup=3\r\nNickName=Lan\r\nFaceIndex=2\r\nUserMoney=500\r\nUserTick=40\r\nSex=女";
        hall_.Deliver(msg::kUserInfoAnswer, hall::Encode(own));
        // Forgets the login and profile traffic, so each test checks only the requests it caused.
        hall_.sent.clear();
    }
    void TearDown() override {
        // The client goes before the base teardown, while the fake hall and the queue are still
        // alive.
        client_.reset();
        TempDirTest::TearDown();
    }
    void PutPicture(const std::string &relative) {
        std::filesystem::create_directories((dir_ / relative).parent_path());
        // A 40 by 40 red bitmap is enough for a face picture to load.
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(QString::fromStdString(P(relative)), "BMP"));
    }

    RecordingHall hall_;
    ManualTimers timers_;
    MessageQueue queue_;
    TClientPaths paths_;
    std::unique_ptr<TClient> client_;
    std::vector<std::pair<QString, QString>> boxes_;
};

// ---- safe box

class SafeBoxTest : public HallDialogsTest {
protected:
    void SetUp() override {
        HallDialogsTest::SetUp();
        box_ = std::make_unique<TfmSafeBox>(queue_, *client_);
        // The box and browser hooks are replaced before Prepare, so nothing that Prepare shows
        // escapes to a real window.
        box_->ShowBox = [this](const QString &caption, const QString &text) {
            boxes_.push_back({caption, text});
        };
        box_->OpenInBrowser = [this](const std::string &url) { urls_.push_back(url); };
        box_->Prepare();
    }
    void TearDown() override {
        box_.reset();
        HallDialogsTest::TearDown();
    }
    // Delivers a safe box answer with the given result, gold and points, then pumps the queue so
    // the window reacts.
    void Opened(uint8_t result, int64_t gold = 0, int64_t points = 0) {
        hall_.Deliver(msg::kSafeBoxAnswer, hall::Encode(hall::SafeBoxAnswer{gold, points, result}));
        queue_.Pump();
    }
    hall::OpenSafeBoxRequest LastOpen() const {
        const auto &b = hall_.Last(msg::kOpenSafeBox);
        // Dereferenced without a check, so it is called only after an open request has been sent.
        return *hall::DecodeOpenSafeBoxRequest(b.data(), b.size());
    }
    hall::SafeBoxTransferRequest LastTransfer() const {
        const auto &b = hall_.Last(msg::kSafeBoxTransfer);
        return *hall::DecodeSafeBoxTransferRequest(b.data(), b.size());
    }
    std::unique_ptr<TfmSafeBox> box_;
    std::vector<std::string> urls_;
};

TEST_F(SafeBoxTest, PasswordWithdrawAndTheirAnswers) {
    EXPECT_EQ(box_->pages->currentWidget(), box_->ts1);
    EXPECT_EQ(box_->lblWelcome->text(), "亲爱的Lan欢迎来到保险箱！");
    EXPECT_EQ(box_->lblMoney->text(), "您的账户当前余额为：500币");
    EXPECT_EQ(box_->lblTick->text(), "当前积分为：40");
    QStringList notes;
    for (QLabel *l : box_->ts1->findChildren<QLabel *>()) notes << l->text();
    EXPECT_TRUE(notes.contains("您若已经设置二级密码，可将账户余额存入保险箱中，防止被盗！"))
        << notes.join("|").toStdString();

    box_->lnkQuery->click();
    // The query link sends the hash of an empty password and selects row 2 of the left list.
    EXPECT_EQ(LastOpen().PasswordHash, MD5Hex(""));
    EXPECT_EQ(box_->lvLeft->currentRow(), 2);
    Opened(0);
    ASSERT_EQ(box_->pages->currentWidget(), box_->ts3);
    EXPECT_EQ(box_->edtLevel2Pass->text(), "0");

    // The surrounding spaces are trimmed before hashing, so the request carries MD5Hex("second").
    box_->edtLevel2Pass->setText(" second ");
    box_->btnSureLevel2Pass->click();
    EXPECT_EQ(LastOpen().PasswordHash, MD5Hex("second"));
    // Result 1 means a wrong second-level password: a box is shown and the page does not change.
    Opened(1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], (std::pair<QString, QString>{"提示信息", "二级密码错误！"}));
    // 7000000000 is more than 32 bits hold, and it is shown in full.
    Opened(0, 7000000000LL, 30);
    ASSERT_EQ(box_->pages->currentWidget(), box_->ts4);
    EXPECT_EQ(box_->lblSafeBoxMoney->text(), "7000000000");
    EXPECT_EQ(box_->lblSafeBoxTick->text(), "30");

    // withdraw: gold is needed, empty points count as 0
    box_->edtQMoney->setText(" ");
    hall_.sent.clear();
    box_->btnQMoney->click();
    EXPECT_EQ(boxes_.back().second, "金额不能为空！");
    EXPECT_TRUE(hall_.sent.empty());
    // The minus sign is dropped, so "-500" sends 500, and an empty points field sends 0. Operation
    // 1 is a withdrawal.
    box_->edtQMoney->setText("-500");
    box_->edtQTick->clear();
    box_->btnQMoney->click();
    auto t = LastTransfer();
    EXPECT_EQ(t.Operation, 1);
    EXPECT_EQ(t.First, 500);
    EXPECT_EQ(t.Second, 0);
    // The answer brings the wallet to 1000 and the box to 6999999500; the wallet amount updates
    // the client's UserMoney.
    hall_.Deliver(msg::kSafeBoxTransferAnswer,
                  hall::Encode(hall::SafeBoxTransferAnswer{1000, 6999999500LL, 40, 30, 0}));
    queue_.Pump();
    EXPECT_EQ(boxes_.back(), (std::pair<QString, QString>{"取款提示", "取款成功！"}));
    EXPECT_EQ(box_->lblSafeBoxMoney->text(), "6999999500");
    EXPECT_EQ(client_->UserInfoValue("UserMoney"), "1000");

    // Going back shows the front page with the balance updated from the transfer answer.
    box_->lnkBack->click();
    EXPECT_EQ(box_->pages->currentWidget(), box_->ts1);
    EXPECT_EQ(box_->lblMoney->text(), "您的账户当前余额为：1000币");

    // no second-level password yet
    box_->lnkQuery->click();
    // Result 2 means no second-level password is set yet, and it leads to its own page.
    Opened(2);
    EXPECT_EQ(box_->pages->currentWidget(), box_->ts5);
    box_->lnkSetPass->click();
    // Setting a password opens the login page, and recharging opens the recharge page with the
    // user ID appended.
    box_->lnkRecharge->click();
    ASSERT_EQ(urls_.size(), 2u);
    EXPECT_EQ(urls_[0], WebAddresses().UrlWwwLogin);
    EXPECT_EQ(urls_[1], WebAddresses().UrlRecharge + "?userId=10001");
}

// Deposits are operation 0. Gold must not be empty and neither may points, unlike a withdrawal,
// where empty points count as 0.
TEST_F(SafeBoxTest, DepositChecksAmountsAndErrors) {
    box_->lnkDeposit->click();
    Opened(0);
    ASSERT_EQ(box_->pages->currentWidget(), box_->ts2);
    EXPECT_EQ(box_->edtCMoney->text(), "0");
    // Thirteen characters cap the typed gold amount.
    EXPECT_EQ(box_->edtCMoney->maxLength(), 13);
    struct Case {
        const char *gold, *points, *refusal;
        int64_t sent_gold, sent_points;
    } cases[] = {{"-500", "7", "", 500, 7},
                 {"abc", "-3", "", 0, 3},
                 {" 12 ", "1x", "", 12, 0},
                 {"", "5", "金额不能为空！", 0, 0},
                 {"5", " ", "积分不能为空！", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gold);
        hall_.sent.clear();
        boxes_.clear();
        box_->edtCMoney->setText(c.gold);
        box_->edtCTick->setText(c.points);
        box_->btnCMoney->click();
        if (*c.refusal) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0], (std::pair<QString, QString>{"提示", c.refusal}));
            EXPECT_TRUE(hall_.sent.empty());
        } else {
            auto t = LastTransfer();
            EXPECT_EQ(t.Operation, 0);
            EXPECT_EQ(t.First, c.sent_gold);
            EXPECT_EQ(t.Second, c.sent_points);
        }
    }
    // This button puts the points field back to 0.
    box_->btn2->click();
    EXPECT_EQ(box_->edtCTick->text(), "0");

    boxes_.clear();
    // Error 0 is a success, reported as a deposit.
    hall_.Deliver(msg::kSafeBoxTransferAnswer, hall::Encode(hall::SafeBoxTransferAnswer{400, 100, 40, 0, 0}));
    queue_.Pump();
    EXPECT_EQ(boxes_.back(), (std::pair<QString, QString>{"存款提示", "存款成功！"}));
    // Codes 1 and 11 report a deposit, while 2 and 21 report a withdrawal of gold and of points.
    const std::pair<uint8_t, std::pair<QString, QString>> errors[] = {
        {1, {"存款提示", "存款失败，存入金额大于总金额！"}},
        {2, {"取款提示", "取款失败，取款金额大于总存款金额！"}},
        {11, {"存款提示", "存积分失败，存入积分大于总积分！"}},
        {21, {"取积分提示", "取积分失败，取积分金额大于总积分金额！"}}};
    for (const auto &[error, box] : errors) {
        boxes_.clear();
        hall_.Deliver(msg::kSafeBoxTransferAnswer,
                      hall::Encode(hall::SafeBoxTransferAnswer{0, 0, 0, 0, error}));
        queue_.Pump();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0], box);
    }
    boxes_.clear();
    // An unlisted code, 5 here, shows no box at all.
    hall_.Deliver(msg::kSafeBoxTransferAnswer, hall::Encode(hall::SafeBoxTransferAnswer{0, 0, 0, 0, 5}));
    queue_.Pump();
    EXPECT_TRUE(boxes_.empty());
}

// ---- options

class OptionsTest : public HallDialogsTest {
protected:
    void SetUp() override {
        HallDialogsTest::SetUp();
        form_ = std::make_unique<TfrmOption>(queue_, *client_, paths_);
        form_->ShowBox = [this](const QString &text) { boxes_.push_back({"提示信息", text}); };
        // The camera list includes a blank name and a padded one, to check that the first is
        // dropped and the second trimmed.
        form_->ListCameras = [] { return std::vector<std::string>{"Cam A", "  ", " Cam B "}; };
        // Opens the first page, the user's own information.
        form_->ListClicked(0);
    }
    void TearDown() override {
        form_.reset();
        HallDialogsTest::TearDown();
    }
    // Gives an empty text when no profile request was sent or it does not decode.
    std::string LastProfileText() const {
        const auto &b = hall_.Last(msg::kUpdateProfile);
        auto r = hall::DecodeProfileRequest(b.data(), b.size());
        return r ? r->Text : std::string();
    }
    void Answer(uint32_t result) {
        hall_.Deliver(msg::kProfileAnswer, hall::EncodeProfileAnswer(result));
        queue_.Pump();
    }
    std::unique_ptr<TfrmOption> form_;
};

TEST_F(OptionsTest, PasswordRefusals) {
    // The stored hash the old password is checked against.
    const std::string stored = PasswordHashOf("oldpass1");
    struct Case {
        const char *old_password, *new_password, *repeated, *refusal;
    } cases[] = {{"oldpass1", "", "", "密码不能为空。"},
                 {"oldpass1", "abc def1", "abc def1", "密码不能含有非法字符。"},
                 {"oldpass1", "ab%cdef", "ab%cdef", "密码不能含有非法字符。"},
                 {"oldpass1", "abcde", "abcde", "密码长度不能少于6位"},
                 {"oldpass1", "zhang01", "zhang01", "密码不能和用户名相同"},
                 {"oldpass1", "123456", "123456", "您的密码过于简单，最好是数字和字母的组合"},
                 {"wrongold", "newpass9", "newpass9", "旧密码有误。"},
                 {"oldpass1", "newpass9", "newpass8", "两次输入的密码不一致。"},
                 {"oldpass1", "newpass9", "newpass9", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(PasswordChangeRefusal(c.old_password, c.new_password, c.repeated, "zhang01", stored),
                  c.refusal)
            << c.new_password;
}

TEST_F(OptionsTest, ProfileAndPasswordChangeTravelAsHashes) {
    EXPECT_EQ(form_->UserID->text(), "10001");
    EXPECT_EQ(form_->NickName->text(), "Lan");
    EXPECT_EQ(form_->Sex->currentText(), "女");
    TClientSettings settings(paths_.Settings, paths_.KeyDir);
    // The remembered hash and the user list both start with the old hash, so the test can see them
    // replaced after success.
    settings.RememberPasswordHash("10001", PasswordHashOf("oldpass1"));
    PutRaw("IM/Users.58", "10001=" + PasswordHashOf("oldpass1") + "\r\n");

    // a wrong old password never leaves the window
    form_->NickName->setText("Lan<b>");
    // A markup character in the nickname is refused before anything is sent.
    form_->btnSaveInfo->click();
    EXPECT_EQ(boxes_.back().second, "昵称不能为空或含有非法字符。");
    form_->NickName->setText("Lanlan");
    // Face 12 is chosen through the face form, just as a click would choose it.
    form_->FaceForm()->OnSelect(12);
    form_->cbChangePassword->setChecked(true);
    form_->edtOldPassword->setText("guess123");
    form_->edtNewPassword->setText("newpass9");
    form_->edtRepPassword->setText("newpass9");
    form_->btnSavePassword->click();
    EXPECT_EQ(boxes_.back().second, "旧密码有误。");
    EXPECT_TRUE(hall_.sent.empty());

    // the server refuses (its own check of the old password): nothing changes here
    form_->edtOldPassword->setText("oldpass1");
    form_->btnSavePassword->click();
    // One profile request carries the nickname, the face, and the old and new passwords as hashes;
    // the plain passwords appear nowhere in it.
    const std::string text = LastProfileText();
    EXPECT_NE(text.find("NickName=Lanlan\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nFaceIndex=12\r\n"), std::string::npos);
    EXPECT_NE(text.find("OldPass=" + PasswordHashOf("oldpass1")), std::string::npos);
    EXPECT_NE(text.find("UserPass=" + PasswordHashOf("newpass9")), std::string::npos);
    EXPECT_EQ(text.find("newpass9"), std::string::npos);
    EXPECT_EQ(text.find("oldpass1"), std::string::npos);
    // The pages are disabled while an answer is awaited.
    EXPECT_FALSE(form_->PageControlEM->isEnabled());
    // Result 1 is a refusal: the pages come back and the client keeps the old nickname and
    // password hash.
    Answer(1);
    EXPECT_EQ(boxes_.back().second, "更新失败");
    EXPECT_TRUE(form_->PageControlEM->isEnabled());
    EXPECT_EQ(client_->PasswordHash(), PasswordHashOf("oldpass1"));
    EXPECT_EQ(client_->UserInfoValue("NickName"), "Lan");

    form_->btnSavePassword->click();
    // Result 0 applies the changes to the client, where UserPass is not kept. The new hash is
    // stored in the client, in the remembered settings and in the user list, and the password
    // fields are reset.
    Answer(0);
    EXPECT_EQ(boxes_.back().second, "服务器已经接受您的更新。");
    EXPECT_EQ(client_->UserInfoValue("NickName"), "Lanlan");
    EXPECT_EQ(client_->UserInfoValue("FaceIndex"), "12");
    EXPECT_EQ(client_->UserInfoValue("UserPass"), "");
    EXPECT_EQ(client_->PasswordHash(), PasswordHashOf("newpass9"));
    EXPECT_EQ(TClientSettings(paths_.Settings, paths_.KeyDir).RememberedPasswordHash("10001"),
              PasswordHashOf("newpass9"));
    EXPECT_EQ(GetUtf8("IM/Users.58"), "10001=" + PasswordHashOf("newpass9") + "\r\n");
    EXPECT_FALSE(form_->cbChangePassword->isChecked());
    EXPECT_TRUE(form_->edtNewPassword->text().isEmpty());
}

TEST_F(OptionsTest, CameraAndFolderAreSavedOnOkOnly) {
    // The saved camera name is written first, so the camera page must select it on opening.
    TClientSettings(paths_.Settings, paths_.KeyDir).ini().WriteString("Video", "VideoDevName", "Cam B");
    form_->ListClicked(3);
    // The blank entry is dropped and " Cam B " is trimmed, leaving two cameras.
    ASSERT_EQ(form_->cbVideoDev->count(), 2);
    EXPECT_EQ(form_->cbVideoDev->currentText(), "Cam B");
    EXPECT_TRUE(form_->edtPicSavePath->isReadOnly());

    form_->cbVideoDev->setCurrentIndex(0);
    // Cancelling keeps the saved camera as it was.
    form_->btnCancel->click();
    EXPECT_EQ(TClientSettings(paths_.Settings).Video().VideoDevName, "Cam B");

    form_->ChooseFolder = [this] { return QString::fromStdString(P("shots")); };
    form_->btnBrowse->click();
    form_->cbVideoDev->setCurrentIndex(1);
    // OK saves the camera's name and its position 2 in the unfiltered list, even though it is item
    // 1 in the box. The folder is saved with a trailing slash and is created on disk.
    form_->btnOK->click();
    const TVideoSetting v = TClientSettings(paths_.Settings).Video();
    EXPECT_EQ(v.VideoDevName, "Cam B");
    EXPECT_EQ(v.VideoDevIndex, 2);
    EXPECT_EQ(v.PicSavePat, P("shots") + "/");
    EXPECT_EQ(v.VideoRateFS, 6400);
    EXPECT_EQ(v.VideoFrameNS, 7);
    EXPECT_TRUE(std::filesystem::is_directory(P("shots")));
}

TEST_F(OptionsTest, WebItemsArePagesOfTheWindowAndTheCarListOpensOnItsOwnPage) {
    form_->show();
    const std::string id = "?userid=10001";
    EXPECT_EQ(TfrmOption::PageAddress(form_->wbAuthority), WebAddresses().UrlUserGroupPage + id);
    EXPECT_EQ(TfrmOption::PageAddress(form_->wbIcon), WebAddresses().UrlImgExplain);
    const std::pair<int, QWidget *> pages[] = {
        {5, form_->wbAuthority}, {6, form_->wbIcon}, {7, form_->pgcCar}, {0, form_->tbSelfInfo}};
    // Each left row opens its page, and the group title takes that row's text.
    for (const auto &[row, page] : pages) {
        form_->ListClicked(row);
        EXPECT_EQ(form_->PageControlEM->currentWidget(), page) << row;
        EXPECT_EQ(form_->GpbCaption->title(), form_->ListViewLeft->item(row)->text()) << row;
    }
    form_->ListClicked(7);
    EXPECT_EQ(form_->pgcCar->currentWidget(), static_cast<QWidget *>(form_->wbUserCar));
    EXPECT_EQ(form_->pgcCar->tabText(1), "名车行");
    EXPECT_EQ(TfrmOption::PageAddress(form_->wbUserCar), WebAddresses().UrlUserCar + id);

    // Pages of the car shop stay in place, and true lets that navigation go on.
    EXPECT_TRUE(form_->CarNavigation(WebAddresses().UrlUserCar + id + "&page=2"));
    // A car list address is refused in place; the window then switches to its own car list page,
    // which loads the program's own address with the user ID.
    EXPECT_FALSE(form_->CarNavigation("http://example.com/shop/CarList.ASPX?x=1"));
    // The switch happens later through the event loop, so the test waits for it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return form_->pgcCar->currentWidget() == static_cast<QWidget *>(form_->wbCarList); }));
    EXPECT_EQ(TfrmOption::PageAddress(form_->wbCarList), WebAddresses().UrlCarList + id);

    // After logout, saving is refused with the not-logged-in message.
    client_->Logout();
    form_->btnSaveInfo->click();
    EXPECT_EQ(boxes_.back().second, "您还没有登陆，不能保存用户设置，请先登陆。");
}

TEST_F(OptionsTest, SoundAndVoiceSettingsUseTheProgramsOwnVolumeControl) {
    test::FakeCard first, second;
    // The first card's Master control sits at 16 of 0 to 31, and the second card's capture control
    // at 31.
    first("Master") = {0, 31, 16};
    second("Capture", TMixerDevice::Capture) = {0, 31, 31};
    TMivaneBase::SetLibraryPath("/nonexistent/libMivane.so");  // the cards' mixers
    // The form makes its volume control from the two fake cards instead of real ones.
    form_->MakeVolume = [&] { return std::make_unique<TVolumControl>(test::FakeCards({&first, &second})); };
    EXPECT_TRUE(form_->btnSoundSet->isEnabled());
    EXPECT_TRUE(form_->btnVoiceSet->isEnabled());

    form_->btnSoundSet->click();
    TfrmVolume *sound = form_->SoundDialog();
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(sound->isVisible());
    EXPECT_EQ(sound->windowTitle(), "设置声音");
    // 16 of 31 scales to 16 * 65535 / 31, about 33824 on the slider; the tolerance allows for
    // rounding in the scale.
    EXPECT_NEAR(sound->tbVolume->value(), 16 * 65535 / 31, 2200);
    // The top of the slider, 65535, is written to the card as its maximum, 31.
    sound->tbVolume->setValue(65535);
    EXPECT_EQ(first("Master").value, 31);
    sound->cbMute->setChecked(true);
    EXPECT_FALSE(first("Master").on) << "muted";

    form_->btnVoiceSet->click();
    TfrmVolume *voice = form_->VoiceDialog();
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->windowTitle(), "设置语音");
    // The voice dialog has no mute box.
    EXPECT_FALSE(voice->cbMute->isVisibleTo(voice));
    // The capture control is at 31 of 31, so the slider shows 65535.
    EXPECT_EQ(voice->tbVolume->value(), 65535);
    voice->tbVolume->setValue(0);
    EXPECT_EQ(second("Capture", TMixerDevice::Capture).value, 0);
}

// ---- face pictures and the chooser

TEST_F(HallDialogsTest, FacePicturesAndTheChooser) {
    // Face 7 is a bitmap, 75 is a GIF, and 90 falls back to face 1.
    const std::pair<int, std::string> paths[] = {{7, "face/7.bmp"}, {75, "face/75.gif"}, {90, "face/1.bmp"}};
    for (const auto &[face, relative] : paths) EXPECT_EQ(FacePicturePath(face), P(relative));

    // Face 5 is left out, so loading stops after face 4.
    for (const char *f : {"face/1.bmp", "face/2.bmp", "face/3.bmp", "face/4.bmp", "face/6.bmp"})
        PutPicture(f);
    TFaceForm chooser;
    EXPECT_EQ(chooser.Count(), 4);  // loading stops at the missing face 5
    chooser.DrawGrid();
    // With 50-pixel cells, the grid is 350 wide and 50 high.
    EXPECT_EQ(chooser.Grid().size(), QSize(350, 50));
    std::vector<int> chosen;
    chooser.OnSelect = [&chosen](int face) { chosen.push_back(face); };
    chooser.show();
    // At 50 pixels a cell, x 125 is the third cell, face 3; choosing it hides the chooser.
    chooser.ClickAt(125, 10);
    EXPECT_FALSE(chooser.isVisible());
    chooser.show();
    // x 175 is the fourth cell, face 4, the last one loaded, so nothing is chosen.
    chooser.ClickAt(175, 10);  // the last loaded picture is never offered
    chooser.ClickAt(25, 60);   // below the grid
    EXPECT_EQ(chosen, std::vector<int>{3});
    EXPECT_FALSE(chooser.isVisible());
}

TEST_F(HallDialogsTest, UserInformationKeepsWhatANewAnswerLacks) {
    PutPicture("face/7.bmp");
    TUserInfoForm form(queue_);
    std::vector<uint32_t> asked;
    // Records each user the form asks to refresh.
    form.OnRefresh = [&asked](uint32_t n) { asked.push_back(n); };
    // Showing the form for a user asks for that user's information first.
    form.ShowFor(20002);
    // A key named after a button does not change the button, and a line with an empty key is
    // ignored.
    form.Fill(20002, "NickName=Bob\r\nSex=男\r\nFaceIndex=7\r\nGrade=VIP\r\nbtnClose=x\r\n=y");
    EXPECT_EQ(form.UserID->text(), "20002");
    EXPECT_EQ(form.NickName->text(), "Bob");
    EXPECT_EQ(form.lblGrade->text(), "VIP");
    EXPECT_EQ(form.btnClose->text(), "关闭");
    EXPECT_FALSE(form.FaceIndex->pixmap().isNull());
    // Sex is missing from this answer, so the previous value stays. The unreadable FaceIndex is
    // skipped and the later 75 is used.
    form.Fill(30003, "NickName=Eve\r\nFaceIndex=abc\r\nFaceIndex=75");
    EXPECT_EQ(form.NickName->text(), "Eve");
    EXPECT_EQ(form.Sex->text(), "男");
    EXPECT_FALSE(form.FaceIndex->pixmap().isNull());
    // Update asks for the user last filled, 30003, not the one first shown.
    form.btnUpdate->click();
    EXPECT_EQ(asked, (std::vector<uint32_t>{20002, 30003}));
    form.btnClose->click();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(HallDialogsTest, DisclaimerNamesTheBrand) {
    // Both texts and the signature carry the brand name from WebAddresses.
    TfmDeclare *w = ShowDeclareWindow();
    const QString brand = QString::fromStdString(WebAddresses().BrandName);
    EXPECT_EQ(w->windowTitle(), "免责声明");
    EXPECT_TRUE(w->lblText1->text().startsWith("    " + brand + "为互联网公共视频互动平台"));
    EXPECT_EQ(w->lblText2->text(),
              "    " + brand + "不对任何非官方内容承担任何直接、间接、附带或衍生的损失和责任。");
    EXPECT_EQ(w->lblSign->text(), brand);
    // A second call returns the same window instead of opening another.
    EXPECT_EQ(ShowDeclareWindow(), w);
}

// "画质调节" shows each control of the camera's page as a named slider at its range and value, and a
// moved slider reaches the camera at once.
TEST(VideoPropertyPage, EachControlIsASliderThatChangesTheCamera) {
    // Adds a record of Set calls to the page. The callbacks capture nothing, so Set reaches the
    // record by casting the page pointer it is given.
    struct Page : TAVPropertyPage {
        std::vector<std::pair<int32_t, int32_t>> set;
    } page{};
    std::strcpy(page.DeviceName, "Zavira Test Pattern Camera");
    page.Count = 2;
    page.Control = [](TAVPropertyPage *, int32_t i, TAVName &label, int32_t *minimum, int32_t *maximum,
                      int32_t *value) {
        // Control 0 is labelled BRIGHTNESS, ranging from -1000 to 1000 at 0; control 1 is
        // Exposure, from 0 to 1000 at 250.
        std::strcpy(label, i == 0 ? "BRIGHTNESS" : "Exposure");
        *minimum = i == 0 ? -1000 : 0;
        *maximum = 1000;
        *value = i == 0 ? 0 : 250;
    };
    page.Set = [](TAVPropertyPage *self, int32_t i, int32_t v) {
        static_cast<Page *>(self)->set.push_back({i, v});
    };
    TfrmVideoProperty dialog(page);
    EXPECT_EQ(dialog.windowTitle(), "画质调节");
    ASSERT_EQ(dialog.Sliders.size(), 2u);
    // A known label is shown translated, while an unknown one such as Exposure is kept as the
    // camera gives it.
    EXPECT_EQ(dialog.Sliders[0]->accessibleName(), "亮度");
    EXPECT_EQ(dialog.Sliders[1]->accessibleName(), "Exposure");
    EXPECT_EQ(dialog.Sliders[0]->minimum(), -1000);
    EXPECT_EQ(dialog.Sliders[1]->value(), 250);
    // Moving a slider calls Set at once with the control's index and the new value.
    dialog.Sliders[0]->setValue(600);
    EXPECT_EQ(page.set, (std::vector<std::pair<int32_t, int32_t>>{{0, 600}}));
}

}  // namespace
}  // namespace zv

// the options window shows web pages
int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
