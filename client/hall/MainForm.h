// The main hall window. It owns what the program needs once logged in: the resource hub, the
// transport center and the hall server client; the hall pages and room entry build on it.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/foundation/PublicRes.h"
#include "client/messaging/HallClient.h"
#include "platform/MessageQueue.h"

namespace zv {

class TAVRoom_MainForm : public QMainWindow {
public:
    // Creates the hub, the transport center and the hall server client, in that order.
    TAVRoom_MainForm(MessageQueue &queue, TClientPaths paths);
    // Tears them down in the reverse order.
    ~TAVRoom_MainForm() override;

    ZvWindow *Handle() { return window_->handle(); }
    TClient &Client() { return *client_; }
    TPublicRes &Res() { return *res_; }
    int LineIndex = 0;

    // The close query: returns true when the window may close (the exit dialog decides).
    std::function<bool()> CloseQuery;

    QLabel *lblUserName, *lblUserMoney, *lblUserTick, *lblCurUserOnline;
    void RefreshUserPanel();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    intptr_t OnWindowMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);

    MessageQueue &queue_;
    std::unique_ptr<TPublicRes> res_;
    std::unique_ptr<TClient> client_;
    std::unique_ptr<Window> window_;
    std::mutex notice_mutex_;
    std::string last_notice_;  // written on a delivery thread
};

}  // namespace zv
