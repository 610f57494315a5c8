// Kestio: shows one Flash movie from the program directory's movie folders for five seconds in a
// see-through window on top of the desktop, then exits.
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <cstdio>

#include "platform/Paths.h"
#include "players/common/QtTimers.h"
#include "players/flash/FlashWindow.h"
#include "players/flash/Movie.h"

int main(int argc, char **argv) {
    using namespace zv::flash;
    // no movie, or one from anywhere else: nothing to show, and no window
    const auto movie = ConfineMovie(zv::ProgramDir(), MovieArgument(argc, argv));
    if (!movie) return 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "Kestio: no display to show the movie on (DISPLAY and WAYLAND_DISPLAY are unset)\n");
        return 2;
    }
    // the web engine's sandbox refuses to run as root
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    RegisterPageScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // the argument is the movie, not an option for the toolkit
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    if (!QGuiApplication::primaryScreen()) {
        std::fprintf(stderr, "Kestio: no screen to show the movie on\n");
        return 2;
    }
    zv::QtTimers timers;
    TfrmMain window(timers, zv::ProgramDir(), *movie);
    window.on_closed = [&app] { app.quit(); };
    window.Start();
    app.exec();
    return 0;
}
