// The byte-order header that every packer module and test reads and writes fields with:
// least significant byte first (most significant first for the big-endian readers), any
// width from one byte to eight, and no field read or written past the end of its bytes.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/byte_order.hpp"

namespace {

using bytes = std::vector<unsigned char>;

TEST(ByteOrder, FieldsOfEveryWidthRoundTripLeastSignificantByteFirst)
{
    const struct {
        int size;
        std::uint64_t value;
        bytes stored;
    } cases[] = {
        {1, 0xAB, {0xAB}},
        {2, 0x1234, {0x34, 0x12}},
        {3, 0xABCDEF, {0xEF, 0xCD, 0xAB}},
        {4, 0x89ABCDEF, {0xEF, 0xCD, 0xAB, 0x89}},
        {8, 0x0123456789ABCDEFull, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {8, UINT64_MAX, bytes(8, 0xFF)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        bytes appended = {0x55};
        morvex::append_le(appended, c.value, c.size);
        EXPECT_EQ(bytes(appended.begin() + 1, appended.end()), c.stored);
        EXPECT_EQ(morvex::le_at(appended, 1, c.size), c.value);
        EXPECT_EQ(morvex::load_le(c.stored.data(), c.size), c.value);

        bytes put(c.stored.size() + 2, 0x55);
        morvex::put_le(put, 1, c.value, c.size);
        EXPECT_EQ(put.front(), 0x55);
        EXPECT_EQ(put.back(), 0x55) << "nothing written past the field";
        EXPECT_EQ(morvex::le_at(put, 1, c.size), c.value);

        std::string text;
        morvex::append_le(text, c.value, c.size);
        EXPECT_EQ(bytes(text.begin(), text.end()), c.stored) << "the same bytes in a string";
    }
    // The fixed widths agree with the general form; a value wider than its field is cut.
    const bytes eight = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(morvex::load_le16(eight.data()), 0xCDEFu);
    EXPECT_EQ(morvex::load_le32(eight.data()), 0x89ABCDEFu);
    EXPECT_EQ(morvex::load_le64(eight.data()), 0x0123456789ABCDEFull);
    bytes cut;
    morvex::append_le16(cut, 0x123456);
    EXPECT_EQ(cut, (bytes{0x56, 0x34}));
}

TEST(ByteOrder, BigEndianFieldsPutTheMostSignificantByteFirst)
{
    const bytes stored = {0x89, 0x50, 0x4E, 0x47};
    EXPECT_EQ(morvex::load_be32(stored.data()), 0x89504E47u);
    EXPECT_EQ(morvex::be32_at(stored, 0), 0x89504E47u);
    unsigned char length[8];
    morvex::store_be(length, 0x0102030405060708ull, 8);
    EXPECT_EQ(bytes(length, length + 8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// At the last place a field fits, one before it and one past it; an offset so large that
// adding the width would wrap around is past the end too.
TEST(ByteOrder, AFieldPastTheEndOfItsBytesIsRefusedNotReadOrWritten)
{
    bytes four = {1, 2, 3, 4};
    EXPECT_EQ(morvex::le16_at(four, 1), 0x0302u);
    EXPECT_EQ(morvex::le16_at(four, 2), 0x0403u);
    EXPECT_THROW(morvex::le16_at(four, 3), std::out_of_range);
    EXPECT_EQ(morvex::le32_at(four, 0), 0x04030201u);
    EXPECT_THROW(morvex::le32_at(four, 1), std::out_of_range);
    EXPECT_THROW(morvex::le64_at(four, 0), std::out_of_range);
    EXPECT_THROW(morvex::be32_at(four, 1), std::out_of_range);
    EXPECT_THROW(morvex::le16_at(four, SIZE_MAX), std::out_of_range);
    EXPECT_THROW(morvex::put_le32(four, 1, 0), std::out_of_range);
    EXPECT_THROW(morvex::put_le16(four, SIZE_MAX - 1, 0), std::out_of_range);
    EXPECT_EQ(four, (bytes{1, 2, 3, 4})) << "a refused write changes nothing";
}

}  // namespace
