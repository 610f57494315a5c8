// The web engine side of the player, shared by the movie window and by hosts that play a movie in a
// window of their own (the client's game window): a profile of its own that answers only the page's
// scheme from the program directory, the one page, and a view that plays a movie, passes the movie's
// Flash commands on and calls into the movie.
#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "players/flash/Movie.h"
#include "players/flash/Page.h"

class QWebEngineProfile;
class QWebEngineView;

namespace zv::flash {

QUrl PageUrl();

// A profile that keeps nothing on disk, whose page scheme serves `page` and the player's files and
// movie below `program_dir`, and that refuses every other request. Owned by parent.
class LocalProfile : public QObject {
public:
    LocalProfile(QObject *parent, std::string program_dir);
    QWebEngineProfile *profile() const { return profile_; }
    // The page and movie the scheme serves from now on.
    void Serve(const ConfinedMovie &movie, const QByteArray &page);

private:
    QWebEngineProfile *profile_;
    class Scheme *scheme_;
};

// The one page: stays on it and asks the person nothing; its console messages go to on_console.
class FlashPage : public QWebEnginePage {
public:
    FlashPage(QWebEngineProfile *profile, QObject *parent);
    std::function<void(const QString &message)> on_console;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool is_main_frame) override;
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override {
        return false;
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override {
        return {};
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int,
                                  const QString &) override;
};

// A view that plays one movie at a time at a given size and hands on its Flash commands.
class TFlashView : public QWidget {
public:
    TFlashView(std::string program_dir, int width, int height, QWidget *parent = nullptr);
    ~TFlashView() override;

    // Plays the movie (which may be missing: the stage stays empty).
    void Play(const ConfinedMovie &movie);
    // An empty page: the movie stops.
    void Stop();
    // Calls a function of the movie with an XML invoke request; the result is not used.
    void Invoke(const std::string &xml);

    std::function<void(const std::string &command, const std::string &args)> on_command;
    QWebEngineView *view() const { return view_; }

private:
    LocalProfile *profile_;
    FlashPage *page_;
    QWebEngineView *view_;
    PageOptions options_;
};

}  // namespace zv::flash
