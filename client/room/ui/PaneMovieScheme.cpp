/*
 * Answers the chat panes' custom-scheme requests. On the pane host, a GET for /dice.html returns a
 * generated player page for the throw parsed from the query. Any other path is resolved inside the
 * program directory and served as a file. Everything else fails as not found.
 */
#include "client/room/ui/PaneMovieScheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include "client/room/PaneMovies.h"
#include "players/flash/Movie.h"
#include "players/flash/Page.h"

namespace zv {

namespace {

class TPaneMovieScheme : public QWebEngineUrlSchemeHandler {
public:
    TPaneMovieScheme(std::string dir, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent), dir_(std::move(dir)) {}

    void requestStarted(QWebEngineUrlRequestJob *job) override {
        const QUrl url = job->requestUrl();
        // The dice movie is confined to the program directory. Without it, every request fails,
        // including the page request.
        const auto movie = flash::ConfineMovie(dir_, dir_ + kDiceMovie);
        if (url.host() != QLatin1String(kPaneMovieHost) || job->requestMethod() != "GET" || !movie)
            return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        const std::string path = url.path().toStdString();
        if (path == "/dice.html") {
            const auto t = ParseDiceQuery(url.query(QUrl::FullyDecoded).toStdString());
            if (!t) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            flash::PageOptions options;
            options.width = kDiceMovieWidth;
            options.height = kDiceMovieHeight;
            options.origin = std::string(kPaneMovieScheme) + "://" + kPaneMovieHost;
            options.parameters = DiceQuery(*t);
            const std::string address =
                options.origin + "/" + flash::PercentEncodePath(movie->relative) + "?" + DiceQuery(*t);
            // The buffer is parented to the job, so it lives as long as the reply needs it.
            auto *page = new QBuffer(job);
            page->setData(QByteArray::fromStdString(flash::BuildPage(address, options)));
            page->open(QIODevice::ReadOnly);
            return job->reply("text/html", page);
        }
        // Only answers of kind File are served. Other kinds fail as not found.
        const auto served = flash::ResolveRequest(dir_, *movie, path);
        if (!served || served->kind != flash::Served::File)
            return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        auto *file = new QFile(QString::fromStdString(served->file), job);
        // a missing movie leaves the frame empty
        if (!file->open(QIODevice::ReadOnly)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        job->reply(QByteArray::fromStdString(served->mime), file);
    }

private:
    const std::string dir_;
};

}  // namespace

void ServePaneMovies(QWebEngineProfile *profile, const std::string &program_dir) {
    // The handler is installed once per profile; a null profile or one that already has a handler
    // for the scheme is left alone.
    if (!profile || profile->urlSchemeHandler(kPaneMovieScheme)) return;
    profile->installUrlSchemeHandler(kPaneMovieScheme, new TPaneMovieScheme(program_dir, profile));
}

}  // namespace zv
