// The hall server client: login and session with the chat server, the user's own information, the
// profile, the safe box, the line query, heartbeats and the one-time install report. Answers arrive on
// the transport's delivery threads; TClient stores what they carry and posts window messages, and
// the windows read the stored values on their own thread.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "client/messaging/TransCenter.h"
#include "platform/Timers.h"
#include "platform/ZvWindow.h"

namespace zv {

enum TLoginState : uint8_t {
    lsIdle = 0,
    lsWaiting = 1,
    lsFailed = 2,
    lsLoggedIn = 4,
    lsBanned = 5,
    lsLocked = 6,
};

struct TClientPaths {
    std::string Settings;     // Setting/ClientSetting.ini
    std::string UsersHashes;  // IM/Users.58
    std::string SetupMarker;  // setup.xml
    std::string KeyDir;       // where remembered secrets are sealed (empty: the user's config folder)
};

class TClient {
public:
    static constexpr int64_t kHeartbeatMs = 10000;

    // Registers itself with the center (when given) and reads the chat server from the settings.
    TClient(ITransSender &sender, TimerService &timers, TClientPaths paths, TTransCenter *center = nullptr);
    ~TClient();
    TClient(const TClient &) = delete;
    TClient &operator=(const TClient &) = delete;

    // target windows
    ZvWindow *MainWindow = nullptr, *OptionsWindow = nullptr, *SafeBoxWindow = nullptr,
             *LoginWindow = nullptr;
    // information about other users: (user id, name=value text)
    std::function<void(uint32_t, const std::string &)> OnUserInfo;
    // server notices: (text, sender address in network order)
    std::function<void(const std::string &, uint32_t)> OnNotice;
    // the date now as TDateTime (tests fix it)
    std::function<double()> Now;

    // session
    void Login(const std::string &account, const std::string &password);
    void LoginWithHash(const std::string &account, const std::string &password_hash);
    void GuestLogin();
    void Logout();
    void AfterLogin();

    // requests
    bool RequestUserInfo(uint32_t user_id);
    bool UpdateProfile(const std::string &text);
    bool OpenSafeBox(const std::string &safe_box_password);
    bool SafeBoxTransfer(uint8_t operation, int64_t first, int64_t second);
    bool QueryLine();
    bool ReportInstall(const std::string &mac, const std::string &local_addr);
    void ReloadEndpoint();
    // Notices are taken only from the chat server (ReloadEndpoint) and this hall server.
    void SetHallEndpoint(uint32_t addr, uint16_t port);
    bool FromOurServers(uint32_t addr, uint16_t port) const;

    // the main window starts the heartbeat when it handles 1335
    void StartHeartbeat();
    void StopHeartbeat();
    void HeartbeatTick();

    // answers and notices routed here by the transport center
    void OnMessage(const TTransMsg &m);

    // state, safe to read from any thread
    uint8_t LoginState() const { return state_.load(); }
    uint32_t UserId() const;
    uint32_t SessionKey() const;
    uint8_t UserGroup() const;
    int32_t MaxRooms() const;
    uint8_t UserFlagA() const;
    uint8_t UserFlagB() const;
    bool TrialAccount() const;
    double TrialExpiry() const;
    std::string Account() const;
    std::string PasswordHash() const;
    // A room window hands back the hash it entered with (message 1535).
    void SetPasswordHash(const std::string &hash);
    std::string NoticeText() const;
    std::string PopupText() const;
    std::string LineText() const;
    std::string UserInfoValue(const std::string &name) const;
    std::map<std::string, std::string> UserInfo() const;
    // A profile change the server accepted; the main window refreshes its panel (1329).
    void SetUserInfoValues(const std::map<std::string, std::string> &values);
    std::array<uint32_t, 4> SafeBoxValues() const;
    uint32_t HeartbeatRtt() const;
    uint32_t ServerAddr() const;
    uint16_t ServerPort() const;

private:
    void Reset();
    std::pair<uint32_t, uint32_t> Session() const;  // user id, session key
    void SendLogin();
    bool Send(uint8_t type, const std::vector<uint8_t> &body);
    void Post(ZvWindow *window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
    void OnLoginAnswer(const uint8_t *p, size_t n);
    void OnUserInfoAnswer(const uint8_t *p, size_t n);
    void OnSafeBoxTransferAnswer(const uint8_t *p, size_t n);
    uint32_t TickMs() const;

    ITransSender &sender_;
    TimerService &timers_;
    TClientPaths paths_;
    TTransCenter *center_;

    mutable std::mutex mutex_;
    std::atomic<uint8_t> state_{lsIdle};
    uint32_t server_addr_ = 0;
    uint16_t server_port_ = 0;
    uint32_t hall_addr_ = 0;
    uint16_t hall_port_ = 0;
    uint32_t user_id_ = 0;
    std::string account_, password_hash_;
    uint32_t session_key_ = 0;
    uint8_t user_group_ = 0;
    int32_t max_rooms_ = 1;
    uint8_t flag_a_ = 0, flag_b_ = 0;
    uint8_t trial_ = 0;
    double trial_expiry_ = 0;
    uint8_t has_notice_ = 0;
    std::string notice_text_, popup_text_, line_text_;
    std::map<std::string, std::string> user_info_;
    std::array<uint32_t, 4> safe_box_{};
    uint32_t heartbeat_sent_ = 0, heartbeat_answered_ = 0, heartbeat_rtt_ = 0;
    uint8_t report_pending_ = 1;
    int32_t heartbeat_count_ = 0;
    TimerId heartbeat_timer_ = 0;
};

// "name=value" lines (CR LF or LF) into a map; later names win.
std::map<std::string, std::string> ParseNameValueLines(const std::string &text);

}  // namespace zv
