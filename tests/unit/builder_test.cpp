// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "builder/stamp.hpp"
#include "builder/words.hpp"
#include "shared/base_name.hpp"

namespace {

using namespace fwsealcode::builder;
using fwsealcode::shared::baseName;

// Pins the name left once a leading drive or share prefix and trailing separators are set aside,
// with both slashes cutting on every platform. A path with nothing left after its root or volume
// gives a single backslash, while the empty path gives a dot.
TEST(BaseName, CutsAtBothSeparatorsAndSetsVolumesAside) {
    struct Case {
        const char* path;
        const char* base;
    };
    // Backslashes are doubled by C++ escaping, so the row "\\\\a\\b" is the path \\a\b: server a,
    // share b and no file, hence the backslash. One more component, as in \\a\b\c, gives c.
    const Case cases[] = {
        {"fw.bin", "fw.bin"},
        {"fw\\image.bin", "image.bin"},
        {"C:\\fw\\image.bin", "image.bin"},
        {"C:/fw/image.bin", "image.bin"},
        {"C:image.bin", "image.bin"},
        {"..\\image.bin", "image.bin"},
        {"../image.bin", "image.bin"},
        {"/abs/dir/image.bin", "image.bin"},
        {"mixed/dir\\image.bin", "image.bin"},
        {"dir/", "dir"},
        {"dir\\\\//", "dir"},
        {"\\\\server\\share\\fw.bin", "fw.bin"},
        {"//server/share/sub/fw.bin", "fw.bin"},
        {"\\\\server\\share", "\\"},
        {"\\\\server\\share\\", "\\"},
        // A share prefix at its shortest, one character of server and of share.
        {"\\\\a\\b", "\\"},
        {"\\\\a\\b\\", "\\"},
        {"\\\\a\\b\\\\//", "\\"},
        {"//a/b", "\\"},
        {"/\\a/b", "\\"},
        {"\\\\a\\b\\c", "c"},
        {"\\\\a\\b\\c\\", "c"},
        {"\\\\ab\\c", "\\"},
        {"\\\\a\\bc", "\\"},
        // Short of a share prefix: no share name, or no server name.
        {"\\\\a", "a"},
        {"\\\\a\\", "a"},
        {"\\\\ab", "ab"},
        {"\\\\a\\\\b", "b"},
        {"\\\\\\a\\b", "b"},
        {"\\a\\b", "b"},
        // Only a leading volume is set aside.
        {"C:\\\\a\\b", "b"},
        {"\\\\C:\\b", "\\"},
        // A drive is any character and a colon, whatever its bytes in UTF-8.
        {"é:fw.bin", "fw.bin"},
        {"固:固件.bin", "固件.bin"},
        {"𝄞:fw.bin", "fw.bin"},
        {"é:", "\\"},
        {"é:\\", "\\"},
        {"éa:fw.bin", "éa:fw.bin"},
        {"\\\\服务器\\共享", "\\"},
        {"", "."},
        {"/", "\\"},
        {"\\\\", "\\"},
        {"C:\\", "\\"},
        {"C:", "\\"},
        {"fw.bin.bak", "fw.bin.bak"},
        {" spaced name .bin", " spaced name .bin"},
        {"目录/固件.bin", "固件.bin"},
    };
    // The path is quoted in the failure message so that an empty one, or one with blanks at its
    // ends, can still be seen.
    for (const Case& c : cases) {
        EXPECT_EQ(baseName(c.path), c.base) << "path \"" << c.path << '"';
    }
}

TEST(Words, ByteOrderIsBigOnlyForExactlyBig) {
    EXPECT_EQ(byteOrderFromName("big"), ByteOrder::Big);
    // Near misses in case, blanks and length all fall back to Little without an error, so a caller
    // that must refuse an unknown name has to do so itself.
    for (const char* name : {"little", "", "Big", "BIG", "big ", " big", "bi", "bigg", "x"}) {
        EXPECT_EQ(byteOrderFromName(name), ByteOrder::Little) << '"' << name << '"';
    }
}

TEST(Words, TheTagIsTheTrailingWordInFileOrder) {
    EXPECT_EQ(tagOf(0x12345678U, ByteOrder::Big), "12345678");
    EXPECT_EQ(tagOf(0x12345678U, ByteOrder::Little), "78563412");
    // 76500 is 0x00012AD4, so its bytes from the lowest up are d4 2a 01 00.
    EXPECT_EQ(tagOf(76500U, ByteOrder::Little), "d42a0100");
    EXPECT_EQ(tagOf(76500U, ByteOrder::Big), "00012ad4");
    EXPECT_EQ(tagOf(0xCBF43926U, ByteOrder::Little), "2639f4cb");
    // Leading zeros stay: a tag has eight digits even for a zero word.
    EXPECT_EQ(tagOf(0U, ByteOrder::Big), "00000000");
    EXPECT_EQ(tagOf(0xFFFFFFFFU, ByteOrder::Little), "ffffffff");
    EXPECT_EQ(tagOf(0xABCDEF01U, ByteOrder::Big), "abcdef01");

    // The same word as raw bytes, which must lie in the order in which the tag spells them.
    const std::array<std::uint8_t, 4> little = {0x78, 0x56, 0x34, 0x12};
    const std::array<std::uint8_t, 4> big = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(encodeWord(0x12345678U, ByteOrder::Little), little);
    EXPECT_EQ(encodeWord(0x12345678U, ByteOrder::Big), big);
}

TEST(Report, FourFieldsOneBlankApartAndOneLineFeed) {
    EXPECT_EQ(reportLine("fw.bin", 300, "sum32", "d42a0100"), "fw.bin 300 sum32 d42a0100\n");
    // The path is reported as given, directories included, not cut to its base name.
    EXPECT_EQ(reportLine("C:\\fw\\fw.bin", 0, "crc32", "00000000"),
              "C:\\fw\\fw.bin 0 crc32 00000000\n");
    // The length is 2^32 + 5, which would print as 5 if it were narrowed to 32 bits on the way.
    EXPECT_EQ(reportLine("big.bin", 4294967301LL, "sum32", "05000000"),
              "big.bin 4294967301 sum32 05000000\n");
}

}  // namespace
