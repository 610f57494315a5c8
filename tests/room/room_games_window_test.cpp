// Dice, the exchange and the games in the room window offscreen: the exchange dialog with its rate and
// the points as its text, the dice button, the game tab, the game window's commands through the room's
// messages, the purchase dialog, the disclaimer hook, and a sweep for buttons and menu items that do
// nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <filesystem>

#include "client/features/MessageDialogs.h"
#include "client/room/RoomGames.h"
#include "client/room/ui/FormBigRoom.h"
#include "client/room/ui/GameWindow.h"
#include "client/room/ui/GiftPanel.h"
#include "protocol/room/RoomGames.h"
#include "protocol/room/RoomSession.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

// A sender that copies each outgoing body into sent and reports success. Types lists each body's
// first byte, the message type.
struct Bodies : ITransSender {
    std::vector<std::vector<uint8_t>> sent;
    bool SendTo(uint32_t, uint16_t, uint8_t, const void *body, uint16_t length, uint16_t, uint32_t, uint32_t,
                uint32_t, uint8_t) override {
        const auto *p = static_cast<const uint8_t *>(body);
        sent.emplace_back(p, p + length);
        return true;
    }
    std::vector<uint8_t> Types() const {
        std::vector<uint8_t> t;
        for (const auto &b : sent) t.push_back(b[0]);
        return t;
    }
};

// Reads four bytes at offset at in host order; the caller makes sure they are there.
uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class RoomGamesWindowTest : public ::testing::Test {
protected:
    // Opens the window as user 10002 in room 1001 and delivers an entry with 50000 coins, 8000
    // points, an exchange rate of 80 and 100 coins per game point. sent is cleared so the setup's
    // own requests are not counted.
    void SetUp() override {
        form_ = std::make_unique<TFormBigRoom>(queue_, sender_, timers_, nullptr, nullptr);
        // A no-op, so that a failure opens no dialog while the test runs.
        form_->ShowFailure = [](const QString &, const QString &) {};
        TRoomLoginParam p;
        p.UserId = 10002;
        p.RoomId = 1001;
        p.UserGroup = 3;
        p.ServerAddr = 0x0100007f;
        p.ServerPort = 8201;
        form_->OpenRoom(p);
        room::EnterReply r;
        r.UserId = 10002;
        r.EntryId = 77;
        r.Coins = 50000;
        r.Points = 8000;
        r.Room.RoomId = 1001;
        r.Room.PointsExchange = 80;
        r.Room.GamePointsExchange = 100;
        r.User.UserId = 10002;
        r.User.UserType = 3;
        Deliver(room::Encode(r));
        sender_.sent.clear();
    }
    void Deliver(const std::vector<uint8_t> &body) {
        // Types of 128 and up are dispatched on channel 3 and lower ones on 4. Pumping the queue
        // lets the window's queued work run before the test looks at it.
        form_->Session().Dispatch(body[0] >= 128 ? 3 : 4, body[0], body.data(), body.size());
        queue_.Pump();
    }

    Bodies sender_;
    ManualTimers timers_;
    MessageQueue queue_;
    std::unique_ptr<TFormBigRoom> form_;
};

TEST_F(RoomGamesWindowTest, ExchangeDialogShowsTheRateAndThePointsAndSendsTheAnswer) {
    QString percent, input, caption, message;
    // the dialog is modal: it is read and answered once it shows
    QTimer::singleShot(0, [&] {
        auto *dlg = qobject_cast<TfrmShowInfo *>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        caption = dlg->windowTitle();
        message = dlg->labelShowInfo->text();
        percent = dlg->lbPercent->text();
        input = dlg->edtInput->text();
        dlg->edtInput->setText(" 1500 ");
        dlg->button1->click();
    });
    QTest::mouseClick(form_->btnJifenduih, Qt::LeftButton);
    EXPECT_EQ(caption, "积分兑换");
    EXPECT_EQ(message, "请输入要兑换多少积分？");
    EXPECT_EQ(percent, "兑换率为80%");
    // The input starts out holding the points balance, 8000, and the rate label comes from
    // PointsExchange 80.
    EXPECT_EQ(input, "8000");
    ASSERT_EQ(sender_.sent.size(), 1u);
    EXPECT_EQ(sender_.sent[0][0], msg::kExchangePoints);
    // The typed " 1500 " arrives trimmed. Offset 12 holds the amount, read here as its low 32
    // bits.
    EXPECT_EQ(U32(sender_.sent[0], 12), 1500u);

    // With AskExchange set, the dialog is skipped: the hook returns 1 as the button pressed and
    // fills in the text.
    form_->AskExchange = [](const QString &, const QString &, int, QString &text) {
        text = "999";
        return 1;
    };
    QTest::mouseClick(form_->btnJifenduih, Qt::LeftButton);
    EXPECT_EQ(sender_.sent.size(), 1u);  // below 1000: a tip, no request
}

