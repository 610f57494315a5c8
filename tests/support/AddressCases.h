// Link texts that two URL parsers are known to read differently, each with the host a browser reads
// (empty: the link must not load at all) and whether that host is the deployment's own (kOwnHost).
#pragma once

#include <string>
#include <vector>

namespace zv::test {

inline constexpr char kOwnHost[] = "pay.zavira.test";
inline constexpr char kOwnBase[] = "http://pay.zavira.test:8080";

struct AddressCase {
    std::string link;
    std::string host;  // empty: refused
    bool own = false;
};

inline std::vector<AddressCase> AddressCases() {
    const std::string own = kOwnHost;
    return {
        {"http://" + own + "/m?getpara=1", own, true},
        // backslashes: read as "/" by browsers, as user info by lenient parsers
        {"http://" + own + "\\@evil.test/m?getpara=1", ""},
        {"http://evil.test\\@" + own + "/m?getpara=1", ""},
        {"http://" + own + "/m\\x?getpara=1", ""},
        {"http:\\\\" + own + "\\m?getpara=1", ""},
        // user info, with and without "@"
        {"http://" + own + "%5C@evil.test/m?getpara=1", "evil.test"},
        {"http://" + own + "@evil.test/m?getpara=1", "evil.test"},
        {"http://" + own + ":8080@evil.test/m?getpara=1", "evil.test"},
        {"http://evil.test@" + own + "/m?getpara=1", own, true},
        {"http://u:p@" + own + ":8080/m?getpara=1", own, true},
        {"http://a@b@" + own + "/m?getpara=1", ""},
        {"http://evil.test#@" + own + "/m?getpara=1", "evil.test"},
        {"http://evil.test?@" + own + "/getpara", "evil.test"},
        // percent-encoded separators and letters in the host
        {"http://" + own + "%2Fevil.test/?getpara=1", ""},
        {"http://evil.test%40" + own + "/?getpara=1", ""},
        {"http://pay%2ezavira.test/?getpara=1", ""},
        {"http://%70ay.zavira.test/?getpara=1", ""},
        {"http://" + own + "%00.evil.test/?getpara=1", ""},
        // case, IDN, trailing dots
        {"HTTP://PAY.ZAVIRA.TEST/M?GETPARA=1", own, true},
        {"http://PAY.zavira.TEST./m?getpara=1", own, true},
        {"http://" + own + "../m?getpara=1", ""},
        {"http://\xEF\xBC\xB0\xEF\xBC\xA1\xEF\xBC\xB9.zavira.test/m?getpara=1", own, true},  // full-width PAY
        {"http://p\xC3\xA4y.zavira.test/m?getpara=1", "xn--py-via.zavira.test"},
        {"http://" + own + ".evil.test/m?getpara=1", own + ".evil.test"},
        // IP literals
        {"http://[::1]:8080/m?getpara=1", "::1"},
        {"http://[::ffff:127.0.0.1]/m?getpara=1", "::ffff:127.0.0.1"},
        {"http://[fe80::1%25eth0]/m?getpara=1", ""},
        {"http://[v1.x]/m?getpara=1", ""},
        {"http://0x7f.1/m?getpara=1", "127.0.0.1"},
        {"http://2130706433/m?getpara=1", "127.0.0.1"},
        {"http://evil.1/m?getpara=1", ""},
        // ports
        {"http://" + own + ":80/m?getpara=1", own, true},
        {"https://" + own + ":443/m?getpara=1", own, true},
        {"http://" + own + ":9/m?getpara=1", own, true},
        {"http://" + own + ":99999/m?getpara=1", ""},
        // no scheme or no authority
        {"//" + own + "/m?getpara=1", ""},
        {"http:" + own + "/m?getpara=1", ""},
        {"http:/" + own + "/m?getpara=1", ""},
        {"ftp://" + own + "/m?getpara=1", ""},
        {"javascript://" + own + "/%0Agetpara", ""},
        // blanks and control characters
        {" http://" + own + "/m?getpara=1", ""},
        {"http://" + own + "/m?getpara=1 ", ""},
        {"http://" + own + "\t/m?getpara=1", ""},
        {"http://" + own + "\n.evil.test/m?getpara=1", ""},
        {"http://" + own + "/m?get\x01para=1", ""},
        {"http://" + own + "\xC2\xA0/m?getpara=1", ""},
        {"http://" + own + "/m?getpara=1\xFF", ""},
        // the credential goes into the query, never after a fragment
        {"http://" + own + "/m?getpara=1#x", own, true},
    };
}

}  // namespace zv::test
