// A person's click on an element of a web view: the element's place is asked from the page, then a
// real mouse click goes to the view's input widget, so the page sees a trusted event.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <memory>
#include <optional>

namespace zv::test {

inline bool ClickElement(QWebEngineView *view, const QString &selector, int patience_ms = 20000) {
    struct Place {
        bool known = false;
        QPoint at;
    };
    auto place = std::make_shared<Place>();
    view->page()->runJavaScript(
        "(function(){var e=document.querySelector(" +
            QString("'%1'").arg(QString(selector).replace("'", "\\'")) +
            ");if(!e)return null;e.scrollIntoView();var r=e.getBoundingClientRect();"
            "return [Math.round(r.left+r.width/2),Math.round(r.top+r.height/2)];})()",
        // the program's own script world: it works on panes whose page scripts are off
        QWebEngineScript::ApplicationWorld, [place](const QVariant &v) {
            const QVariantList xy = v.toList();
            if (xy.size() == 2) place->at = QPoint(xy[0].toInt(), xy[1].toInt());
            place->known = true;
        });
    QElapsedTimer t;
    t.start();
    while (!place->known && t.elapsed() < patience_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!place->known || place->at.isNull()) return false;
    QWidget *input = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseMove(input, place->at);
    QTest::mouseClick(input, Qt::LeftButton, {}, place->at);
    return true;
}

}  // namespace zv::test

namespace zv::test {

// The pane's document as markup, read in the program's own script world; empty when it never answers.
inline QString DocumentHtml(QWebEngineView *view, int patience_ms = 20000) {
    auto result = std::make_shared<std::optional<QString>>();
    view->page()->runJavaScript("document.body ? document.body.innerHTML : ''",
                                QWebEngineScript::ApplicationWorld,
                                [result](const QVariant &v) { *result = v.toString(); });
    QElapsedTimer t;
    t.start();
    while (!result->has_value() && t.elapsed() < patience_ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return result->value_or(QString());
}

}  // namespace zv::test