TEST_F(RoomGamesWindowTest, DiceButtonThrowsOnceInFiveSecondsAndARefusalIsATip) {
    // The second click falls within five seconds of the first, so only one dice request goes out.
    QTest::mouseClick(form_->btnDice, Qt::LeftButton);
    QTest::mouseClick(form_->btnDice, Qt::LeftButton);
    EXPECT_EQ(sender_.Types(), std::vector<uint8_t>{msg::kDice});
    EXPECT_EQ(form_->btnDice->toolTip(), "骰子");
    // Earlier output is drained so only the reply's lines are checked.
    form_->Output().TakePass();
    Deliver(room::Encode(room::DiceReply{1, 10002, 1, 0}));
    std::string shown;
    for (const auto &s : form_->Output().TakePass()) shown += s.Html;
    EXPECT_NE(shown.find("掷骰子失败，您的金币不足"), std::string::npos) << shown;
}

TEST_F(RoomGamesWindowTest, GameWindowTurnsTheMoviesCommandsIntoRequests) {
    // OpenGame creates the game window reached through the static GameWindow, titled with the game
    // name and bridged to its id.
    form_->OpenGame(TGame{102, "赛马"});
    TfrmGame *game = TFormBigRoom::GameWindow();
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->windowTitle(), "赛马");
    EXPECT_EQ(game->Bridge.GameId, 102u);
    int too_few = 0;
    game->ShowTooFewPoints = [&] { ++too_few; };
    // With no game points, GameStart calls ShowTooFewPoints and sends nothing.
    game->Bridge.GamePoints = 0;
    game->Bridge.Command("GameStart", "");
    EXPECT_EQ(too_few, 1);
    EXPECT_TRUE(sender_.sent.empty());

    // This user's game points reply reaches both the bridge and the window's point and coin
    // labels.
    Deliver(room::Encode(room::GamePointsReply{10002, 3, 49000}));
    EXPECT_EQ(game->Bridge.GamePoints, 3u);
    EXPECT_EQ(form_->lblGamePoint->text(), "3");
    EXPECT_EQ(form_->lblMoney->text(), "49000");
    game->Bridge.Command("GameStart", "");
    ASSERT_EQ(sender_.sent.size(), 1u);
    EXPECT_EQ(sender_.sent[0], (std::vector<uint8_t>{82, 0, 0, 0, 0x12, 0x27, 0, 0, 102, 0, 0, 0}));
    // A start answer of 1 spends a point (3 to 2); an answer of 0 shows the too-few notice a
    // second time.
    Deliver(room::Encode(room::GameStartReply{55, 1}));
    EXPECT_EQ(game->Bridge.GamePoints, 2u);
    Deliver(room::Encode(room::GameStartReply{56, 0}));
    EXPECT_EQ(too_few, 2);
    game->Bridge.Command("GameOver", "");
    EXPECT_EQ(sender_.Types(), (std::vector<uint8_t>{82, 81}));

    // game 1 buys game points through its own dialog
    QString seen;
    // Game 1 opens the purchase dialog instead of a game. The hook sees the current 3 points and
    // the room's 100 coins per point, and its answer "5" becomes a buy request for 5.
    form_->AskGamePoints = [&](const QString &caption, const QString &message, uint32_t points,
                               const QString &per_point, QString &text) {
        seen = caption + "|" + message + "|" + QString::number(points) + "|" + per_point;
        text = "5";
        return 1;
    };
    form_->OpenGame(TGame{1, "游戏兑点"});
    EXPECT_EQ(seen, "金币兑点|请输入要兑换多少游戏点数？|3|100");
    EXPECT_EQ(sender_.sent.back(), (std::vector<uint8_t>{83, 0, 0, 0, 0x12, 0x27, 0, 0, 5, 0, 0, 0}));

    // the window outlives its room, which it no longer calls
    form_.reset();
    EXPECT_FALSE(game->Bridge.OnStart);
    EXPECT_FALSE(game->isVisible());
}

TEST_F(RoomGamesWindowTest, DisclaimerOpensThroughTheHallsHook) {
    int opened = 0;
    // Before OpenDeclare is set the link does nothing, so only the second activation counts.
    emit form_->lblDeclare->linkActivated("#");
    form_->OpenDeclare = [&] { ++opened; };
    emit form_->lblDeclare->linkActivated("#");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(form_->lblDeclare->text(), "<a href=\"#\">声明</a>");
}

