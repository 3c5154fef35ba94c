// SPDX-License-Identifier: MIT
#include "fwsealcheck/cli/json.hpp"

#include <cstddef>

#include "platform/text.hpp"

namespace fwsealcode::checker::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, std::string_view prefix, unsigned char byte) {
    out += prefix;
    out += kHex[byte >> 4];
    out += kHex[byte & 15U];
}

}  // namespace

std::string quoted(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) {
            const std::size_t length = platform::utf8SequenceLength(bytes.substr(i));
            if (length == 0) {
                appendEscape(out, "\\udc", byte);
                ++i;
            } else {
                out += bytes.substr(i, length);
                i += length;
            }
            continue;
        }
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    appendEscape(out, "\\u00", byte);
                } else {
                    out += static_cast<char>(byte);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

Object& Object::member(std::string_view key) {
    if (text_.size() > 1) {
        text_ += ',';
    }
    text_ += quoted(key);
    text_ += ':';
    return *this;
}

Object& Object::string(std::string_view key, std::string_view value) {
    member(key).text_ += quoted(value);
    return *this;
}

Object& Object::number(std::string_view key, std::uint64_t value) {
    member(key).text_ += std::to_string(value);
    return *this;
}

Object& Object::boolean(std::string_view key, bool value) {
    member(key).text_ += value ? "true" : "false";
    return *this;
}

Object& Object::null(std::string_view key) {
    member(key).text_ += "null";
    return *this;
}

Object& Object::value(std::string_view key, std::string_view value) {
    member(key).text_ += value;
    return *this;
}

Array& Array::value(std::string_view value) {
    if (text_.size() > 1) {
        text_ += ',';
    }
    text_ += value;
    return *this;
}

}  // namespace fwsealcode::checker::json
