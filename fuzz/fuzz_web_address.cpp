// Hall links are written by whoever serves a hall page. Whatever the text, the host the decision saw
// must be the host every parser reads from what is loaded, and the credential must go to the
// deployment's own hosts only.
#include <QUrlQuery>
#include <cstdint>
#include <string>

#include "client/hall/HallLinks.h"
#include "client/web/WebAddress.h"

namespace {

const zv::TWebAddresses &Web() {
    static const zv::TWebAddresses web = [] {
        zv::TWebAddresses w;
        w.SelectBrand(2);
        w.UrlPay = "http://pay.zavira.test:8080";
        w.BuildUrls();
        return w;
    }();
    return web;
}

std::string HostReadBack(const std::string &text, QUrl::ParsingMode mode) {
    return QUrl(QString::fromStdString(text), mode).host(QUrl::FullyEncoded).toStdString();
}

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const std::string link(reinterpret_cast<const char *>(data), size);
    if (const auto url = zv::ParseWebAddress(link)) {
        const std::string text = zv::WebAddressText(*url), host = zv::WebHost(*url);
        Check(!host.empty());
        Check(HostReadBack(text, QUrl::TolerantMode) == host);
        Check(HostReadBack(text, QUrl::StrictMode) == host);
        const auto again = zv::ParseWebAddress(text);
        Check(again && zv::WebAddressText(*again) == text);
    }
    const zv::THallUser member{10001, "0123456789ABCDEF0123456789ABCDEF", 3, false};
    const zv::THallDecision d = zv::DecideDistrictLink(link, Web(), member, zv::kWebGameAddress);
    if (!d.Url.isEmpty()) {
        const std::string text = zv::WebAddressText(d.Url), host = zv::WebHost(d.Url);
        Check(HostReadBack(text, QUrl::TolerantMode) == host);
        const bool credential =
            QUrlQuery(d.Url).hasQueryItem("pwd") || text.find(member.PasswordHash) != std::string::npos;
        // the link itself may carry any text; only an appended credential counts
        const bool written = link.find(member.PasswordHash) != std::string::npos ||
                             QUrlQuery(QUrl(QString::fromStdString(link))).hasQueryItem("pwd");
        if (credential && !written) {
            const auto parsed = zv::ParseWebAddress(link);
            Check(zv::IsDeploymentHost(d.Url, Web()) && parsed && zv::WebHost(*parsed) == host);
        }
    }
    return 0;
}