// Games are listed under tab 6, which stays hidden while the list is empty. Game 1 has
// GameItem/1.bmp, while game 102 has no picture at first.
TEST(GameTab, GamesWithAPictureCanBeOpened) {
    test::ScopedTempDir dir("game_tab");
    std::filesystem::create_directories(dir.path() / "GameItem");
    QImage picture(30, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QString::fromStdString(dir.File("GameItem/1.bmp")), "BMP"));
    TGiftPanel panel(nullptr, dir.path().string() + "/");
    std::vector<int32_t> opened;
    panel.OnGameDoubleClicked = [&](const TGame &g) { opened.push_back(g.GameID); };

    THashList<TGame> games;
    panel.BuildGames(games);
    EXPECT_FALSE(panel.pgcGift->isTabVisible(6));
    games.Add(1, std::make_unique<TGame>(TGame{1, "游戏兑点"}));
    games.Add(102, std::make_unique<TGame>(TGame{102, "赛马大赛跑"}));
    panel.BuildGames(games);
    EXPECT_TRUE(panel.pgcGift->isTabVisible(6));
    EXPECT_EQ(panel.pgcGift->tabText(6), "游戏");
    ASSERT_EQ(panel.lvGame->count(), 2);
    QListWidgetItem *buy = panel.GameItemOf(1);
    ASSERT_NE(buy, nullptr);
    EXPECT_EQ(buy->text(), "游戏兑");
    EXPECT_EQ(buy->toolTip(), "游戏兑点，您可用金币换取游戏点数");
    // no picture of its own and no stand-in: shown, but without a hint and doing nothing
    QListWidgetItem *bare = panel.lvGame->item(1);
    EXPECT_EQ(bare->text(), "赛马大");
    EXPECT_TRUE(bare->toolTip().isEmpty());
    // Activating the bare item opens nothing; only game 1 reaches OnGameDoubleClicked.
    emit panel.lvGame->itemActivated(bare);
    emit panel.lvGame->itemActivated(buy);
    EXPECT_EQ(opened, std::vector<int32_t>{1});

    // the stand-in picture makes every game playable
    ASSERT_TRUE(picture.save(QString::fromStdString(dir.File("GameItem/101.bmp")), "BMP"));
    panel.BuildGames(games);
    ASSERT_NE(panel.GameItemOf(102), nullptr);
    EXPECT_EQ(panel.GameItemOf(102)->toolTip(), "赛马大赛跑 双击进入游戏！");
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// Reads how many slots a signal has; the sweep only asks whether anything listens.
struct Listeners : QObject {
    // receivers() is protected in QObject. Casting to this derived type reaches it without any
    // Listeners object ever existing.
    static int Of(const QObject *o, const char *signal) {
        return static_cast<const Listeners *>(o)->receivers(signal);
    }
};

// A button counts as doing something if it has a menu, or if anything listens to clicked or
// pressed. An action is skipped if it is a separator, holds a submenu or has no text; otherwise it
// needs a triggered or toggled listener.
TEST_F(RoomGamesWindowTest, SweepEveryButtonAndMenuItemDoesSomething) {
    std::vector<QString> idle;
    const auto buttons = form_->findChildren<QPushButton *>();
    const auto actions = form_->findChildren<QAction *>();
    // Requiring more than 20 of each keeps an empty or partly built window from passing the sweep.
    ASSERT_GT(buttons.size(), 20);  // the panels' buttons are swept too
    ASSERT_GT(actions.size(), 20);
    for (QPushButton *b : buttons) {
        if (b->menu() || Listeners::Of(b, SIGNAL(clicked(bool))) > 0 ||
            Listeners::Of(b, SIGNAL(pressed())) > 0)
            continue;
        idle.push_back(b->objectName() + " " + b->text());
    }
    for (QAction *a : actions) {
        if (a->isSeparator() || a->menu() || a->text().isEmpty() ||
            Listeners::Of(a, SIGNAL(triggered(bool))) > 0 || Listeners::Of(a, SIGNAL(toggled(bool))) > 0)
            continue;
        idle.push_back(a->objectName() + " " + a->text());
    }
    // gtest evaluates the streamed message only when the expectation fails, so front() is read
    // only when idle has entries.
    EXPECT_TRUE(idle.empty()) << idle.front().toStdString() << " and " << idle.size() - 1 << " more";
}

}  // namespace
}  // namespace zv
