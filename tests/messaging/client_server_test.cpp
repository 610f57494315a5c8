// The hall server client against the reference chat and hall servers on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/foundation/DataFiles.h"
#include "client/messaging/HallClient.h"
#include "client/messaging/WindowMessages.h"
#include "platform/MessageQueue.h"
#include "protocol/Digest.h"
#include "server/Network.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/TempDir.h"

namespace zv {
namespace {

// chat and hall on the address (ports 0: any free port)
server::NetworkConfig Listening(uint32_t address, uint16_t chat_port) {
    server::NetworkConfig config;
    config.address = address;
    config.chat_port = chat_port;
    // Hall port 0 too; only the chat port is read back below.
    config.hall_port = 0;
    return config;
}

using namespace std::chrono_literals;

class WallClock final : public Clock {
public:
    // Real milliseconds since the epoch, for a server core that works in wall time.
    int64_t NowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

class ClientServerTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Set before TClient is created below, so the client loads this library.
        TSorvikBase::SetLibraryPath(ZV_SORVIK_PATH);
        store_ = server::testing::MakeStore();
        core_ = std::make_unique<server::ServerCore>(*store_, wall_, random_,
                                                     server::CoreOptions{.log = [](const std::string &) {}});
        network_ = std::make_unique<server::Network>(*core_);
        std::string error;
        // Chat port 0 lets the system pick a free port; it is read back below and written into the
        // client's settings, so the client connects to this server.
        ASSERT_TRUE(network_->Start(Listening(htonl(INADDR_LOOPBACK), 0), store_->Rooms(), error)) << error;

        // Every client file lives in the test's temporary directory.
        paths_.Settings = P("Setting/ClientSetting.ini");
        paths_.UsersHashes = P("IM/Users.58");
        paths_.SetupMarker = P("setup.xml");
        paths_.KeyDir = P("keys");
        TServerLine line;
        line.ChatServerPort = std::to_string(network_->chat_endpoint().port);
        TClientSettings(paths_.Settings, paths_.KeyDir).WriteServerLine(line);

        center_ = std::make_unique<TTransCenter>();
        // Without a network, the client could not reach the server, so the test stops here.
        ASSERT_TRUE(center_->HasNetwork());
        client_ = std::make_unique<TClient>(*center_, timers_, paths_, center_.get());
        // Each window records the message ids it receives, which tests read after WaitFor pumps
        // the queue.
        client_->MainWindow = main_.handle();
        client_->SafeBoxWindow = safebox_.handle();
        client_->LoginWindow = login_.handle();
    }
    void TearDown() override {
        client_.reset();
        center_.reset();
        network_.reset();
        TempDirTest::TearDown();
    }

