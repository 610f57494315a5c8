// Draws the main hall window of a logged-in member into a picture, and with ROOM_OUT.png the room
// window after entering demo room 1001:
//   [ZV_SHOT_DIALOGS=DIR [ZV_SHOT_SUFFIX=-200]] hall_shot WEB_BASE ACCOUNT PASSWORD OUT.png [ROOM_OUT.png
//   [CHAT_OUT.png [MEMBERS_OUT.png
//             [MENU_OUT.png SETTINGS_OUT.png]]]]   (the program directory is the tool's folder)
// The menu and settings pictures need ACCOUNT to own room 1001 and member 10003 in the room;
// FIREWORKS_OUT.png is the screen's corner while the fireworks player plays.
// ZV_SHOT_GIFT_BOX=FILE also draws the room's gift box (with ZV_SHOT_STAY_MS long enough to open it).
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>
#include <cstdio>
#include <cstring>
#include <functional>

#include "client/foundation/Brand.h"
#include "client/foundation/QtMessagePump.h"
#include "client/hall/AppStart.h"
#include "client/hall/HttpClient.h"
#include "client/hall/MainForm.h"
#include "client/hall/SkinHolder.h"
#include "client/room/ui/ChatPanel.h"
#include "client/room/ui/FormBigRoom.h"
#include "client/room/ui/MemberPanel.h"
#include "client/room/ui/RoomSettingForm.h"
#include "platform/Paths.h"

