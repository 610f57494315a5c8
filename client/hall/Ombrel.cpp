// The client program: brand, version check, list refreshes, main hall window, login, message loop.
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "client/foundation/Brand.h"
#include "client/foundation/QtMessagePump.h"
#include "client/hall/AppStart.h"
#include "client/hall/LoginWindow.h"
#include "client/hall/MainForm.h"
#include "client/hall/StartupHooks.h"
#include "client/hall/VersionCheck.h"
#include "platform/Paths.h"

int main(int argc, char **argv) {
    using namespace zv;
    // the web engine's sandbox refuses to run as root; everyone else keeps it
    if (::geteuid() == 0) {
        std::fprintf(stderr,
                     "Ombrel: running as root, so the web pages' sandbox is off; run the program as an "
                     "ordinary user to keep it on\n");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    InstallQtTranslations(app);
    // before the login window's advertisement starts the web engine
    EnableWebAccessibilityWhenAssisted();
    MessageQueue queue;
    TQtMessagePump pump(queue);

    // what the user keeps lives in the user's folders; an older install kept it beside the program
    MigrateUserFiles(ProgramDir(), UserDir(UserFolder::Config));
    auto user_file = [](const char *name) { return UserPath(UserFolder::Config, name); };

    TWebAddresses &web = WebAddresses();
    web.SelectBrand(2);
    web.BuildUrls();
    // the signed server list names this deployment's web servers; the checks below use them too
    web.ApplyOverrides(TServerList::Load(ServerListPath()).Urls);

    bool may_go_on = true;
    try {
        if (!web.UrlVersion.empty()) may_go_on = RunVersionCheck();
    } catch (...) {
    }
    try {
        RefreshServerAndGiftLists();
    } catch (...) {
    }

    QApplication::setApplicationName("Zavira视频社区");
    TClientPaths paths{user_file("Setting\\ClientSetting.ini"), user_file("IM\\Users.58"),
                       ProgramPath("setup.xml"), std::string()};
    TClientSettings settings(paths.Settings);
    auto main_form =
        std::make_unique<TAVRoom_MainForm>(queue, TMainFormPaths{paths, user_file("Setting\\Collection.58")});
    auto shell = CreateShell(*main_form);

    TfrmLogin login(
        main_form->Client(), settings,
        TLoginPaths{ServerListPath(), user_file("Setting\\UserList.ini"), ProgramPath("setup.xml")}, queue);
    login.setWindowTitle("登录");
    shell->Skin(&login);
    main_form->Client().LoginWindow = login.Handle();
    if (settings.NetAuto()) {
        main_form->Client().ReloadEndpoint();
        main_form->Client().QueryLine();
    }
    // an outdated client ends here: no login window stays usable
    if (!may_go_on) return 0;
    // ZV_SCREENSHOT=file: a picture of the login window once it has settled, then the program ends
    if (const char *shot = std::getenv("ZV_SCREENSHOT")) {
        QTimer::singleShot(4000, &login, [&login, path = QString::fromLocal8Bit(shot)] {
            login.grab().save(path);
            login.reject();
        });
    }
    if (login.exec() != QDialog::Accepted) return 0;
    main_form->Client().AfterLogin();
    main_form->LineIndex = login.LineIndex();
    main_form->Client().LoginWindow = nullptr;
    // the screen's work area first: without a window manager "maximised" alone leaves it at the corner
    if (QScreen *screen = QGuiApplication::primaryScreen())
        main_form->setGeometry(screen->availableGeometry());
    main_form->showMaximized();
    const int code = app.exec();
    shell.reset();
    main_form.reset();
    return code;
}
