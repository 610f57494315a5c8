// Start-up steps that shape how the program looks and how assistive technology reaches it.
#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <functional>

class QCoreApplication;

namespace zv {

// The language of Qt's own texts (standard buttons): the program speaks Chinese, so a Chinese locale
// keeps its own form ("zh_TW" for the traditional script) and any other locale gets "zh_CN".
QString QtTranslationLanguage(const QLocale &user);
// Loads Qt's translations (qtbase_<language>.qm of Qt's translations folder) for the user's locale;
// false when the file is missing.
bool InstallQtTranslations(QCoreApplication &app, const QLocale &user = QLocale::system());

// What decides whether the web panes expose their content to assistive technology.
struct TAssistiveProbe {
    QByteArray AtSpiBusAddress;  // AT_SPI_BUS_ADDRESS
    QByteArray WebSwitch;        // QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY as the user set it
    std::function<bool()> SessionBusHasAccessibilityBus;  // org.a11y.Bus owned on the session bus
};
// True when an accessibility bus is there (or the user already asked for it).
bool WebAccessibilityWanted(const TAssistiveProbe &probe);
// The web engine's command-line flags with the renderer's accessibility forced on (once).
QByteArray WithRendererAccessibility(const QByteArray &chromium_flags);
// Turns the web engine's accessibility on when wanted; call after the application object exists and
// before the first web pane. True when it is on.
bool EnableWebAccessibilityWhenAssisted();

}  // namespace zv
