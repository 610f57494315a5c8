/*
 * Puts a click-capturing script into every page and frame. The script reports each clicked link's
 * address as a console message with a prefix. javaScriptConsoleMessage asks the decision function
 * about that address and loads it with Go when allowed. Go remembers its address, so the
 * navigation it starts passes acceptNavigationRequest once without a second decision. Any other
 * main-frame navigation must be loadable and pass the decision.
 */
#include "client/hall/HallPage.h"

#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "platform/Process.h"

namespace zv {
namespace {

constexpr char kLinkPrefix[] = "zvlink:";

// Clicks on links are handed to the window with the link's own address text.
constexpr char kClickScript[] = R"JS(
document.addEventListener('click', function (e) {
  var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
  if (!a) return;
  e.preventDefault();
  // an absolute address as the page wrote it (the browser cannot parse "http://12345&1/"); a relative
  // one resolved against the page
  var raw = a.getAttribute('href');
  console.log('zvlink:' + (/^[a-z][a-z0-9+.-]*:/i.test(raw) ? raw : a.href));
}, true);
)JS";

}  // namespace

THallPage::THallPage(Decide decide, QObject *parent) : QWebEnginePage(parent), decide_(std::move(decide)) {
    QWebEngineScript script;
    script.setName("zvlinks");
    script.setSourceCode(kClickScript);
    // Injected at document creation in the main world, so the capturing listener is in place
    // before the page's own handlers run. The flag set below also puts it into frames.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    scripts().insert(script);
}

namespace {
// Hall pages are outside input: only web addresses are ever loaded, never a local file or a script.
bool Loadable(const QString &address) {
    return address == "about:blank" || IsBrowsableUrl(address.toStdString());
}
}  // namespace

void THallPage::Go(const QString &address) {
    if (!Loadable(address)) return;
    // A one-time pass for the navigation started here; acceptNavigationRequest clears it.
    going_to_ = address;
    load(QUrl(address));
}

bool THallPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool main_frame) {
    const QString address = url.toString();
    // Frame navigations are not decided.
    if (!main_frame) return true;
    // The address is compared both as text and as a parsed URL, because the loaded URL may be a
    // normalised form of the text.
    if (!going_to_.isEmpty() && (address == going_to_ || QUrl(going_to_) == url)) {
        going_to_.clear();
        return true;
    }
    if (!Loadable(address)) return false;
    try {
        // A decision function that throws counts as a refusal.
        return decide_ ? decide_(address.toStdString()) : true;
    } catch (...) {
        return false;
    }
}

void THallPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int,
                                         const QString &) {
    if (!message.startsWith(kLinkPrefix)) return;
    // sizeof includes the terminator, so 1 is subtracted to strip exactly the prefix.
    const QString address = message.mid(sizeof(kLinkPrefix) - 1);
    try {
        // Go still applies the Loadable check to the reported address.
        if (decide_ && decide_(address.toStdString())) Go(address);
    } catch (...) {
    }
}

}  // namespace zv
