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

const QString kHost = QUrl(QString::fromLatin1(kOrigin)).host();

QUrl PageUrl() { return QUrl(QString::fromLatin1(kOrigin) + QString::fromLatin1(kPagePath)); }

// Answers the page's own scheme from the program directory.
class PageScheme : public QWebEngineUrlSchemeHandler {
public:
    PageScheme(std::string program_dir, ConfinedMovie movie, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent),
          program_dir_(std::move(program_dir)),
          movie_(std::move(movie)),
          page_(QByteArray::fromStdString(BuildPage(MovieAddress(movie_)))) {}

    void requestStarted(QWebEngineUrlRequestJob *job) override {
        const QUrl url = job->requestUrl();
        const auto served = url.host() == kHost && job->requestMethod() == "GET"
                                ? ResolveRequest(program_dir_, movie_, url.path().toStdString())
                                : std::nullopt;
        if (!served) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        QIODevice *body = nullptr;
        if (served->kind == Served::Page) {
            auto *buffer = new QBuffer(job);
            buffer->setData(page_);
            body = buffer;
        } else {
            body = new QFile(QString::fromStdString(served->file), job);
        }
        // a movie that is missing leaves the stage empty, as a missing file always did
        if (!body->open(QIODevice::ReadOnly)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        job->reply(QByteArray::fromStdString(served->mime), body);
    }

private:
    const std::string program_dir_;
    const ConfinedMovie movie_;
    const QByteArray page_;
};

// Nothing leaves the machine: every request but the page's own scheme is refused.
class LocalOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != QLatin1String(kScheme) && scheme != QLatin1String("data") &&
            scheme != QLatin1String("blob"))
            info.block(true);
    }
};

// Stays on its one page and asks the person nothing.
class FlashPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool is_main_frame) override {
        return is_main_frame && url == PageUrl();
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override {
        return false;
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override {
        return {};
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override {}
};

QRect ScreenRect() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, kMovieWidth, kMovieHeight);
}

}  // namespace

TfrmMain::TfrmMain(TimerService &timers, std::string program_dir, ConfinedMovie movie, QWidget *parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      schedule_(timers, {[this] {
                             const QRect screen = ScreenRect();
                             move(x(), screen.y() + (screen.height() - height()) / 2);
                         },
                         [this] {
                             close();
                             if (on_closed) on_closed();
                         }}) {
    setWindowTitle(QStringLiteral("动画显示窗口"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kMovieWidth, kMovieHeight);

    // a profile of its own that keeps nothing on disk, so players started together share nothing
    profile_ = new QWebEngineProfile(this);
    profile_->installUrlSchemeHandler(kScheme,
                                      new PageScheme(std::move(program_dir), std::move(movie), profile_));
    profile_->setUrlRequestInterceptor(new LocalOnly(profile_));

    auto *page = new FlashPage(profile_, this);
    page->setBackgroundColor(Qt::transparent);
    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    // a movie's sound plays as the Flash control played it, with nobody clicking first
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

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
    for (QObject *child : children())
        if (auto *page = qobject_cast<QWebEnginePage *>(child)) delete page;
}

void TfrmMain::Start() {
    wbPublic->page()->load(PageUrl());
    const QRect screen = ScreenRect();
    move(screen.x() + (screen.width() - width()) / 2, screen.y() + (screen.height() - height()) / 2);
    show();
    schedule_.Start();
}

}  // namespace zv::flash
