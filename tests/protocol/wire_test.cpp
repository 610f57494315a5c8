/*
 * Tests the wire encoding. A chain of WireWriter calls builds one sample message that covers each
 * field kind, and a WireReader reads it back in the same order. Integers are little-endian. Chars
 * and Text are fixed-size fields measured in GBK bytes, and Text and ShortString each carry a
 * leading length byte. A reader that runs short fails, and from then on its reads return zeros or
 * empty strings, so callers can read a whole record and test ok() once.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Gbk.h"
#include "protocol/Wire.h"

namespace zv {
namespace {

// Every reader test starts from this 63-byte message. The Text gets a 20-byte field although 小明 is
// 4 GBK bytes, which leaves padding for the layout test to check.
std::vector<uint8_t> Sample() {
    WireWriter w;
    w.U32(99).U8(7).U16(0x1234).I64(0x0000000200000001).DateTime(45000.5).Ipv4(0x0100007F);
    w.Chars("account", 10).Text("小明", 20).ShortString("位置");
    return w.Take();
}

TEST(Wire, LayoutIsLittleEndianWithFixedTextFields) {
    const auto b = Sample();
    // The sizes in order are 4+1+2+8+8+4, then Chars 10, Text 1+20 and ShortString 1+4 for the two
    // GBK characters of 位置.
    ASSERT_EQ(b.size(), 4u + 1 + 2 + 8 + 8 + 4 + 10 + 21 + 5);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 7),
              (std::vector<uint8_t>{99, 0, 0, 0, 7, 0x34, 0x12}));
    // a 64-bit amount is the low 32 bits, then the high
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 7, b.begin() + 15),
              (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
    // Ipv4 0x0100007F goes out low byte first, so the wire holds 127.0.0.1.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 23, b.begin() + 27), (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(std::string(b.begin() + 27, b.begin() + 37), std::string("account\0\0\0", 10));
    EXPECT_EQ(b[37], 4);  // length byte of Text: GBK bytes
    EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), ToGbk("小明"));
    // This is the first padding byte of the Text field, after its 4 text bytes at offsets 38 to
    // 41.
    EXPECT_EQ(b[42], 0);
    // 58 = 38 + 20: the ShortString length byte follows the whole Text field, not just its used
    // part.
    EXPECT_EQ(b[58], 4);
}

TEST(Wire, ReadsBackWhatWasWritten) {
    const auto b = Sample();
    WireReader r(b);
    EXPECT_EQ(r.U32(), 99u);
    EXPECT_EQ(r.U8(), 7);
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.I64(), 0x0000000200000001);
    EXPECT_EQ(r.DateTime(), 45000.5);
    EXPECT_EQ(r.Ipv4(), 0x0100007Fu);
    EXPECT_EQ(r.Chars(10), "account");
    EXPECT_EQ(r.Text(20), "小明");
    EXPECT_EQ(r.ShortString(), "位置");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Wire, EveryTruncationSaysTooShortAndNeverReadsPast) {
    const auto full = Sample();
    for (size_t len = 0; len < full.size(); ++len) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + len);  // exact size: ASan sees any overread
        WireReader r(cut.data(), cut.size());
        // Every field is read even after the cut, so this also covers reads made on a reader that
        // has already failed.
        r.U32(), r.U8(), r.U16(), r.I64(), r.DateTime(), r.Ipv4(), r.Chars(10), r.Text(20), r.ShortString();
        EXPECT_FALSE(r.ok()) << len;
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_EQ(r.U32(), 0u);  // stays failed
    }
}

TEST(Wire, TextsAreCutOnCharacterBoundaries) {
    WireWriter w;
    w.Chars("ab中文", 5);  // 2 + 2 fits, the second character does not
    w.Text("ab中文", 3);   // 1 length byte + 3
    // 300 bytes go into a 255-byte field and are cut at 255, the most a length byte can count.
    w.Text(std::string(300, 'x'), 255);
    w.ShortString("中文", 3);
    WireReader r(w.bytes());
    EXPECT_EQ(r.Chars(5), "ab中");
    EXPECT_EQ(r.Text(3), "ab");
    EXPECT_EQ(r.Text(255), std::string(255, 'x'));
    EXPECT_EQ(r.ShortString(), "中");
    EXPECT_TRUE(r.ok());
}

TEST(Wire, HostileLengthBytesAreHeldToTheField) {
    // A Text[5] is 1 length byte plus 5 field bytes. The trailing 9 proves the reader moved
    // exactly 6 bytes despite the length 200.
    const uint8_t text_field[] = {200, 'a', 'b', 'c', 0, 0, 9};  // length 200 in a Text[5]
    WireReader r(text_field, sizeof text_field);
    EXPECT_EQ(r.TextRaw(5), std::string("abc\0\0", 5));
    EXPECT_EQ(r.U8(), 9);
    const uint8_t short_string[] = {10, 'a', 'b'};
    WireReader s(short_string, sizeof short_string);
    EXPECT_EQ(s.ShortString(), "");
    EXPECT_FALSE(s.ok());
    WireReader seek(short_string, sizeof short_string);
    // Seeking to the end of the 3-byte buffer is allowed, and one byte past it fails.
    EXPECT_TRUE(seek.Seek(3).ok());
    EXPECT_FALSE(seek.Seek(4).ok());
}

TEST(Wire, DateTimeCountsDaysFrom1899) {
    // There are 25569 days from 1899-12-30 to 1970-01-01, and half a day is 43200000 ms.
    EXPECT_EQ(UnixMsToDateTime(0), 25569.0);
    EXPECT_EQ(DateTimeToUnixMs(25569.5), 43200000);
    EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(1765584000123)), 1765584000123);
    EXPECT_EQ(DateTimeToUnixMs(NAN), 0);
}

}  // namespace
}  // namespace zv
