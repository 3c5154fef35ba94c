// SPDX-License-Identifier: MIT
// The JSON text of fwsealcheck's --json: a string of any bytes as a JSON
// string, and objects and arrays put together from such values, each one
// line with no line end inside.
//
// A file name is bytes, and on Linux not always UTF-8. A string keeps
// every valid UTF-8 sequence as it is and escapes, besides what JSON must
// escape ('"', '\' and U+0000 to U+001F), each byte that is part of no valid
// sequence as the lone surrogate \udcXX (XX the byte in lower-case hex, 80
// to ff): the form of Python's "surrogateescape". A valid text never holds
// such a surrogate (UTF-8 cannot encode one), so the escapes give back
// exactly the bytes: Python's json.loads(line)["file"].encode("utf-8",
// "surrogateescape") is the name as it was given. Which sequences are valid
// is the platform's word (platform/text.hpp): overlong forms, encoded
// surrogates, code points past 10FFFF, bytes that start no sequence and
// sequences broken off are not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fwsealcode::checker::json {

// `bytes` as a JSON string, in its quotes.
std::string quoted(std::string_view bytes);

// An object, its members in the order they are added.
class Object {
  public:
    Object& string(std::string_view key, std::string_view value);
    Object& number(std::string_view key, std::uint64_t value);
    Object& boolean(std::string_view key, bool value);
    Object& null(std::string_view key);
    // `value` already JSON text: an object or an array made here.
    Object& value(std::string_view key, std::string_view value);
    // The object's text, in its braces.
    std::string text() const { return text_ + "}"; }

  private:
    Object& member(std::string_view key);
    std::string text_ = "{";
};

// An array of values already JSON text, in order.
class Array {
  public:
    Array& value(std::string_view value);
    // The array's text, in its brackets.
    std::string text() const { return text_ + "]"; }

  private:
    std::string text_ = "[";
};

}  // namespace fwsealcode::checker::json
