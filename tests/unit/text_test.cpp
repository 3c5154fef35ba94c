// SPDX-License-Identifier: MIT
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

#include <cstddef>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace {

using fwsealcode::platform::utf16OfName;
using fwsealcode::platform::utf16ToWtf8;
using fwsealcode::platform::utf8SequenceLength;
using fwsealcode::platform::utf8ToUtf16;

struct Utf8Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const Utf8Case& c, std::ostream* out) {
    *out << c.what;
}

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, Converts) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16,
    ::testing::Values(
        Utf8Case{"empty", "", u""}, Utf8Case{"ASCII", "fw.bin -n\t\x7F", u"fw.bin -n\t\x7F"},
        Utf8Case{"NUL stays", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        Utf8Case{"2-byte", "\xC2\x80\xDF\xBF", u"\u0080\u07FF"},
        Utf8Case{"Chinese", "固件校验码", u"\u56FA\u4EF6\u6821\u9A8C\u7801"},
        Utf8Case{"full-width colon", "\xEF\xBC\x9A", u"\uFF1A"},
        Utf8Case{"last of the BMP", "\xEF\xBF\xBF", u"\uFFFF"},
        Utf8Case{"4-byte", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        Utf8Case{"first and last 4-byte", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                 u"\xD800\xDC00\xDBFF\xDFFF"},
        Utf8Case{"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        Utf8Case{"bytes that start nothing", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"truncated 2-byte at the end", "a\xC3", u"a\uFFFD"},
        Utf8Case{"truncated 3-byte at the end: one U+FFFD", "\xE5\x9B", u"\uFFFD"},
        Utf8Case{"truncated 4-byte at the end: one U+FFFD", "\xF0\x9F\x98", u"\uFFFD"},
        Utf8Case{"truncated sequence before ASCII keeps the ASCII", "\xE5\x9Bz", u"\uFFFDz"},
        Utf8Case{"truncated sequence before another sequence", "\xE5\xE5\x9B\xBA", u"\uFFFD\u56FA"},
        Utf8Case{"overlong 2-byte slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        Utf8Case{"overlong 3-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"overlong 4-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"CESU-8 pair", "\xED\xA0\xBD\xED\xB8\x80",
                 u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"last before the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        Utf8Case{"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"U+FFFD itself", "\xEF\xBF\xBD", u"\uFFFD"}),
    [](const ::testing::TestParamInfo<Utf8Case>& param) {
        return fwsealcode::testing::shortCaseName(param.index, param.param.what, 29);
    });

struct Utf16Case {
    const char* what;
    std::u16string utf16;
    std::string utf8;
};

void PrintTo(const Utf16Case& c, std::ostream* out) {
    *out << c.what;
}

class Utf16ToWtf8 : public ::testing::TestWithParam<Utf16Case> {};

// Valid UTF-16 gives its UTF-8; an unpaired surrogate its own three bytes,
// never U+FFFD, which is the name of another file.
TEST_P(Utf16ToWtf8, Converts) {
    const Utf16Case& c = GetParam();
    EXPECT_EQ(utf16ToWtf8(c.utf16), c.utf8) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToWtf8,
    ::testing::Values(
        Utf16Case{"empty", u"", ""}, Utf16Case{"ASCII", u"C:\\fw\\fw.bin", "C:\\fw\\fw.bin"},
        Utf16Case{"2-byte", u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
        Utf16Case{"Chinese", u"\u91CD\u547D\u540D\uFF1A", "重命名："},
        Utf16Case{"pair gives 4 bytes", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        Utf16Case{"highest pair", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
        Utf16Case{"U+FFFD itself", u"a\uFFFD.bin", "a\xEF\xBF\xBD.bin"},
        Utf16Case{"unpaired first high", u"a\xD800.bin", "a\xED\xA0\x80.bin"},
        Utf16Case{"unpaired last high", u"a\xDBFF", "a\xED\xAF\xBF"},
        Utf16Case{"unpaired high before a letter", u"\xD83Dz", "\xED\xA0\xBDz"},
        Utf16Case{"unpaired first low", u"a\xDC00z", "a\xED\xB0\x80z"},
        Utf16Case{"unpaired last low", u"\xDFFF", "\xED\xBF\xBF"},
        Utf16Case{"low before high is two unpaired", u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
        Utf16Case{"high, then a whole pair", u"\xD800\xD83D\xDE00", "\xED\xA0\x80\xF0\x9F\x98\x80"},
        Utf16Case{"a whole pair, then a low", u"\xD83D\xDE00\xDE00",
                  "\xF0\x9F\x98\x80\xED\xB8\x80"}),
    [](const ::testing::TestParamInfo<Utf16Case>& param) {
        return fwsealcode::testing::shortCaseName(param.index, param.param.what, 29);
    });

// A scalar value in UTF-16, by the arithmetic of surrogate pairs.
std::u16string utf16Of(char32_t point) {
    if (point < 0x10000) {
        return std::u16string(1, static_cast<char16_t>(point));
    }
    return {static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)),
            static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF))};
}

// Every scalar value survives UTF-8 -> UTF-16 -> UTF-8 and UTF-16 -> UTF-8 -> UTF-16.
TEST(TextConversion, EveryScalarValueRoundTrips) {
    for (char32_t point = 0; point <= 0x10FFFF; ++point) {
        if (point >= 0xD800 && point <= 0xDFFF) {
            continue;
        }
        const std::u16string utf16 = utf16Of(point);
        const std::string utf8 = utf16ToWtf8(utf16);
        ASSERT_EQ(utf8.size(), point < 0x80      ? 1U
                               : point < 0x800   ? 2U
                               : point < 0x10000 ? 3U
                                                 : 4U)
            << std::hex << static_cast<unsigned long>(point);
        ASSERT_EQ(utf8ToUtf16(utf8), utf16) << std::hex << static_cast<unsigned long>(point);
        ASSERT_EQ(utf16OfName(utf8), utf16) << std::hex << static_cast<unsigned long>(point);
    }
}

// Every unpaired surrogate, alone or beside a letter, keeps a form of its
// own: no two of them, and none of them and U+FFFD, give one text; and the
// name that holds one is refused, never handed on as another.
TEST(TextConversion, LoneSurrogatesDistinctAndRefusedAsNames) {
    std::set<std::string> seen = {utf16ToWtf8(u"a\uFFFD")};
    for (char32_t unit = 0xD800; unit <= 0xDFFF; ++unit) {
        const std::u16string name = u"a" + std::u16string(1, static_cast<char16_t>(unit));
        const std::string wtf8 = utf16ToWtf8(name);
        ASSERT_TRUE(seen.insert(wtf8).second) << std::hex << static_cast<unsigned long>(unit);
        ASSERT_EQ(utf16OfName(wtf8), std::nullopt) << std::hex << static_cast<unsigned long>(unit);
        ASSERT_EQ(utf16OfName(wtf8 + ".bin"), std::nullopt);
    }
}

struct NameCase {
    const char* what;
    std::string name;
    std::optional<std::u16string> utf16;
};

// A name reaches the system exactly as it was given, or not at all.
TEST(TextConversion, ANameIsItsExactUtf16OrRefused) {
    const NameCase cases[] = {
        {"ASCII", "fw.bin.crc32[2639f4cb]", u"fw.bin.crc32[2639f4cb]"},
        {"Chinese", "固件.bin", u"\u56FA\u4EF6.bin"},
        {"a pair", "\xF0\x9F\x98\x80.bin", u"\xD83D\xDE00.bin"},
        {"U+FFFD itself", "a\xEF\xBF\xBD.bin", u"a\uFFFD.bin"},
        {"empty", "", u""},
        {"unpaired high", "a\xED\xA0\x80.bin", std::nullopt},
        {"unpaired high at the end", "o\xED\xAF\xBF", std::nullopt},
        {"unpaired low", "\xED\xB0\x80", std::nullopt},
        {"reversed pair", "\xED\xB8\x80\xED\xA0\xBD", std::nullopt},
        {"a pair in two halves", "\xED\xA0\xBD\xED\xB8\x80", std::nullopt},
        {"a byte that starts nothing", "a\xFF", std::nullopt},
        {"cut short", "a\xE5\x9B", std::nullopt},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(utf16OfName(c.name), c.utf16) << c.what;
    }
}

// The length of the sequence at the start of a text: only what stands
// first counts, and anything that is not a whole valid sequence is 0.
TEST(Utf8SequenceLength, TellsAWholeValidSequenceAtTheStart) {
    const struct {
        const char* what;
        std::string text;
        std::size_t length;
    } cases[] = {
        {"empty", "", 0},
        {"ASCII", "A\xC3\xA9", 0},
        {"2-byte, then more", "\xC3\xA9xyz", 2},
        {"3-byte", "\xE4\xB8\xAD", 3},
        {"4-byte", "\xF0\x9F\x98\x80", 4},
        {"cut short", "\xE4\xB8", 0},
        {"lone continuation", "\x80\x80", 0},
        {"C0 overlong", "\xC0\xAF", 0},
        {"E0 overlong", "\xE0\x80\xAF", 0},
        {"encoded surrogate", "\xED\xA0\x80", 0},
        {"beyond 10FFFF", "\xF4\x90\x80\x80", 0},
        {"F5", "\xF5\x80\x80\x80", 0},
        {"broken in the middle", "\xF0\x9F\x41\x80", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8SequenceLength(c.text), c.length) << c.what;
    }
}

// Every scalar value's encoding is a sequence of its own length, and no
// other two- or three-byte string is one: exactly 0x780 of the former and
// 0xF000 - 0x800 of the latter are.
TEST(Utf8SequenceLength, AcceptsExactlyScalarValueEncodings) {
    for (char32_t point = 0x80; point <= 0x10FFFF; ++point) {
        if (point >= 0xD800 && point <= 0xDFFF) {
            continue;
        }
        const std::u16string utf16 = utf16Of(point);
        const std::string utf8 = utf16ToWtf8(utf16);
        ASSERT_EQ(utf8SequenceLength(utf8 + "\x80"), utf8.size())
            << std::hex << static_cast<unsigned long>(point);
    }
    std::size_t twoByte = 0;
    std::size_t threeByte = 0;
    std::string text(3, '\0');
    for (unsigned first = 0x80; first <= 0xFF; ++first) {
        text[0] = static_cast<char>(first);
        for (unsigned second = 0; second <= 0xFF; ++second) {
            text[1] = static_cast<char>(second);
            twoByte += utf8SequenceLength(text.substr(0, 2)) == 2 ? 1U : 0U;
            for (unsigned third = 0; third <= 0xFF; ++third) {
                text[2] = static_cast<char>(third);
                threeByte += utf8SequenceLength(text) == 3 ? 1U : 0U;
            }
        }
    }
    EXPECT_EQ(twoByte, 0x800U - 0x80U);
    EXPECT_EQ(threeByte, 0x10000U - 0x800U - 0x800U);
}

}  // namespace
