/*
 * Connects a web engine page to the player's own scheme. LocalProfile builds a profile whose
 * Scheme handler answers requests through ResolveRequest and whose interceptor blocks other
 * schemes. FlashPage locks down settings and navigation and passes console messages on. TFlashView
 * owns one profile, one page and one view, builds the page text with BuildPage and loads PageUrl.
 * Serve must come before each load, because the handler fails every request while its page text is
 * empty; console messages become commands through ParseCommandMessage, and Invoke calls back into
 * the movie through a generated script.
 */
#include "players/flash/FlashView.h"

#include <QBuffer>
#include <QFile>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace zv::flash {

namespace {

const QString kHost = QUrl(QString::fromLatin1(kOrigin)).host();

// Nothing leaves the machine: every request but the page's own scheme is refused.
class LocalOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override {
        const QString scheme = info.requestUrl().scheme();
        // data and blob pass because the page's content policy also admits them (BuildPage lists
        // blob: and data: in default-src); http, file and any other scheme are blocked before the
        // request is sent.
        if (scheme != QLatin1String(kScheme) && scheme != QLatin1String("data") &&
            scheme != QLatin1String("blob"))
            info.block(true);
    }
};

}  // namespace

QUrl PageUrl() { return QUrl(QString::fromLatin1(kOrigin) + QString::fromLatin1(kPagePath)); }

// Answers the page's own scheme from the program directory.
class Scheme : public QWebEngineUrlSchemeHandler {
public:
    Scheme(std::string program_dir, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent), program_dir_(std::move(program_dir)) {}

    // Requests answered after this call see the new movie and page.
    void Serve(ConfinedMovie movie, QByteArray page) {
        movie_ = std::move(movie);
        page_ = std::move(page);
    }

    void requestStarted(QWebEngineUrlRequestJob *job) override {
        const QUrl url = job->requestUrl();
        // A request is resolved only if it is a GET on the origin's host and Serve has already
        // supplied a page, so before the first Serve every request fails. url.path() is fully
        // decoded by default, which is the form ResolveRequest compares against.
        const auto served = url.host() == kHost && job->requestMethod() == "GET" && !page_.isEmpty()
                                ? ResolveRequest(program_dir_, movie_, url.path().toStdString())
                                : std::nullopt;
        if (!served) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        QIODevice *body = nullptr;
        if (served->kind == Served::Page) {
            // Both kinds of body are children of the job, so they are destroyed with it; each page
            // request gets its own buffer over the page bytes.
            auto *buffer = new QBuffer(job);
            buffer->setData(page_);
            body = buffer;
        } else {
            body = new QFile(QString::fromStdString(served->file), job);
        }
        // a movie that is missing leaves the stage empty, as a missing file always did
        if (!body->open(QIODevice::ReadOnly)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        // ResolveRequest picked the type: text/html for the page, otherwise one chosen from the
        // file extension.
        job->reply(QByteArray::fromStdString(served->mime), body);
    }

private:
    const std::string program_dir_;
    ConfinedMovie movie_;
    QByteArray page_;
};

LocalProfile::LocalProfile(QObject *parent, std::string program_dir) : QObject(parent) {
    // a profile of its own that keeps nothing on disk, so players started together share nothing
    profile_ = new QWebEngineProfile(this);
    scheme_ = new Scheme(std::move(program_dir), profile_);
    // The handler and the interceptor are children of the profile, so they live exactly as long as
    // it does. The scheme must already have been registered with RegisterPageScheme.
    profile_->installUrlSchemeHandler(kScheme, scheme_);
    profile_->setUrlRequestInterceptor(new LocalOnly(profile_));
}

void LocalProfile::Serve(const ConfinedMovie &movie, const QByteArray &page) { scheme_->Serve(movie, page); }

FlashPage::FlashPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {
    // The transparent page background lets the desktop show through the player's transparent
    // stage.
    setBackgroundColor(Qt::transparent);
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    // a movie's sound plays as the Flash control played it, with nobody clicking first
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
}

bool FlashPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool is_main_frame) {
    // Only the main frame may navigate, and only to the page itself or to the blank page that Stop
    // loads; links the movie opens and subframe loads are refused.
    return is_main_frame && (url == PageUrl() || url == QUrl("about:blank"));
}

void FlashPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int,
                                         const QString &) {
    if (on_console) on_console(message);
}

TFlashView::TFlashView(std::string program_dir, int width, int height, QWidget *parent) : QWidget(parent) {
    options_.width = width;
    options_.height = height;
    // The view always asks for the command script, unlike the movie window, whose page is built
    // with the default options.
    options_.commands = true;
    profile_ = new LocalProfile(this, std::move(program_dir));
    page_ = new FlashPage(profile_->profile(), this);
    // Every console message is parsed. Messages that do not follow the command format are dropped,
    // and commands are passed on only while on_command is set.
    page_->on_console = [this](const QString &message) {
        const auto c = ParseCommandMessage(message.toStdString());
        if (c && on_command) on_command(c->command, c->args);
    };
    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

// Children are otherwise deleted in creation order, which would destroy the profile (created
// first) before the page.
TFlashView::~TFlashView() {
    // the page goes before its profile
    delete view_;
    delete page_;
}

void TFlashView::Play(const ConfinedMovie &movie) {
    // Serve runs before load, so the handler already holds the new page and movie when the engine
    // requests PageUrl.
    profile_->Serve(movie, QByteArray::fromStdString(BuildPage(MovieAddress(movie), options_)));
    // a new load even for the same movie: the game starts again from its first frame
    page_->load(PageUrl());
}

// about:blank is the one other address acceptNavigationRequest admits; the handler keeps serving
// the last page and movie.
void TFlashView::Stop() { page_->load(QUrl(QStringLiteral("about:blank"))); }

void TFlashView::Invoke(const std::string &xml) {
    // The generated script checks for window.zvFlash.invoke, so it does nothing on a page built
    // without commands.
    page_->runJavaScript(QString::fromStdString(InvokeScript(xml)));
}

}  // namespace zv::flash