int main(int argc, char **argv) {
    using namespace zv;
    if (argc < 5 || argc > 11 || argc == 9) {
        std::fprintf(
            stderr,
            "usage: hall_shot WEB_BASE ACCOUNT PASSWORD OUT.png [ROOM_OUT.png [CHAT_OUT.png "
            "[MEMBERS_OUT.png [MENU_OUT.png SETTINGS_OUT.png [FIREWORKS_OUT.png]]]]]\n"
            "  an OUT of \"-\" is not saved; ZV_SHOT_STAY_MS keeps the client in the room that long\n");
        return 2;
    }
    auto save = [&](QWidget *w, int arg) {
        if (std::strcmp(argv[arg], "-") != 0) w->grab().save(QString::fromLocal8Bit(argv[arg]));
    };
    const int stay_ms = qEnvironmentVariableIntValue("ZV_SHOT_STAY_MS");
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    InstallQtTranslations(app);
    EnableWebAccessibilityWhenAssisted();
    const std::string base = argv[1];
    THttpRequest rq;
    rq.url = base + "/Server.xml";
    const THttpResponse list_text = HttpGet(rq);
    if (!list_text.ok()) {
        std::fprintf(stderr, "hall_shot: %s\n", list_text.message.c_str());
        return 1;
    }
    const TServerList list = TServerList::FromScrambledText(list_text.body);
    TWebAddresses &web = WebAddresses();
    web.SelectBrand(2);
    web.BuildUrls();
    web.ApplyOverrides(list.Urls);
    const std::string dir = UserDir(UserFolder::Config);
    TMainFormPaths paths{
        {dir + "Setting/ClientSetting.ini", dir + "IM/Users.58", dir + "setup.xml", dir + "keys"},
        dir + "Setting/Collection.58"};
    TClientSettings settings(paths.Client.Settings, paths.Client.KeyDir);
    CopyServerLine(list, 0, settings);
    MessageQueue queue;
    TQtMessagePump pump(queue);
    TAVRoom_MainForm form(queue, paths);
    TfrmSkin skins;
    skins.ApplySkin(&form, TfrmSkin::kMain);
    form.Client().Login(argv[2], argv[3]);
    QElapsedTimer t;
    t.start();
    while (form.Client().LoginState() == lsWaiting && t.elapsed() < 5000) QApplication::processEvents();
    if (form.Client().LoginState() != lsLoggedIn) {
        std::fprintf(stderr, "hall_shot: login failed (state %d)\n", form.Client().LoginState());
        return 1;
    }
    form.show();
    QTimer::singleShot(6000, [&] {
        save(&form, 4);
        // ZV_SHOT_DIALOGS=DIR: the options window and the safe box as they open from the hall's buttons
        const QString dialogs = qEnvironmentVariable("ZV_SHOT_DIALOGS");
        if (argc == 5 && !dialogs.isEmpty()) {
            // ZV_SHOT_SUFFIX: what the names end with before ".png" ("-200" for the 200 % pictures)
            const QString sfx = qEnvironmentVariable("ZV_SHOT_SUFFIX");
            QString password;
            const std::pair<std::function<void()>, QString> opens[] = {
                {[&] { form.btnXiaLia->click(); }, "/options" + sfx + ".png"},
                {[&] { form.RzBmpButton1->click(); }, "/safe-box" + sfx + ".png"},
                {[&] { form.AskRoomPassword(password); }, "/room-password" + sfx + ".png"}};
            for (const auto &[open, name] : opens) {
                // the window is modal: the picture is taken from inside its own loop
                QTimer::singleShot(1500, [file = dialogs + name] {
                    if (QWidget *w = QApplication::activeModalWidget()) {
                        w->grab().save(file);
                        w->close();
                    }
                });
                open();
            }
            return app.quit();
        }
        if (argc == 5) return app.quit();
        form.EnterRoom(1001);
        // the room's data arrives on the session timer's ticks: give it a few
        QTimer::singleShot(12000, [&] {
            TFormBigRoom *room = form.RoomWindow(1001);
            if (!room) {
                std::fprintf(stderr, "hall_shot: no room window\n");
                return app.quit();
            }
            save(room, 5);
            // ZV_SHOT_GIFT_BOX=FILE: the gift box as its button opens it, with its totals
            if (const QString box = qEnvironmentVariable("ZV_SHOT_GIFT_BOX"); !box.isEmpty()) {
                room->btnConsumerD->click();
                QTimer::singleShot(2000, [box] {
                    for (QWidget *w : QApplication::topLevelWidgets())
                        if (w->objectName() == "frmGiftViewer" && w->isVisible()) w->grab().save(box);
                });
            }
            if (room->Session().LoginState() != TRoomLoginState::InRoom)
                std::fprintf(stderr, "hall_shot: the room was not entered: %s\n",
                             room->Session().FailureText().c_str());
            if (argc == 6) {
                // a member who stays for other pictures
                QTimer::singleShot(stay_ms, &app, &QCoreApplication::quit);
                return;
            }
            // a line with an emoticon and a bold coloured font, then the room as it shows it
            TChatPanel *chat = room->pnlChat;
            chat->btnBold->setChecked(true);
            chat->WebEdit->setPlainText("大家好，今晚一起唱歌吧！");
            chat->WebEdit->moveCursor(QTextCursor::End);
            chat->WebEdit->InsertEmotion(QString::fromStdString(ProgramDir() + "Emotion/12.gif"));
            chat->bttnSendMsg->click();
            QTimer::singleShot(3000, [&, room] {
                save(room, 6);
                if (argc == 7) return app.quit();
                // the member list: the user's own row found with "我在哪儿"
                room->pgcUsers->btnMyself->click();
                QTimer::singleShot(1500, [&, room] {
                    save(room, 7);
                    if (argc == 8) return app.quit();
                    // the owner's member menu on another member: a popup of its own, so the screen
                    room->pgcUsers->Select(10003);
                    room->pgcUsers->PopupMember(10003, room->mapToGlobal(QPoint(560, 260)), true);
                    QTimer::singleShot(1000, [&, room] {
                        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
                        if (std::strcmp(argv[8], "-") != 0)
                            screen.copy(room->frameGeometry().united(room->pgcUsers->ppUserOpt->geometry()))
                                .save(QString::fromLocal8Bit(argv[8]));
                        room->pgcUsers->ppUserOpt->close();
                        room->OpenRoomSettings();
                        QTimer::singleShot(1500, [&, room] {
                            if (room->SettingForm()) save(room->SettingForm(), 9);
                            if (argc == 10) return app.quit();
                            // a fireworks frame: the player's own window at the screen's corner
                            room->SettingForm()->close();
                            room->StartFireworks(2);
                            QTimer::singleShot(1500, [&] {
                                QGuiApplication::primaryScreen()
                                    ->grabWindow(0, 0, 0, 400, 300)
                                    .save(QString::fromLocal8Bit(argv[10]));
                                app.quit();
                            });
                        });
                    });
                });
            });
        });
    });
    return app.exec();
}
