// SPDX-License-Identifier: MIT
// UTF-8 <-> UTF-16.
//
// On any bytes: valid UTF-8 goes to UTF-16 and back unchanged; invalid UTF-8
// gives at least one U+FFFD and nothing worse; whatever the first conversion
// gives converts back and forth without change. The same bytes read as UTF-16
// units (pairs, low byte first) convert to WTF-8 without failing: valid UTF-8
// that gives the units back, exactly as a name, when they are well formed;
// otherwise no valid UTF-8, and a name refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "platform/text.hpp"

namespace {

using fwsealcode::fuzz::require;
using fwsealcode::platform::utf16OfName;
using fwsealcode::platform::utf16ToWtf8;
using fwsealcode::platform::utf8ToUtf16;

// Validation written apart from the converter: shortest forms only, no
// surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1FU;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0FU;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07U;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) {
                return false;
            }
            point = (point << 6) | (next & 0x3FU);
        }
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool hasUnpairedSurrogate(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return true;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::u16string wide = utf8ToUtf16(bytes);
    require(!hasUnpairedSurrogate(wide), "UTF-16 from UTF-8 is well formed");
    const std::string back = utf16ToWtf8(wide);
    if (isValidUtf8(bytes)) {
        require(back == bytes, "valid UTF-8 survives the round trip");
    } else {
        require(wide.find(u'\uFFFD') != std::u16string::npos, "invalid UTF-8 shows as U+FFFD");
    }
    require(isValidUtf8(back), "UTF-8 from UTF-16 is valid");
    require(utf8ToUtf16(back) == wide, "the second round trip changes nothing");

    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    const std::string narrow = utf16ToWtf8(units);
    if (hasUnpairedSurrogate(units)) {
        require(!isValidUtf8(narrow), "an unpaired surrogate keeps a form no UTF-8 text has");
        require(utf16OfName(narrow) == std::nullopt,
                "a name with an unpaired surrogate is refused");
    } else {
        require(isValidUtf8(narrow), "WTF-8 from well-formed UTF-16 is UTF-8");
        require(utf8ToUtf16(narrow) == units, "well-formed UTF-16 survives the round trip");
        require(utf16OfName(narrow) == units, "a well-formed name reaches the system exactly");
    }
    return 0;
}
