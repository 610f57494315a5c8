/*
 * Shows a game's Flash movie in a top-level window sized to the game's client area, and wires the
 * view and the bridge both ways: movie commands go into Bridge.Command, and Bridge.OnInvoke calls
 * back into the view. Open stores the caption, points and game id on the bridge before showing.
 * The movie is started by showEvent when the window was hidden, or by Open itself when the window
 * is already visible.
 */
#include "client/room/ui/GameWindow.h"

#include <QVBoxLayout>
#include <QWebEngineUrlScheme>

#include "client/features/MessageDialogs.h"
#include "platform/Files.h"
#include "players/flash/FlashView.h"
#include "players/flash/FlashWindow.h"

namespace zv {
namespace {

// The player's scheme must be known before the application object exists; the program's main is
// not ours, so the scheme is registered as the program loads.
const bool kSchemeRegistered = [] {
    // Runs once during static initialization and registers only when no scheme of that name is
    // known yet, so a second registration is skipped.
    if (QWebEngineUrlScheme::schemeByName(flash::kScheme).name().isEmpty()) flash::RegisterPageScheme();
    return true;
}();

}  // namespace

TfrmGame::TfrmGame(std::string dir, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      dir_(std::move(dir)) {
    setObjectName("TfrmGame");
    setWindowTitle("游戏");
    resize(kClientWidth, kClientHeight);
    sfGame = new flash::TFlashView(dir_, kClientWidth, kClientHeight, this);
    sfGame->setObjectName("sfGame");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sfGame);
    // The view reports each command with its argument string, and the bridge alone interprets it;
    // this window adds nothing in between.
    sfGame->on_command = [this](const std::string &command, const std::string &args) {
        Bridge.Command(command, args);
    };
    Bridge.OnInvoke = [this](const std::string &xml) { sfGame->Invoke(xml); };
    // Reads the ShowTooFewPoints member at call time, so a replacement assigned after construction
    // (as tests do) is the one that runs; an empty function shows nothing.
    Bridge.OnTooFewPoints = [this] {
        if (ShowTooFewPoints) ShowTooFewPoints();
    };
    ShowTooFewPoints = [this] {
        ShowLinkBox(this, "提示", "您的游戏点数不足，您可用金币换取游戏点数", "点击充值",
                    QString::fromStdString(UrlRecharge));
    };
}

void TfrmGame::Open(const QString &caption, uint32_t game_points, uint32_t game_id) {
    setWindowTitle(caption);
    Bridge.GamePoints = game_points;
    Bridge.GameId = game_id;
    // shown again for a new game: the movie starts over
    if (isVisible()) {
        sfGame->Stop();
        if (const auto movie = flash::ConfineMovie(dir_, MoviePath())) sfGame->Play(*movie);
    }
    show();
    raise();
    activateWindow();
}

std::string TfrmGame::MoviePath() const {
    // Built from the id the bridge holds, so Open must set Bridge.GameId before anything asks for
    // the path; for example, id 12 gives dir_ + "GameItem/12.swf".
    const std::string path = dir_ + "GameItem/" + std::to_string(Bridge.GameId) + ".swf";
    return FileExists(path) ? path : std::string();
}

void TfrmGame::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // Stops first, so a missing movie file leaves the view empty instead of still showing the
    // previous game.
    sfGame->Stop();
    const std::string path = MoviePath();
    if (path.empty()) return;
    if (const auto movie = flash::ConfineMovie(dir_, path)) sfGame->Play(*movie);
}

}  // namespace zv
