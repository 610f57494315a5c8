/*
 * A QWebEnginePage that shows outside pages with most browser features switched off, and that
 * decides every load itself. A script injected into the application world of the main frame
 * catches left clicks on links and passes the link's text through a QWebChannel to TWebPaneBridge,
 * which calls ReportClick; ReportClick asks the Rules and then calls Go. Go records the address in
 * going_to_ before loading, and ShowDocument sets own_document_pending_ before setHtml, so that
 * acceptNavigationRequest can let each of these loads through exactly once. Every other request
 * goes through MayFrame, Loadable and MayNavigate, and an exception from a rule counts as a
 * refusal.
 */
#include "client/web/WebPane.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "client/web/WebAddress.h"

namespace zv {

// The object the click script calls through the web channel of the isolated world.
class TWebPaneBridge : public QObject {
    Q_OBJECT
public:
    // The bridge is a child of the pane, so Qt deletes it together with the pane and pane_ never
    // outlives its target.
    explicit TWebPaneBridge(TWebPane *pane) : QObject(pane), pane_(pane) {}
    // Passes the text on unchanged; whether it loads is decided only by ReportClick and Go.
    Q_INVOKABLE void linkClicked(const QString &address) { pane_->ReportClick(address); }

private:
    TWebPane *pane_;
};

namespace {

// Runs in the pane's own script world, in the main frame only. The page shares the DOM but not this
// script's objects or its channel, and cannot make a trusted event.
constexpr char kClickScript[] = R"JS(
(function () {
  if (window !== window.top) return;
  var bridge = null, waiting = [];
  function connect() {
    if (bridge || typeof qt === 'undefined' || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.zvpane;
      waiting.forEach(function (a) { bridge.linkClicked(a); });
      waiting = [];
    });
  }
  function report(address) {
    if (bridge) { bridge.linkClicked(address); return; }
    waiting.push(address);
    connect();
  }
  document.addEventListener('DOMContentLoaded', connect);
  window.addEventListener('click', function (e) {
    if (!e.isTrusted || e.button !== 0) return;
    var node = e.target;
    while (node && !(node.nodeType === 1 && node.tagName.toLowerCase() === 'a' && node.hasAttribute('href')))
      node = node.parentNode;
    if (!node) return;
    e.preventDefault();
    // an absolute address as the page wrote it (the browser cannot parse "http://12345&1/"); a
    // relative one resolved against the page
    var raw = node.getAttribute('href');
    report(/^[a-z][a-z0-9+.-]*:/i.test(raw) ? raw : node.href);
  }, true);
})();
)JS";

// Qt's bundled channel library, read from its resource; if the resource cannot be opened this is
// an empty string and the click script gets no QWebChannel constructor.
QString ChannelScript() {
    QFile f(":/qtwebchannel/qwebchannel.js");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Applied before the constructor's overrides from Rules, so those overrides win over the values
// set here.
void Harden(QWebEngineSettings *s) {
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
}

}  // namespace

// Default rules: every rule function unset, page scripts on, no local files, so a click goes to
// any address that parses as a web address.
TWebPane::TWebPane(QObject *parent) : TWebPane(parent, Rules()) {}

TWebPane::TWebPane(QObject *parent, Rules rules) : QWebEnginePage(parent), rules_(std::move(rules)) {
    Harden(settings());
    // These two settings come after Harden so that Rules can switch back on what Harden turned
    // off.
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, rules_.PageScripts);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, rules_.LocalPictures);
    // a document of the program's own reaches its frames, which are of another origin; its own policy
    // (MayFrame) keeps everything else out
    if (rules_.MayFrame) settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    // downloads are never accepted; an unanswered request is cancelled by the engine
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature f) {
        // Each feature request is answered with a denial, whatever the origin and the feature.
        setFeaturePermission(origin, f, PermissionDeniedByUser);
    });

    // The name "zvpane" must match channel.objects.zvpane in kClickScript, and binding the channel
    // to ApplicationWorld keeps qt.webChannelTransport out of the page's own world.
    bridge_ = new TWebPaneBridge(this);
    channel_ = new QWebChannel(this);
    channel_->registerObject("zvpane", bridge_);
    setWebChannel(channel_, QWebEngineScript::ApplicationWorld);

    QWebEngineScript script;
    script.setName("zvpane");
    // The channel library comes first so that QWebChannel is defined before the click script runs;
    // injecting at DocumentCreation puts the capturing listener in place before any script of the
    // page runs.
    script.setSourceCode(ChannelScript() + "\n" + kClickScript);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    // Main frame only; the script also returns early when window is not window.top.
    script.setRunsOnSubFrames(false);
    scripts().insert(script);
}

