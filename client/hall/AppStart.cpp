/*
 * Start-up helpers for Qt's own translations and for web-engine accessibility.
 * InstallQtTranslations picks a Chinese variant from the locale and loads Qt's base catalogue.
 * EnableWebAccessibilityWhenAssisted fills a TAssistiveProbe from the environment and the session
 * bus, asks WebAccessibilityWanted, and then sets the web engine's switch and renderer flag
 * through environment variables, which is why it must run before the first web pane.
 */
#include "client/hall/AppStart.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLibraryInfo>
#include <QTranslator>

namespace zv {

QString QtTranslationLanguage(const QLocale &user) {
    // Every non-Chinese locale gets simplified Chinese.
    if (user.language() != QLocale::Chinese) return "zh_CN";
    // Traditional when the script says so or the territory is Taiwan, Hong Kong or Macao, whatever
    // the script.
    const bool traditional = user.script() == QLocale::TraditionalChineseScript ||
                             user.territory() == QLocale::Taiwan || user.territory() == QLocale::HongKong ||
                             user.territory() == QLocale::Macao;
    return traditional ? "zh_TW" : "zh_CN";
}

bool InstallQtTranslations(QCoreApplication &app, const QLocale &user) {
    // Owned by the application; deleted by hand below when loading fails.
    auto *translator = new QTranslator(&app);
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // A missing traditional catalogue falls back to the simplified one.
    if (!translator->load("qtbase_" + QtTranslationLanguage(user), dir) &&
        !translator->load("qtbase_zh_CN", dir)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

bool WebAccessibilityWanted(const TAssistiveProbe &probe) {
    if (!probe.WebSwitch.isEmpty() || !probe.AtSpiBusAddress.isEmpty()) return true;
    // An empty function counts as no accessibility bus.
    return probe.SessionBusHasAccessibilityBus && probe.SessionBusHasAccessibilityBus();
}

QByteArray WithRendererAccessibility(const QByteArray &chromium_flags) {
    static const QByteArray kFlag = "--force-renderer-accessibility";
    // Matches only a whole space-separated token, so the flag is never added twice.
    if (chromium_flags.split(' ').contains(kFlag)) return chromium_flags;
    // Empty or blank flags become the flag alone; "--a " becomes "--a
    // --force-renderer-accessibility".
    return chromium_flags.trimmed().isEmpty() ? kFlag : chromium_flags.trimmed() + ' ' + kFlag;
}

bool EnableWebAccessibilityWhenAssisted() {
    static const char kSwitch[] = "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY";
    TAssistiveProbe probe{qgetenv("AT_SPI_BUS_ADDRESS"), qgetenv(kSwitch), [] {
                              // without a session bus address, asking would start a bus of its own
                              if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
                              const QDBusConnection bus = QDBusConnection::sessionBus();
                              return bus.isConnected() && bus.interface() &&
                                     bus.interface()->isServiceRegistered("org.a11y.Bus").value();
                          }};
    if (!WebAccessibilityWanted(probe)) return false;
    // A value the user set is kept as it is.
    if (probe.WebSwitch.isEmpty()) qputenv(kSwitch, "1");
    // the switch alone leaves the pages' content out of the tree until the desktop's bridge asks for
    // it; the renderer's own flag builds it from the start
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", WithRendererAccessibility(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
    return true;
}

}  // namespace zv
