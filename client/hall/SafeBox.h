// The safe box window ("保险箱"): balances, deposit, the second-level password and withdrawal, driven
// by the hall client's safe-box answers (1538..1540).
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "client/messaging/HallClient.h"
#include "platform/MessageQueue.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace zv {

// |text as a 64-bit integer|, 0 when it is no number.
int64_t SafeBoxAmount(const QString &text);

class TfmSafeBox : public QDialog {
public:
    TfmSafeBox(MessageQueue &queue, TClient &client);
    ~TfmSafeBox() override;
    ZvWindow *Handle() { return window_->handle(); }

    // hooks the tests replace
    std::function<void(const QString &caption, const QString &text)> ShowBox;
    std::function<void(const std::string &url)> OpenInBrowser;

    QListWidget *lvLeft;
    QStackedWidget *pages;
    QWidget *ts1, *ts2, *ts3, *ts4, *ts5;
    QLabel *lblWelcome, *lblMoney, *lblTick, *lblSafeBoxMoney, *lblSafeBoxTick;
    QLineEdit *edtCMoney, *edtCTick, *edtLevel2Pass, *edtQMoney, *edtQTick;
    QPushButton *btnCMoney, *btn2, *btnSureLevel2Pass, *btnQMoney, *btn5;
    QPushButton *lnkRecharge, *lnkDeposit, *lnkQuery, *lnkRecharge2, *lnkChangePass, *lnkForgetPass,
        *lnkSetPass, *lnkBack;

    // what showing the window does: the overview with item 0
    void Prepare();
    void ShowPage(QWidget *page);
    void SelectItem(int row);
    intptr_t OnMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);

private:
    void ListClicked(int row);
    void FillSafeAmounts();
    void Deposit();
    void Withdraw();

    TClient &client_;
    std::unique_ptr<Window> window_;
};

}  // namespace zv
