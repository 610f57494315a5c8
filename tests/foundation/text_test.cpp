/*
 * Tests the small foundation helpers: bit and flag numbering in byte buffers, field splitting and
 * number parsing in text, IPv4 address formatting and host lookup, and the machine identity
 * strings. Each test calls the helpers directly with hand-built inputs. The name lookup test first
 * reads /etc/hosts and skips itself where localhost is not mapped there, and the machine identity
 * test skips where only loopback exists.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "client/foundation/Bits.h"
#include "client/foundation/MachineId.h"
#include "client/foundation/TextUtils.h"

namespace zv {
namespace {

// Bit n lives in byte n / 8 under mask 0x80 >> n % 8: bit 9 is 0x40 in byte 1, and bit 23 is 0x01
// in byte 2.
TEST(Bits, MostSignificantBitFirst) {
    uint8_t bytes[3] = {};
    SetBit(bytes, 0, true);
    SetBit(bytes, 9, true);
    SetBit(bytes, 23, true);
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 0x40);
    EXPECT_EQ(bytes[2], 0x01);
    EXPECT_TRUE(TestBit(bytes, 9));
    EXPECT_FALSE(TestBit(bytes, 8));
    SetBit(bytes, 9, false);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_FALSE(TestBit(bytes, 24));  // past the end reads clear
    SetBit(bytes, 24, true);           // and is never written
}

// Flags count across the value's bytes from least significant up, each byte top bit first. Flag 8
// is 0x8000, flag 31 is 0x01000000 and flag 24 is 0x80000000, while flag 32 is out of range and
// reads clear even when every bit is set.
TEST(Bits, FlagsNumberTheLittleEndianBytesMsbFirst) {
    struct Case {
        uint32_t value;
        unsigned n;
        bool set;
    } cases[] = {{0x80, 0, true},        {0x01, 0, false},       {0x01, 7, true},        {0x8000, 8, true},
                 {0x01000000, 31, true}, {0x80000000, 24, true}, {0xFFFFFFFF, 32, false}};
    for (const auto &c : cases) EXPECT_EQ(TestFlag(c.value, c.n), c.set) << std::hex << c.value << " " << c.n;
}

// A field counts only when a separator ends it. In "a|b|c", field 2 is empty because "c" has no
// closing bar, and in "a||c|", field 1 is the empty text between the two bars.
TEST(TextUtils, FieldAtCountsSeparators) {
    struct Case {
        const char *text;
        unsigned n;
        const char *out;
    } cases[] = {{"a|b|c|", 0, "a"}, {"a|b|c|", 2, "c"}, {"a|b|c", 2, ""}, {"a||c|", 1, ""},
                 {"", 0, ""},        {"|", 0, ""},       {"a|b|", 5, ""}};
    for (const auto &c : cases) EXPECT_EQ(FieldAt(c.text, '|', c.n), c.out) << c.text << " " << c.n;
}

TEST(TextUtils, TakeNumberConsumesThroughTheCharacterAfterTheDigits) {
    // Leading non-digits are skipped, then the digits and the one character after them are
    // removed: "id=123," goes and "456;x" remains.
    std::string text = "id=123,456;x";
    uint64_t n = 0;
    ASSERT_TRUE(TakeNumber(text, n));
    EXPECT_EQ(n, 123u);
    EXPECT_EQ(text, "456;x");
    ASSERT_TRUE(TakeNumber(text, n));
    EXPECT_EQ(n, 456u);
    EXPECT_EQ(text, "x");
    // With no digits left, the call fails and leaves the text as it was.
    EXPECT_FALSE(TakeNumber(text, n));
    EXPECT_EQ(text, "x");

    text = "18446744073709551615";  // the largest, ending the text
    ASSERT_TRUE(TakeNumber(text, n));
    EXPECT_EQ(n, UINT64_MAX);
    EXPECT_EQ(text, "");
    // A value one above UINT64_MAX fails without consuming anything, so the caller still has the
    // whole text.
    text = "18446744073709551616 rest";  // one more does not fit
    EXPECT_FALSE(TakeNumber(text, n));
    EXPECT_EQ(text, "18446744073709551616 rest");
}

TEST(TextUtils, AddressesInNetworkOrder) {
    // inet_addr gives the address in network byte order, which is the form the helpers take and
    // return.
    const uint32_t addr = inet_addr("192.168.10.7");
    EXPECT_EQ(AddrToText(addr), "192.168.10.7");
    // Only the last octet is replaced by an asterisk.
    EXPECT_EQ(AddrToMaskedText(addr), "192.168.10.*");
    EXPECT_EQ(ResolveHost("192.168.10.7"), addr);
    EXPECT_EQ(ResolveHost(""), 0u);
    // spaces make it no host name: refused before any name server is asked
    EXPECT_EQ(ResolveHost("no such host.invalid"), 0u);
}

// Whether the hosts file names this address for this host: then no name server is needed.
bool HostsFileMaps(const std::string &host, const std::string &address) {
    // Read line by line; a missing file gives no lines, and the function then returns false, so
    // the test skips.
    std::ifstream hosts("/etc/hosts");
    for (std::string line; std::getline(hosts, line);) {
        // Everything after a '#' is a comment and is dropped before the words are read.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string first, name;
        // The first word must be the address; the words after it are the host names that the
        // address maps to.
        if (!(words >> first) || first != address) continue;
        while (words >> name)
            if (name == host) return true;
    }
    return false;
}

TEST(TextUtils, NamesResolveThroughTheSystem) {
    if (!HostsFileMaps("localhost", "127.0.0.1")) GTEST_SKIP() << "/etc/hosts names no 127.0.0.1 localhost";
    EXPECT_EQ(ResolveHost("localhost"), inet_addr("127.0.0.1"));
}

TEST(MachineId, TextsHaveTheirFormOrAreEmpty) {
    EXPECT_LE(GetDiskSerial().size(), 20u);  // empty where no disk tells its serial
    const std::string mac = GetAdapterAddress();
    if (mac.empty()) GTEST_SKIP() << "this machine has no network adapter besides loopback";
    // The adapter address must be six pairs of uppercase hex digits joined by hyphens.
    EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}"))) << mac;
}

}  // namespace
}  // namespace zv
