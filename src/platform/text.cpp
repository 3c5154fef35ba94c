// SPDX-License-Identifier: MIT
#include "platform/text.hpp"

#include <cstddef>
#include <cstdint>

namespace fwsealcode::platform {
namespace {

// Converts text between UTF-8 and UTF-16 one code point at a time. Each public function walks its
// input with a single index and passes the code points it decodes to the append helper of the
// other encoding. leadOf tells the UTF-8 decoder how a multi-byte sequence must continue. Nothing
// is kept between calls, so a sequence split over two calls is not joined.
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kLowSurrogateLast = 0xDFFF;

bool isHighSurrogate(char16_t unit) {
    return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast;
}

// Relies on the caller for a point of at most 10FFFF that is no surrogate; neither is checked
// here.
void appendUtf16(std::u16string& out, char32_t point) {
    if (point < 0x10000) {
        out.push_back(static_cast<char16_t>(point));
        return;
    }
    // The offset has 20 bits, ten for each surrogate: 1F600 gives F600, so D800 + 3D = D83D and
    // DC00 + 200 = DE00.
    const char32_t offset = point - 0x10000;
    out.push_back(static_cast<char16_t>(kHighSurrogateFirst + (offset >> 10)));
    out.push_back(static_cast<char16_t>(kLowSurrogateFirst + (offset & 0x3FF)));
}

void appendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        // 4E2D splits into 4, 38 and 2D, which gives E4 B8 AD.
        out.push_back(static_cast<char>(0xE0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// The shape of a sequence as its lead byte announces it: how many
// continuation bytes follow, and the range the first of them must lie in.
// The narrowed ranges after E0, ED, F0 and F4 are what shut out overlong
// forms, surrogates and code points beyond 10FFFF.
struct Lead {
    int continuations = -1;  // -1: the byte starts no sequence
    std::uint8_t firstLow = 0x80;
    std::uint8_t firstHigh = 0xBF;
};

// How many of the continuation bytes `lead` announces stand at the start of
// `rest`, each in its range, up to the first that is missing or out of it.
int continuationsAt(const Lead& lead, std::string_view rest) {
    int count = 0;
    for (; count < lead.continuations && static_cast<std::size_t>(count) < rest.size(); ++count) {
        const std::uint8_t low = count == 0 ? lead.firstLow : std::uint8_t{0x80};
        const std::uint8_t high = count == 0 ? lead.firstHigh : std::uint8_t{0xBF};
        const auto next = static_cast<std::uint8_t>(rest[static_cast<std::size_t>(count)]);
        if (next < low || next > high) {
            break;
        }
    }
    return count;
}

Lead leadOf(std::uint8_t byte) {
    if (byte >= 0xC2 && byte <= 0xDF) {
        return {1, 0x80, 0xBF};
    }
    if (byte == 0xE0) {
        return {2, 0xA0, 0xBF};
    }
    // Tested before the range E1 to EF, which contains ED and would let encoded surrogates
    // through.
    if (byte == 0xED) {
        return {2, 0x80, 0x9F};
    }
    if (byte >= 0xE1 && byte <= 0xEF) {
        return {2, 0x80, 0xBF};
    }
    if (byte == 0xF0) {
        return {3, 0x90, 0xBF};
    }
    if (byte >= 0xF1 && byte <= 0xF3) {
        return {3, 0x80, 0xBF};
    }
    if (byte == 0xF4) {
        return {3, 0x80, 0x8F};
    }
    return {};
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char16_t>(byte));
            ++i;
            continue;
        }
        const Lead lead = leadOf(byte);
        ++i;
        if (lead.continuations < 0) {
            out.push_back(static_cast<char16_t>(kReplacementCharacter));
            continue;
        }
        // A sequence that breaks off takes the bytes up to the offending one,
        // which is not swallowed: it may start the next sequence.
        const int valid = continuationsAt(lead, text.substr(i));
        char32_t point = byte & (0x3F >> lead.continuations);
        for (int k = 0; k < valid; ++k, ++i) {
            point = (point << 6) | (static_cast<std::uint8_t>(text[i]) & 0x3F);
        }
        appendUtf16(out, valid == lead.continuations ? point : kReplacementCharacter);
    }
    return out;
}

std::size_t utf8SequenceLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const Lead lead = leadOf(static_cast<std::uint8_t>(text[0]));
    if (lead.continuations < 0 || continuationsAt(lead, text.substr(1)) != lead.continuations) {
        return 0;
    }
    return static_cast<std::size_t>(lead.continuations) + 1;
}

std::string utf16ToWtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t unit = text[i];
        ++i;
        if (isHighSurrogate(unit) && i < text.size() && isLowSurrogate(text[i])) {
            const char32_t point =
                0x10000 + ((static_cast<char32_t>(unit - kHighSurrogateFirst) << 10) |
                           static_cast<char32_t>(text[i] - kLowSurrogateFirst));
            ++i;
            appendUtf8(out, point);
        } else {
            // An unpaired surrogate takes the three-byte form of its value,
            // as any other unit of the plane does.
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::optional<std::u16string> utf16OfName(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        if (static_cast<std::uint8_t>(name[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(name.substr(i));
        if (length == 0) {
            return std::nullopt;
        }
        i += length;
    }
    return utf8ToUtf16(name);
}

}  // namespace fwsealcode::platform
