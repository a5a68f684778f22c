// The parcel's wire form, its reader's bounds and its printed form.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <string>

#include "binder.h"

using namespace handset;

namespace {

// "01 ff" and "01ff" both give the bytes 0x01 0xff.
std::string hex(const char* text) {
    // Spaces are dropped before the digits are paired; an odd trailing digit is ignored.
    std::string bytes;
    std::string digits;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != ' ') {
            digits.push_back(*p);
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string bytes_of(const Parcel& parcel) {
    return std::string(reinterpret_cast<const char*>(parcel.data()), parcel.dataSize());
}

// setData also resets the cursor and the error, so each parcel starts clean.
void set_bytes(Parcel* parcel, const std::string& bytes) {
    parcel->setData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Collects everything print emits, so that a whole dump compares as one string.
class StringOutput : public TextOutput {
  public:
    void print(const char* text, size_t length) override { text_.append(text, length); }
    std::string text_;
};

// One writer call and the hex it must leave; what names the case in failure messages.
struct writer_case {
    const char* what;
    std::function<void(Parcel*)> write;
    const char* expected;
};

TEST(ParcelWire, EachWriterGivesItsBytes) {
    // The string rows show the layout: a count word, then the units low byte first with a zero
    // terminator, then zero padding to 4 bytes. "ab" is 4 + 6 bytes padded to 12, while "abc" is 4
    // + 8 with no pad. UTF-8 input becomes UTF-16 units, two for a character beyond the BMP. An
    // interface token is a zero word and then the string.
    const writer_case cases[] = {
        {"int32 0", [](Parcel* p) { p->writeInt32(0); }, "00000000"},
        {"int32 little-endian", [](Parcel* p) { p->writeInt32(0x12345678); }, "78563412"},
        {"int32 -1", [](Parcel* p) { p->writeInt32(-1); }, "ffffffff"},
        {"int32 min", [](Parcel* p) { p->writeInt32(INT32_MIN); }, "00000080"},
        {"empty string: count, zero unit, pad", [](Parcel* p) { p->writeString16(String16("")); },
         "00000000 0000 0000"},
        {"one unit", [](Parcel* p) { p->writeString16(String16("a")); }, "01000000 6100 0000"},
        {"two units: pad", [](Parcel* p) { p->writeString16(String16("ab")); },
         "02000000 6100 6200 0000 0000"},
        {"three units: no pad", [](Parcel* p) { p->writeString16(String16("abc")); },
         "03000000 6100 6200 6300 0000"},
        {"UTF-8 to UTF-16 units",
         [](Parcel* p) { p->writeString16(String16("\xc3\xa9\xe2\x82\xac")); },
         "02000000 e900 ac20 0000 0000"},
        {"beyond the BMP: surrogate pair",
         [](Parcel* p) { p->writeString16(String16("\xf0\x9f\x98\x80")); },
         "02000000 3dd8 00de 0000 0000"},
        {"interface token", [](Parcel* p) { p->writeInterfaceToken(String16("a.b")); },
         "00000000 03000000 6100 2e00 6200 0000"},
        {"empty interface token", [](Parcel* p) { p->writeInterfaceToken(String16()); },
         "00000000 00000000 0000 0000"},
        {"null binder", [](Parcel* p) { p->writeStrongBinder(nullptr); }, "00000000 00000000"},
        {"items follow each other on 4-byte bounds",
         [](Parcel* p) {
             // Each item starts on a 4-byte bound: "ab" fills offsets 0 to 11, so 7 sits at 12,
             // "x" takes 16 to 23, and the null binder's two zero words take 24 to 31.
             p->writeString16(String16("ab"));
             p->writeInt32(7);
             p->writeString16(String16("x"));
             p->writeStrongBinder(nullptr);
         },
         "02000000 6100 6200 0000 0000 07000000 01000000 7800 0000 00000000 00000000"},
    };
    for (const writer_case& c : cases) {
        Parcel parcel;
        // A fresh parcel per case, so one case's bytes never reach the next.
        c.write(&parcel);
        EXPECT_EQ(bytes_of(parcel), hex(c.expected)) << c.what;
    }
}

TEST(ParcelWire, StringsReadBackAsWritten) {
    Parcel parcel;
    parcel.writeString16(String16("hello"));
    parcel.writeInt32(-1);  // an absent string
    parcel.writeString16(String16(""));
    parcel.writeString16(String16("\xf0\x9f\x98\x80"));
    EXPECT_TRUE(parcel.readString16() == String16("hello"));
    // The absent string and the empty one both come back with size 0. Only errorCheck shows that
    // neither read failed.
    EXPECT_EQ(parcel.readString16().size(), 0u);
    EXPECT_EQ(parcel.readString16().size(), 0u);
    EXPECT_TRUE(parcel.readString16() == String16("\xf0\x9f\x98\x80"));
    EXPECT_EQ(parcel.errorCheck(), NO_ERROR);
    // Every read consumed its own padding, so the cursor ends exactly at the end of the data.
    EXPECT_EQ(parcel.dataPosition(), parcel.dataSize());
}

struct bad_string_case {
    const char* what;
    const char* bytes;
};

TEST(ParcelRead, BadStringsReadAsEmptyWithinBoundsAndErrorIsKept) {
    const bad_string_case cases[] = {
        {"nothing at all", ""},
        {"count cut short", "0100"},
        {"no units after the count", "01000000"},
        {"units cut short", "03000000 6100 6200"},
        {"terminator cut off", "02000000 6100 6200"},
        {"padding cut off", "02000000 6100 6200 0000"},
        {"negative count", "feffffff 6100 0000"},
        {"most negative count", "00000080 6100 0000"},
        {"largest count: its byte size wraps 32 bits", "ffffff7f 6100 0000"},
        {"unterminated: a unit where the zero unit belongs", "01000000 6100 6200"},
    };
    // Each case must read as empty, set an error and keep the cursor in bounds. The largest count
    // checks the 64-bit size: INT32_MAX + 1 units is 2^32 bytes, which would wrap to 0 in 32 bits.
    for (const bad_string_case& c : cases) {
        // A copy of exactly the bad bytes, so that the sanitizers see any read past the end.
        Parcel parcel;
        set_bytes(&parcel, hex(c.bytes));
        String16 text = parcel.readString16();
        EXPECT_EQ(text.size(), 0u) << c.what;
        EXPECT_NE(parcel.errorCheck(), NO_ERROR) << c.what;
        EXPECT_LE(parcel.dataPosition(), parcel.dataSize()) << c.what;
    }
}

TEST(ParcelRead, FirstErrorStaysAfterLaterGoodReads) {
    Parcel parcel;
    // The word is -2, a negative count, so readString16 fails with BAD_VALUE and rewinds to 0.
    set_bytes(&parcel, hex("feffffff"));
    parcel.readString16();
    status_t first = parcel.errorCheck();
    ASSERT_NE(first, NO_ERROR);
    parcel.setDataPosition(0);
    int32_t value = 0;
    EXPECT_EQ(parcel.readInt32(&value), NO_ERROR);
    EXPECT_EQ(value, -2);
    // This read finds no bytes left and fails with NOT_ENOUGH_DATA, but the stored fault stays the
    // first one.
    EXPECT_EQ(parcel.readInt32(&value), NOT_ENOUGH_DATA);
    EXPECT_EQ(parcel.errorCheck(), first);
}

struct print_case {
    const char* what;
    size_t length;
    std::string expected;
};

// The hex column is 48 wide; a row of one byte leaves 46 of it blank.
const std::string ONE_BYTE_GAP(46, ' ');

TEST(ParcelPrint, RowsOfSixteenWithOffsetHexAndText) {
    const print_case cases[] = {
        {"empty", 0, "Parcel(0 bytes)"},
        {"one byte", 1, "Parcel(1 bytes)\n  00000000  41" + ONE_BYTE_GAP + "  |A|"},
        {"one full row", 16,
         "Parcel(16 bytes)\n"
         "  00000000  41 00 1f 20 7e 7f 80 ff  48 49 4a 4b 4c 4d 4e 4f  |A.. ~...HIJKLMNO|"},
        {"a second row of one", 17,
         "Parcel(17 bytes)\n"
         "  00000000  41 00 1f 20 7e 7f 80 ff  48 49 4a 4b 4c 4d 4e 4f  |A.. ~...HIJKLMNO|\n"
         "  00000010  50" +
             ONE_BYTE_GAP + "  |P|"},
    };
    // These bytes cover the edges of the text column: 0x20 and 0x7e show as themselves, while
    // 0x1f, 0x7f, 0x80 and 0xff show as dots. Each case prints a prefix of this data.
    const std::string bytes = hex("41 00 1f 20 7e 7f 80 ff 48 49 4a 4b 4c 4d 4e 4f 50");
    for (const print_case& c : cases) {
        Parcel parcel;
        set_bytes(&parcel, bytes.substr(0, c.length));
        StringOutput out;
        parcel.print(out, 0);
        EXPECT_EQ(out.text_, c.expected) << c.what;
    }
}

// Every byte value and every row offset as the general formatter prints them.
TEST(ParcelPrint, EveryByteValueAsTheFormatterPrintsIt) {
    std::string bytes;
    for (int value = 0; value < 256; value++) {
        bytes.push_back(static_cast<char>(value));
    }
    std::string expected = "Parcel(256 bytes)";
    for (size_t row = 0; row < bytes.size(); row += 16) {
        char text[64];
        snprintf(text, sizeof(text), "\n  %08zx  ", row);
        expected += text;
        std::string shown;
        for (size_t i = row; i < row + 16; i++) {
            // Byte 8 gets an extra leading space for the gap between the halves. The trailing
            // space after byte 15 plus " |" gives the two spaces before the text column.
            snprintf(text, sizeof(text), i % 16 == 8 ? " %02x " : "%02x ",
                     static_cast<uint8_t>(bytes[i]));
            expected += text;
            uint8_t c = static_cast<uint8_t>(bytes[i]);
            shown.push_back(c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.');
        }
        expected += " |" + shown + "|";
    }
    Parcel parcel;
    set_bytes(&parcel, bytes);
    StringOutput out;
    parcel.print(out, 0);
    EXPECT_EQ(out.text_, expected);
}

}  // namespace
