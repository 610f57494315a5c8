// Web addresses are parsed once, strictly, into a normal form; whatever is decided about an address
// (is it the deployment's own, does it get the credential, may it load) is decided on that parsed
// form, and the very same form is what is loaded or handed on. Two parsers that disagree about a
// host can then never split the decision from the load.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/foundation/Brand.h"

namespace zv {

// An http or https address with a host, in normal form: no user info, the host in lower-case ACE
// form without trailing dots, no default port, "/" for an empty path. Anything else is nullopt:
// other schemes, no host, blanks or control characters anywhere, what strict parsing refuses
// (backslashes, bad escapes), hosts a browser would read otherwise (scoped or future IP literals,
// names that end in a number without being an IPv4 address).
std::optional<QUrl> ParseWebAddress(std::string_view text);
std::optional<QUrl> ParseWebAddress(const QString &text);
inline bool IsWebAddress(std::string_view text) { return ParseWebAddress(text).has_value(); }

// The text of a parsed address, to load or hand on; parsing it again gives the same address.
std::string WebAddressText(const QUrl &url);
// The host that decisions compare: lower-case ACE, IPv6 without brackets.
std::string WebHost(const QUrl &url);

// True when the parsed address is on one of the deployment's hosts (the hosts of the brand's and the
// server list's base addresses). Only those are ever given the user's credential.
bool IsDeploymentHost(const QUrl &url, const TWebAddresses &web);

// The address with name=value query items added after its own (values percent-encoded).
QUrl WithQueryItems(QUrl url, const std::vector<std::pair<std::string, std::string>> &items);

// Opens the address in the user's browser with its normal form; false unless it is a web address.
bool OpenInUserBrowser(std::string_view text);

}  // namespace zv
