// Braxel: plays one fireworks animation on top of the desktop, fades it out and exits.
#include <QApplication>
#include <QScreen>
#include <cstdio>

#include "players/common/QtTimers.h"
#include "players/fireworks/Arguments.h"
#include "players/fireworks/PlayerWindow.h"

namespace {

// The toolkit aborts without a display; say why in plain words first.
bool DisplayReachable() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char **argv) {
    using namespace zv::fireworks;
    const PlayerArgs args = ParseCommandLine(JoinArguments(argc, argv));
    if (!DisplayReachable()) {
        std::fprintf(
            stderr,
            "Braxel: no display to show the fireworks window on (DISPLAY and WAYLAND_DISPLAY are unset)\n");
        return 2;
    }
    // the arguments are the player's own text, not options for the toolkit
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    if (!QGuiApplication::primaryScreen()) {
        std::fprintf(stderr, "Braxel: no screen to show the fireworks window on\n");
        return 2;
    }
    zv::QtTimers timers;
    PlayerWindow window(timers, args, LoadResources(args));
    // a tool window's closing need not end the event loop by itself
    window.on_closed = [&app] { app.quit(); };
    window.Start();
    return app.exec() == 0 && window.schedule().closed() ? 0 : 1;
}
