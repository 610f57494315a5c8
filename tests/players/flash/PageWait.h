// Waiting on a web page in the player tests: Qt's events run meanwhile.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <functional>

namespace zv::flash::testing {

// Patience on a loaded machine; no result depends on being quick.
inline bool WaitFor(const std::function<bool()> &done, int patience_ms = 90'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > patience_ms) return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The script's value in the page's own world; invalid when it never answers.
inline QVariant Eval(QWebEnginePage *page, const QString &script) {
    QVariant result;
    bool answered = false;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        answered = true;
    });
    WaitFor([&] { return answered; }, 10'000);
    return result;
}

}  // namespace zv::flash::testing
