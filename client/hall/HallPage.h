// A hall browser page whose link clicks reach the window before the browser acts on them: the raw
// address of a clicked link (which may not even be a valid address, like "http://12345&1/") and every
// other navigation go through one decision function.
#pragma once

#include <QWebEnginePage>
#include <functional>
#include <string>

namespace zv {

class THallPage : public QWebEnginePage {
public:
    // true: the browser may go there
    using Decide = std::function<bool(const std::string &address)>;
    THallPage(Decide decide, QObject *parent);
    // A navigation the window itself asks for; not decided again.
    void Go(const QString &address);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

private:
    Decide decide_;
    QString going_to_;
};

}  // namespace zv