TWebPane::~TWebPane() = default;

// about:blank is matched as literal text; anything else must get through ParseWebAddress.
bool TWebPane::Loadable(const QString &address) {
    return address == "about:blank" || ParseWebAddress(address).has_value();
}

// Text that does not parse is dropped without any signal to the caller.
void TWebPane::Go(const QString &address) {
    if (address == "about:blank") {
        going_to_ = QUrl(address);
        load(going_to_);
    } else if (const auto url = ParseWebAddress(address)) {
        Go(*url);
    }
}

// The round trip turns the URL into fully encoded text, parses it again and requires the same host
// and scheme, so a QUrl whose text would read as another host is refused. going_to_ is set before
// load so that acceptNavigationRequest recognises this request.
void TWebPane::Go(const QUrl &address) {
    // only web addresses whose text reads back to the same host load
    const auto again = ParseWebAddress(address.toString(QUrl::FullyEncoded));
    if (!again || WebHost(*again) != WebHost(address) || again->scheme() != address.scheme()) return;
    going_to_ = address;
    load(address);
}

void TWebPane::ShowDocument(const QString &html, const QUrl &base) {
    // The flag stays set until a main-frame request with the data scheme arrives, and it admits
    // exactly one such request.
    own_document_pending_ = true;
    setHtml(html, base);
}

void TWebPane::RunOwnScript(const QString &script) {
    runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

QString TWebPane::ScriptString(const QString &text) {
    QString out = "'";
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case 0x2028: out += "\\u2028"; break;
            case 0x2029: out += "\\u2029"; break;
            default:
                if (c.unicode() < 0x20)
                    out += QString("\\x%1").arg(int(c.unicode()), 2, 16, QChar('0'));
                else
                    out += c;
        }
    }
    return out + "'";
}

// OnLinkClick decides when it is set, otherwise MayNavigate, otherwise the click goes through.
// Even approved text loads only if Go(QString) can parse it, and an exception thrown by a rule
// means the pane stays where it is.
void TWebPane::ReportClick(const QString &address) {
    const std::string a = address.toStdString();
    try {
        const bool go =
            rules_.OnLinkClick ? rules_.OnLinkClick(a) : (!rules_.MayNavigate || rules_.MayNavigate(a));
        if (go) Go(address);
    } catch (...) {
    }
}

// The checks run in a fixed order: the pending own document, then frames allowed by MayFrame, then
// the one address Go asked for, then Loadable together with MayNavigate.
bool TWebPane::acceptNavigationRequest(const QUrl &url, NavigationType, bool main_frame) {
    if (main_frame && own_document_pending_ && url.scheme() == "data") {
        own_document_pending_ = false;
        return true;
    }
    if (!main_frame && rules_.MayFrame) {
        try {
            // An exception or a refusal from MayFrame does not end the decision; the frame then
            // faces the same checks as any other load.
            if (rules_.MayFrame(url)) return true;
        } catch (...) {
        }
    }
    const QString address = url.toString(QUrl::FullyEncoded);
    // Either plain QUrl equality or equal encoded text counts as a match. going_to_ is cleared on
    // use, so a later redirect to the same address is judged by the rules again.
    if (main_frame && !going_to_.isEmpty() &&
        (going_to_ == url || going_to_.toString(QUrl::FullyEncoded) == address)) {
        going_to_.clear();
        return true;
    }
    if (!Loadable(address)) return false;
    try {
        return !rules_.MayNavigate || rules_.MayNavigate(address.toStdString());
    } catch (...) {
        return false;
    }
}

// Returning null means no new window or tab is ever opened.
QWebEnginePage *TWebPane::createWindow(WebWindowType) { return nullptr; }

// The file chooser always yields no files.
QStringList TWebPane::chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) { return {}; }

// Console messages from the page are dropped.
void TWebPane::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                        const QString &) {}

}  // namespace zv

#include "WebPane.moc"
