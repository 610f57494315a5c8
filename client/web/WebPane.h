// The web page every pane of the program shows (hall, districts, game, advertisement, registration,
// the room's panes). Pages are outside input and may be hostile, so:
// - a link click reaches the window only when a person really clicked it in the main frame: the click
//   is seen by a script in a world of its own that the page cannot reach, and only for trusted events;
// - anything the page starts by itself (scripts, forms, redirects, frames) is only ever allowed or
//   refused, never acted on, and only web addresses load;
// - no unknown schemes, no new windows, no permissions, no downloads, local pages read no files.
#pragma once

#include <QWebEnginePage>
#include <functional>
#include <string>

class QWebChannel;

namespace zv {

class TWebPaneBridge;

class TWebPane : public QWebEnginePage {
public:
    struct Rules {
        // A real click on a link of the main frame, with the link's own address text (which may not
        // even be a valid address, like "http://12345&1/"). True: the pane goes there. Unset: the pane
        // goes there when MayNavigate allows it.
        std::function<bool(const std::string &address)> OnLinkClick;
        // Anything else the page would load (in its main frame or a frame). Must not act; true lets it.
        // Unset: every web address.
        std::function<bool(const std::string &address)> MayNavigate;
        // false: the page's own scripts never run (panes whose content the program writes itself)
        bool PageScripts = true;
        // A frame the program put into its own document (an address no rule above would load); true lets
        // it load. Unset: none. Set, the document may load from other origins than its own, so the
        // document the program writes must carry a policy that names what it may load.
        std::function<bool(const QUrl &address)> MayFrame;
        // true: the document may show files of this machine (the program's own pictures in documents
        // the program writes itself; never for pages from the network)
        bool LocalPictures = false;
    };

    explicit TWebPane(QObject *parent);
    TWebPane(QObject *parent, Rules rules);
    ~TWebPane() override;

    // A page the window itself asks for; not decided again. Only web addresses and about:blank load.
    void Go(const QString &address);
    // The address exactly as parsed and decided on (ParseWebAddress).
    void Go(const QUrl &address);
    static bool Loadable(const QString &address);
    // A document the program makes itself, with base as its address (a file:/// folder lets it show
    // the program's own pictures).
    void ShowDocument(const QString &html, const QUrl &base);
    // Runs the program's own script in the pane's world, out of the page's reach.
    void RunOwnScript(const QString &script);
    // A string as a script literal.
    static QString ScriptString(const QString &text);

    // Called by the bridge; public for it only.
    void ReportClick(const QString &address);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool main_frame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &old_files,
                            const QStringList &accepted_mime_types) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

private:
    Rules rules_;
    QUrl going_to_;
    bool own_document_pending_ = false;
    QWebChannel *channel_ = nullptr;
    TWebPaneBridge *bridge_ = nullptr;
};

}  // namespace zv
