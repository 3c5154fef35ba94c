// SPDX-License-Identifier: MIT
// The JSON text of --json: how a string of any bytes is escaped, that the
// escapes give back exactly those bytes by the rule the docs give (Python's
// "surrogateescape"), and how objects and arrays are put together.
#include "fwsealcheck/cli/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_bytes.hpp"

namespace {

// Named apart: a call of quoted() with a std::string finds std::quoted too.
std::string jsonString(std::string_view bytes) {
    return fwsealcode::checker::json::quoted(bytes);
}

struct EscapeRow {
    std::string what;
    std::string bytes;
    std::string json;  // with its quotes
};

TEST(CheckerJson, StringsEscapedAsJsonAndBytewiseWhereNotUtf8) {
    using namespace std::string_literals;
    const std::vector<EscapeRow> rows = {
        {"empty", "", R"("")"},
        {"plain", "fw.bin.crc32[2639f4cb]", R"("fw.bin.crc32[2639f4cb]")"},
        {"colon and blank stay", "a: b: ok", R"("a: b: ok")"},
        {"quotes", "say \"hi\"", R"("say \"hi\"")"},
        {"backslash", "C:\\fw\\a.bin", R"("C:\\fw\\a.bin")"},
        {"slash stays", "a/b", R"("a/b")"},
        {"newline", "a\nb", R"("a\nb")"},
        {"short escapes", "\b\f\r\t", R"("\b\f\r\t")"},
        {"other control characters", "\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
        {"NUL", "a\0b"s, R"("a\u0000b")"},
        {"DEL and blank stay", "\x7f ", "\"\x7f \""},
        // Valid UTF-8 of every length stays as it is, U+FFFD itself too.
        {"two bytes", "\xc3\xa9", "\"\xc3\xa9\""},
        {"three bytes", "\xe5\x9b\xba\xe4\xbb\xb6", "\"\xe5\x9b\xba\xe4\xbb\xb6\""},
        {"four bytes", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"U+FFFD", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
        {"U+D7FF and U+E000", "\xed\x9f\xbf\xee\x80\x80", "\"\xed\x9f\xbf\xee\x80\x80\""},
        // Each byte of no valid sequence: \udcXX.
        {"0xFF", "a\xff", R"("a\udcff")"},
        {"0xFE and 0xC0, 0xC1", "\xfe\xc0\xc1", R"("\udcfe\udcc0\udcc1")"},
        {"lone continuation bytes", "\x80x\xbf", R"("\udc80x\udcbf")"},
        {"overlong slash", "\xc0\xaf", R"("\udcc0\udcaf")"},
        {"overlong three bytes", "\xe0\x80\xaf", R"("\udce0\udc80\udcaf")"},
        {"overlong four bytes", "\xf0\x82\x82\xac", R"("\udcf0\udc82\udc82\udcac")"},
        {"surrogate D800 encoded", "\xed\xa0\x80", R"("\udced\udca0\udc80")"},
        {"surrogate DCFF encoded", "\xed\xb3\xbf", R"("\udced\udcb3\udcbf")"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
        {"F5 lead", "\xf5\x80\x80\x80", R"("\udcf5\udc80\udc80\udc80")"},
        {"truncated at the end", "ab\xe4\xb8", R"("ab\udce4\udcb8")"},
        {"truncated before ASCII", "\xe4\xb8.bin", R"("\udce4\udcb8.bin")"},
        {"truncated four bytes", "\xf0\x9f\x98", R"("\udcf0\udc9f\udc98")"},
        // A broken sequence does not swallow the valid one after it.
        {"broken, then valid", "\xe4\xc3\xa9", "\"\\udce4\xc3\xa9\""},
        {"valid between invalid", "\xff\xc3\xa9\xff", "\"\\udcff\xc3\xa9\\udcff\""},
        {"escapes mixed", "\"\xff\n", R"("\"\udcff\n")"},
    };
    for (const EscapeRow& row : rows) {
        EXPECT_EQ(jsonString(row.bytes), row.json) << row.what;
    }
}

void appendUtf8(std::string& out, std::uint32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// Whether `text` is valid UTF-8, by RFC 3629's table of well-formed
// sequences: a JSON text must be.
bool wellFormed(const std::string& text) {
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const auto in = [&](std::size_t k, unsigned low, unsigned high) {
        return k < text.size() && at(k) >= low && at(k) <= high;
    };
    while (i < text.size()) {
        const unsigned c = at(i);
        std::size_t length = 0;
        if (c < 0x80) {
            length = 1;
        } else if (c >= 0xC2 && c <= 0xDF && in(i + 1, 0x80, 0xBF)) {
            length = 2;
        } else if ((c == 0xE0 && in(i + 1, 0xA0, 0xBF)) ||
                   (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) &&
                    in(i + 1, 0x80, 0xBF)) ||
                   (c == 0xED && in(i + 1, 0x80, 0x9F))) {
            length = in(i + 2, 0x80, 0xBF) ? 3 : 0;
        } else if ((c == 0xF0 && in(i + 1, 0x90, 0xBF)) ||
                   (c >= 0xF1 && c <= 0xF3 && in(i + 1, 0x80, 0xBF)) ||
                   (c == 0xF4 && in(i + 1, 0x80, 0x8F))) {
            length = in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF) ? 4 : 0;
        }
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// The docs' rule read back, as a JSON reader and Python's surrogateescape
// do it: a JSON string decoded, each \udc80 to \udcff one byte, every
// other character in UTF-8. None when the text is no JSON string of one
// line.
std::optional<std::string> decoded(const std::string& json) {
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        if (c < 0x20 || c == '"') {
            return std::nullopt;  // must be escaped
        }
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        if (++i + 1 >= json.size()) {
            return std::nullopt;
        }
        switch (json[i]) {
            case '"':
            case '\\':
            case '/':
                out += json[i];
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (i + 4 >= json.size()) {
                    return std::nullopt;
                }
                const auto unit =
                    static_cast<std::uint32_t>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
                i += 4;
                if (unit >= 0xDC80 && unit <= 0xDCFF) {
                    out += static_cast<char>(unit - 0xDC00);
                } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                    return std::nullopt;  // the writer makes no other surrogate
                } else {
                    appendUtf8(out, unit);
                }
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

TEST(CheckerJson, AnyBytesComeBackByTheDocumentedRule) {
    // Random names, and names made of the bytes that UTF-8 finds hardest:
    // leads, continuations and ASCII in every order.
    const std::string hard = "\xc2\xe0\xed\xf0\xf4\xf5\x80\x9f\xa0\xbf\xff\"\\\n/a";
    std::vector<std::string> names;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        const auto random = fwsealcode::testing::randomBytes(1 + seed % 17, seed);
        names.emplace_back(random.begin(), random.end());
        std::string mixed;
        for (std::size_t k = 0; k < random.size(); ++k) {
            mixed += hard[random[k] % hard.size()];
        }
        names.push_back(mixed);
    }
    for (const std::string& name : names) {
        const std::string json = jsonString(name);
        EXPECT_TRUE(wellFormed(json)) << json;
        EXPECT_EQ(decoded(json), name) << json;
    }
}

TEST(CheckerJson, ObjectsAndArraysKeepTheirOrderOnOneLine) {
    using fwsealcode::checker::json::Array;
    using fwsealcode::checker::json::Object;
    EXPECT_EQ(Object().text(), "{}");
    EXPECT_EQ(Array().text(), "[]");
    const std::string inner = Object().number("n", 18446744073709551615U).text();
    const std::string array = Array().value(inner).value("null").value(jsonString("x")).text();
    EXPECT_EQ(Object()
                  .string("file", "a\nb")
                  .number("zero", 0)
                  .boolean("yes", true)
                  .boolean("no", false)
                  .null("none")
                  .value("list", array)
                  .string("k\"ey", "")
                  .text(),
              "{\"file\":\"a\\nb\",\"zero\":0,\"yes\":true,\"no\":false,\"none\":null,"
              "\"list\":[{\"n\":18446744073709551615},null,\"x\"],\"k\\\"ey\":\"\"}");
}

}  // namespace
