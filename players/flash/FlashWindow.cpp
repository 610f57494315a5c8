/*
 * Builds the standalone movie window, a fixed 800 x 500 translucent, frameless tool window with
 * one web view. Its LocalProfile serves a page built with the default PageOptions, which have no
 * command script. Start loads the page, centres the window on the primary screen, shows it and
 * starts the CloseSchedule. The schedule's first hook centres the window vertically again on the
 * first tick; the second closes it five seconds later and then calls on_closed.
 */
#include "players/flash/FlashWindow.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "players/flash/FlashView.h"
#include "players/flash/Page.h"

namespace zv::flash {

void RegisterPageScheme() {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // a secure context that may fetch its own files (the player fetches its code and the movie)
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

QRect ScreenRect() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no primary screen, a rectangle of the movie's own size is used, so both centring
    // formulas give an offset of 0.
    return screen ? screen->geometry() : QRect(0, 0, kMovieWidth, kMovieHeight);
}

}  // namespace

TfrmMain::TfrmMain(TimerService &timers, std::string program_dir, ConfinedMovie movie, QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      schedule_(timers, {[this] {
                             const QRect screen = ScreenRect();
                             // Only y changes; x keeps the horizontal centring that Start set.
                             move(x(), screen.y() + (screen.height() - height()) / 2);
                         },
                         [this] {
                             close();
                             if (on_closed) on_closed();
                         }}) {
    setWindowTitle(QStringLiteral("动画显示窗口"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kMovieWidth, kMovieHeight);

    auto *local = new LocalProfile(this, std::move(program_dir));
    local->Serve(movie, QByteArray::fromStdString(BuildPage(MovieAddress(movie))));
    profile_ = local->profile();
    auto *page = new FlashPage(profile_, this);

    wbPublic = new QWebEngineView(this);
    wbPublic->setPage(page);
    wbPublic->setContextMenuPolicy(Qt::NoContextMenu);
    wbPublic->setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(wbPublic);
}

TfrmMain::~TfrmMain() {
    // the page goes before its profile
    delete wbPublic;
    wbPublic = nullptr;
    // The FlashPage is also a child of this window. It is found by type and deleted here, after
    // the view and before QObject deletes the LocalProfile that was created earlier.
    for (QObject *child : children())
        if (auto *page = qobject_cast<QWebEnginePage *>(child)) delete page;
}

void TfrmMain::Start() {
    wbPublic->page()->load(PageUrl());
    const QRect screen = ScreenRect();
    // Example: a 1920 x 1080 screen at the origin puts the 800 x 500 window at (560, 290).
    move(screen.x() + (screen.width() - width()) / 2, screen.y() + (screen.height() - height()) / 2);
    show();
    schedule_.Start();
}

}  // namespace zv::flash
