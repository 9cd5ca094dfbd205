// The length header of variable-length values: every indicator, lengths at
// the limits of each form and headers cut short.
#include "api/Communication/Protocol/ValueLengthHeader.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace Communication::Protocol;
using Form = ValueLengthHeader::Form;

namespace {

// One header and what both readers have to make of it. The bytes are the header alone, without a
// value behind it, so their count also serves as the expected header size: {246, 0x34, 0x12} is 3
// bytes long and announces a value of 0x1234 bytes.
struct HeaderCase {
    const char* name;
    std::vector<unsigned char> bytes;  // the header as received (little-endian lengths)
    Form form;
    unsigned size;
    std::uint32_t length;
};

const std::vector<HeaderCase>& cases() {
    static const std::vector<HeaderCase> all = {
        {"empty value", {0}, Form::Value, 1, 0},
        {"one-byte length", {17}, Form::Value, 1, 17},
        {"largest one-byte length", {245}, Form::Value, 1, 245},
        {"two-byte length", {246, 0x34, 0x12}, Form::Value, 3, 0x1234},
        {"two-byte length of zero", {246, 0, 0}, Form::Value, 3, 0},
        {"largest two-byte length", {246, 0xFF, 0xFF}, Form::Value, 3, 0xFFFF},
        {"four-byte length", {247, 0x78, 0x56, 0x34, 0x12}, Form::Value, 5, 0x12345678},
        {"largest four-byte length", {247, 0xFF, 0xFF, 0xFF, 0xFF}, Form::Value, 5, 0xFFFFFFFFu},
        {"NULL", {255}, Form::Null, 1, 0},
        {"indicator 248", {248}, Form::Invalid, 1, 0},
        {"default value indicator", {254}, Form::Invalid, 1, 0},
    };
    return all;
}

} // namespace

TEST(ValueLengthHeader, ReadsEveryIndicator) {
    for (const HeaderCase& c : cases()) {
        // With all bytes of the header available, the checked reader has to give the same answer
        // as the unchecked one.
        for (const ValueLengthHeader h :
             {readValueLengthHeader(c.bytes.data()), readValueLengthHeader(c.bytes.data(), c.bytes.size())}) {
            EXPECT_EQ(h.form, c.form) << c.name;
            EXPECT_EQ(h.size, c.size) << c.name;
            EXPECT_EQ(h.length, c.length) << c.name;
        }
        EXPECT_EQ(valueLengthHeaderSize(c.bytes[0]), c.bytes.size()) << c.name;
    }
}

TEST(ValueLengthHeader, BytesAfterTheHeaderAreNotPartOfIt) {
    // The length 2 covers 'a' and 'b'; the 0xFF behind them shows that surplus bytes do not
    // disturb the reading.
    const unsigned char bytes[] = {246, 2, 0, 'a', 'b', 0xFF};
    const ValueLengthHeader h = readValueLengthHeader(bytes, sizeof bytes);
    EXPECT_EQ(h.form, Form::Value);
    EXPECT_EQ(h.size, 3u);
    EXPECT_EQ(h.length, 2u);
}

TEST(ValueLengthHeader, HeaderCutShort) {
    // The vectors hold whole headers and only `available` is too small. With 0 available, the
    // reader answers before it looks at the first byte; 4 of 5 bytes is the closest miss of the
    // four-byte form.
    const struct {
        std::vector<unsigned char> bytes;
        std::uint64_t available;
    } cutShort[] = {
        {{7}, 0}, {{246, 1, 0}, 1}, {{246, 1, 0}, 2}, {{247, 1, 0, 0, 0}, 1}, {{247, 1, 0, 0, 0}, 4},
    };
    for (const auto& c : cutShort) {
        const ValueLengthHeader h = readValueLengthHeader(c.bytes.data(), c.available);
        EXPECT_EQ(h.form, Form::CutShort) << int(c.bytes[0]) << " with " << c.available;
        EXPECT_EQ(h.size, 0u);
        EXPECT_EQ(h.length, 0u);
    }
}
