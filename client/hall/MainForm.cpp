#include "client/hall/MainForm.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QVBoxLayout>

#include "client/messaging/TransCenter.h"
#include "client/messaging/WindowMessages.h"

namespace zv {

TAVRoom_MainForm::TAVRoom_MainForm(MessageQueue &queue, TClientPaths paths) : queue_(queue) {
    setObjectName("TAVRoom_MainForm");
    setWindowTitle("Zavira视频社区");
    res_ = std::make_unique<TPublicRes>("Zavira视频社区");
    TTransCenter &center = GetTransCenter();
    client_ = std::make_unique<TClient>(center, queue_, std::move(paths), &center);
    window_ = std::make_unique<Window>(queue_, [this](uint32_t m, uintptr_t w, intptr_t l) {
        return OnWindowMessage(m, w, l);
    });
    client_->MainWindow = window_->handle();
    client_->OnNotice = [this](const std::string &text, uint32_t) {
        {
            std::lock_guard lock(notice_mutex_);
            last_notice_ = text;
        }
        PostMessage(window_->handle(), wm::kShowSystemMessage, 0, 0);
    };

    auto *panel = new QWidget(this);
    auto *layout = new QVBoxLayout(panel);
    lblUserName = new QLabel(panel);
    lblUserName->setObjectName("lblUserName");
    lblUserMoney = new QLabel(panel);
    lblUserMoney->setObjectName("lblUserMoney");
    lblUserTick = new QLabel(panel);
    lblUserTick->setObjectName("lblUserTick");
    lblCurUserOnline = new QLabel(panel);
    lblCurUserOnline->setObjectName("lblCurUserOnline");
    for (QLabel *l : {lblUserName, lblUserMoney, lblUserTick, lblCurUserOnline}) layout->addWidget(l);
    layout->addStretch();
    setCentralWidget(panel);
    resize(800, 600);
}

TAVRoom_MainForm::~TAVRoom_MainForm() {
    try {
        client_->Logout();
        window_.reset();
        client_.reset();  // clears its transport slot
        FreeTransCenter();
        res_.reset();
    } catch (...) {
    }
}

void TAVRoom_MainForm::RefreshUserPanel() {
    const auto info = client_->UserInfo();
    auto value = [&](const char *name) {
        auto it = info.find(name);
        return it == info.end() ? QString() : QString::fromStdString(it->second);
    };
    lblUserName->setText(value("NickName") + "(" + QString::number(client_->UserId()) + ")");
    lblUserMoney->setText(value("UserMoney"));
    lblUserTick->setText(value("UserTick"));
}

intptr_t TAVRoom_MainForm::OnWindowMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    switch (msg) {
        case wm::kRefreshUserPanel:
            RefreshUserPanel();
            break;
        case wm::kStartHeartbeat:
            client_->StartHeartbeat();
            break;
        case wm::kShowSystemMessage: {
            std::string text;
            if (wparam == 1) {
                text = client_->PopupText();
            } else {
                std::lock_guard lock(notice_mutex_);
                text = last_notice_;
            }
            if (!text.empty()) QMessageBox::information(this, "系统提示", QString::fromStdString(text));
            break;
        }
        default:
            break;
    }
    return 0;
}

void TAVRoom_MainForm::closeEvent(QCloseEvent *e) {
    if (CloseQuery && !CloseQuery()) {
        e->ignore();
        return;
    }
    e->accept();
}

}  // namespace zv
