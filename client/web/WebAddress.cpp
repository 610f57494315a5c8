/*
 * These functions accept only well-formed http and https addresses and return them in one
 * canonical form. The canonical form has a lower-case scheme, no trailing host dots, no user info,
 * no default port and a path of at least "/". That form drives the deployment-host check, the
 * query builder and opening the user's browser. Input with blanks, controls, format characters or
 * invalid UTF-8 is refused, not repaired.
 */
#include "client/web/WebAddress.h"

#include <QUrlQuery>

#include "platform/Process.h"

namespace zv {
namespace {

bool HasBlankOrControl(const QString &text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // This rejects C0 controls and space, DEL through NBSP, any other whitespace, and
        // invisible format characters.
        if (u <= 0x20 || (u >= 0x7F && u <= 0xA0) || c.isSpace() || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

// A browser reads a host whose last label is a number as an IPv4 address; QUrl has already written
// every real IPv4 address in dotted form, so any other such host would be read differently.
bool NumericTailWithoutIpv4(const QString &host) {
    const QString last = host.section('.', -1);
    if (last.isEmpty()) return false;
    bool number = false;
    // Base 0 also accepts hex and octal, and a bare "0x..." tail counts too.
    last.toULongLong(&number, 0);
    if (!number && !(last.startsWith("0x", Qt::CaseInsensitive))) return false;
    const QStringList parts = host.split('.');
    if (parts.size() != 4) return true;
    for (const QString &p : parts) {
        bool ok = false;
        const uint v = p.toUInt(&ok, 10);
        if (!ok || v > 255 || p != QString::number(v)) return true;
    }
    return false;
}

}  // namespace

std::optional<QUrl> ParseWebAddress(const QString &text) {
    if (text.isEmpty() || HasBlankOrControl(text)) return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    QString host = url.host(QUrl::FullyEncoded);
    while (host.endsWith('.')) host.chop(1);
    if (host.isEmpty() || host.contains('%')) return std::nullopt;
    // User info is dropped so a "name@" prefix cannot disguise the real host.
    url.setUserInfo(QString());
    const bool literal = url.authority(QUrl::FullyEncoded).startsWith('[');
    // Brackets must match a colon in the host. For a literal, only hex digits, colons and dots are
    // allowed.
    if (literal != host.contains(':')) return std::nullopt;  // future IP forms: browsers refuse them
    if (literal) {
        for (const QChar c : host)
            if (!(c.isDigit() || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return std::nullopt;
    } else if (NumericTailWithoutIpv4(host)) {
        return std::nullopt;
    }
    url.setScheme(scheme);
    url.setHost(host, QUrl::StrictMode);
    if (url.port() == (scheme == "http" ? 80 : 443)) url.setPort(-1);
    if (url.path().isEmpty()) url.setPath("/");
    // The URL is rechecked after being rewritten, because setHost may alter or reject the host.
    if (!url.isValid() || url.host(QUrl::FullyEncoded) != host) return std::nullopt;
    return url;
}

std::optional<QUrl> ParseWebAddress(std::string_view text) {
    const QString decoded = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // text that is not UTF-8 is refused, not repaired
    if (decoded.toUtf8() != QByteArray(text.data(), qsizetype(text.size()))) return std::nullopt;
    return ParseWebAddress(decoded);
}

std::string WebAddressText(const QUrl &url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

std::string WebHost(const QUrl &url) { return url.host(QUrl::FullyEncoded).toStdString(); }

bool IsDeploymentHost(const QUrl &url, const TWebAddresses &web) {
    const std::string host = WebHost(url);
    // Only hosts are compared; scheme, port and path are ignored. A base address that does not
    // parse never matches.
    if (host.empty()) return false;
    for (const std::string *base : {&web.UrlHome, &web.UrlWww, &web.UrlRoom, &web.UrlUpdate, &web.UrlLogin,
                                    &web.UrlPay, &web.UrlSale, &web.UrlCar}) {
        const auto own = ParseWebAddress(*base);
        if (own && WebHost(*own) == host) return true;
    }
    return false;
}

QUrl WithQueryItems(QUrl url, const std::vector<std::pair<std::string, std::string>> &items) {
    QUrlQuery query(url);
    for (const auto &[name, value] : items)
        query.addQueryItem(QUrl::toPercentEncoding(QString::fromStdString(name)),
                           QUrl::toPercentEncoding(QString::fromStdString(value)));
    url.setQuery(query);
    return url;
}

bool OpenInUserBrowser(std::string_view text) {
    const auto url = ParseWebAddress(text);
    return url && OpenUrl(WebAddressText(*url));
}

}  // namespace zv
