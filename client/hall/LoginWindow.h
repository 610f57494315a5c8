// The login window: server line, account, password, guest login and registration; drives the hall
// server client through one login exchange and reports the outcome.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

#include "client/foundation/DataFiles.h"
#include "client/messaging/HallClient.h"
#include "platform/MessageQueue.h"

class QWebEngineView;

namespace zv {

// Scrolls a red status text from right to left.
class TMarquee : public QLabel {
public:
    explicit TMarquee(QWidget *parent);
    void Start(const QString &text);
    void Stop();
    QString Text() const { return text_; }
    bool Scrolling() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString text_;
    QTimer timer_;
    int offset_ = 0;
};

struct TLoginPaths {
    std::string ServerList;   // Setting/Server.xml
    std::string UserList;     // Setting/UserList.ini
    std::string SetupMarker;  // setup.xml
};

class TfrmLogin : public QDialog {
public:
    TfrmLogin(TClient &client, TClientSettings &settings, TLoginPaths paths, MessageQueue &queue,
              QWidget *parent = nullptr);
    ~TfrmLogin() override;

    // the handle TClient posts 1337 to
    ZvWindow *Handle() { return window_->handle(); }
    int LineIndex() const { return ComboBoxServer->currentIndex() < 0 ? 0 : ComboBoxServer->currentIndex(); }
    void ApplyRegistration(const QString &account, const QString &password);

    // message boxes (caption "提示", error icon); tests record them instead
    std::function<void(const QString &)> ShowError;
    // the ad pane stays blank when false (tests without a web engine)
    static inline bool UseWebEngine = true;
    // Rounds of about 5 ms that a login waits for its answer; tests on a busy machine give it longer.
    static inline int LoginWaitRounds = 500;

    QWebEngineView *wbAD = nullptr;
    QComboBox *ComboBoxServer, *cbUserID;
    QLineEdit *edtPassword;
    QCheckBox *cbSavePwd;
    QLabel *lblPwd, *lblMainPage;
    TMarquee *MarqueeStatus;
    QPushButton *bttnGuest, *bsSkinButton1, *bttnLogin, *bttnClearLog;
    QTimer tmrLogin;

    void bttnLoginClick();
    void bttnGuestClick();
    void bttnClearLogClick();
    void bsSkinButton1Click();
    void cbUserIDChange();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    void FormShow();
    void CopyChosenLine();
    uint8_t WaitForLogin();
    void ReportOutcome(uint8_t state, bool guest);
    void FillRememberedPassword();
    intptr_t OnWindowMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);

    TClient &client_;
    TClientSettings &settings_;
    TLoginPaths paths_;
    TServerList server_list_;
    std::unique_ptr<Window> window_;
    // the password box holds a stand-in while it shows a remembered password
    std::string remembered_hash_;
    bool showing_remembered_ = false;
    QPoint drag_from_;
    bool centred_ = false;  // once: later showings keep where the user dragged it
};

// The two spans of the registration result page; false when either is missing or the account is not
// a number.
bool ExtractRegistration(const QString &html, QString &account, QString &password);
// The page shown is the registration address itself (scheme, host, port and path).
bool IsRegistrationResultPage(const QUrl &shown, const QUrl &registration);

// Registration in an embedded page; on closing hands the new account to the login window.
class TUserRegForm : public QDialog {
public:
    TUserRegForm(TfrmLogin &login, const QString &url);
    QWebEngineView *wbReg = nullptr;
    void done(int r) override;
    // How long closing waits for the page's text; tests on a busy machine give it longer.
    static inline int PageTextWaitMs = 3000;

private:
    TfrmLogin &login_;
    QUrl registration_url_;
    bool handled_ = false;
};

}  // namespace zv