    // The login window's wait: until the state leaves "waiting".
    uint8_t WaitLogin() {
        // Polls every 10 ms without pumping the queue. It returns the state once it leaves
        // lsWaiting, or after kPatience.
        for (const auto give_up = Now() + kPatience; client_->LoginState() == lsWaiting && Now() < give_up;)
            std::this_thread::sleep_for(10ms);
        return client_->LoginState();
    }
    template <class Pred>
    bool WaitFor(Pred pred) {
        for (const auto give_up = Now() + kPatience; Now() < give_up;) {
            // Pumping first delivers queued window messages, so predicates that read the message
            // vectors can become true.
            queue_.Pump();
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Only a failing test waits this long; a busy machine with sanitizers needs more than seconds.
    static constexpr auto kPatience = 60s;
    static std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

    WallClock wall_;
    server::testing::CountingRandom random_;
    std::unique_ptr<server::Store> store_;
    std::unique_ptr<server::ServerCore> core_;
    std::unique_ptr<server::Network> network_;
    TClientPaths paths_;
    ManualTimers timers_;
    MessageQueue queue_;
    std::vector<uint32_t> main_msgs_, safebox_msgs_, login_msgs_;
    Window main_{queue_,
                 [this](uint32_t m, uintptr_t, intptr_t) { return main_msgs_.push_back(m), intptr_t(0); }};
    Window safebox_{
        queue_, [this](uint32_t m, uintptr_t, intptr_t) { return safebox_msgs_.push_back(m), intptr_t(0); }};
    Window login_{queue_,
                  [this](uint32_t m, uintptr_t, intptr_t) { return login_msgs_.push_back(m), intptr_t(0); }};
    std::unique_ptr<TTransCenter> center_;
    std::unique_ptr<TClient> client_;
};

TEST_F(ClientServerTest, MemberLogsInAndGetsItsInformation) {
    client_->Login("20001", "pw-one");
    ASSERT_EQ(WaitLogin(), lsLoggedIn);
    EXPECT_EQ(client_->UserId(), 20001u);
    EXPECT_NE(client_->SessionKey(), 0u);
    ASSERT_TRUE(WaitFor([&] { return !client_->UserInfoValue("NickName").empty(); }));
    EXPECT_EQ(client_->UserInfoValue("NickName"), "nick20001");
    EXPECT_EQ(client_->UserInfoValue("UserMoney"), "5000");
    EXPECT_EQ(client_->UserGroup(), 3);
    EXPECT_EQ(core_->LiveSessions(), 1u);

    // heartbeat answered; logout ends the session on the server
    client_->StartHeartbeat();
    // Advancing the manual timers by one period sends the heartbeat.
    timers_.Advance(TClient::kHeartbeatMs);
    client_->Logout();
    // Logout ends the session asynchronously, so the count is awaited, not checked at once.
    EXPECT_TRUE(WaitFor([&] { return core_->LiveSessions() == 0; }));
}

TEST_F(ClientServerTest, LoginOutcomes) {
    client_->Login("20001", "wrong");
    EXPECT_EQ(WaitLogin(), lsFailed);
    client_->Login("20003", "pw-three");
    EXPECT_EQ(WaitLogin(), lsBanned);
    // Five failed logins lock account 20002, which explains why the right password afterwards
    // gives lsLocked.
    for (int i = 0; i < 5; ++i) {
        client_->Login("20002", "wrong");
        WaitLogin();
    }
    client_->Login("20002", "pw-two");  // locked even with the right password
    EXPECT_EQ(WaitLogin(), lsLocked);
    client_->GuestLogin();
    EXPECT_EQ(WaitLogin(), lsLoggedIn);
    // Guest ids start at 900000000, and guests are in group 0.
    EXPECT_GE(client_->UserId(), 900000000u);
    EXPECT_EQ(client_->UserGroup(), 0);
}

TEST_F(ClientServerTest, LineQueryAndSafeBox) {
    ASSERT_TRUE(client_->QueryLine());
    // The line answer goes to the login window, not to the main window.
    ASSERT_TRUE(WaitFor([&] { return !login_msgs_.empty(); }));
    EXPECT_EQ(login_msgs_[0], wm::kLineAnswer);
    EXPECT_EQ(client_->LineText(), "电信");

    client_->Login("20001", "pw-one");
    ASSERT_EQ(WaitLogin(), lsLoggedIn);
    ASSERT_TRUE(client_->OpenSafeBox("box-one"));
    ASSERT_TRUE(WaitFor([&] { return !safebox_msgs_.empty(); }));
    EXPECT_EQ(safebox_msgs_[0], wm::kSafeBoxOpened);
    EXPECT_EQ(client_->SafeBoxValues()[0], 100u);  // safe-box gold

    // Moving 1000 into the box: the user's money drops from 5000 to 4000, and the box rises from
    // 100 to 1100.
    ASSERT_TRUE(client_->SafeBoxTransfer(0, 1000, 0));  // deposit 1000 gold
    ASSERT_TRUE(WaitFor([&] { return safebox_msgs_.size() >= 2; }));
    EXPECT_EQ(safebox_msgs_[1], wm::kSafeBoxTransferred);
    EXPECT_EQ(client_->UserInfoValue("UserMoney"), "4000");
    EXPECT_EQ(client_->SafeBoxValues()[0], 1100u);
}

}  // namespace
}  // namespace zv
