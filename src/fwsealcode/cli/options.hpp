// SPDX-License-Identifier: MIT
// The option table and the parse of the argument vector.
//
// The parse is a pure function: an argument vector goes in, and one of three
// outcomes comes out. Nothing is printed and nothing is ended here; the front
// end decides what each outcome shows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace fwsealcode::cli {

inline constexpr std::string_view kProgramName = "fwsealcode";
inline constexpr std::string_view kDescription = "这是一个用于固件校验码工具, 制作升级文件";

enum class ValueKind { Flag, Text, Integer };

struct Option {
    char letter;
    std::string_view longName;
    ValueKind kind;
    bool required;
    std::string_view help;
    bool hasDefault;
    std::string_view textDefault;  // for a text option
    std::int32_t integerDefault;   // for an integer option
};

// The help flag first, then the four value options, in the order in which
// they are declared, shown and walked.
std::span<const Option> optionTable();

// "-" letter "|--" long name, e.g. "-s|--section": how every message names an option.
std::string displayForm(const Option& option);

// The four values of an accepted command line, as text and number, before
// the front end reads what they mean.
struct Accepted {
    std::string imagePath;       // -n|--name
    std::string kindName;        // -t|--type
    std::string byteOrderName;   // -e|--en
    std::int32_t blockSize = 0;  // -s|--section; 0 or less: the image whole
};

struct HelpRequested {};

struct Refused {
    std::string message;
};

using ParseOutcome = std::variant<Accepted, HelpRequested, Refused>;

// Parses a whole argument vector; element 0 (the program path) is never read.
ParseOutcome parseCommandLine(std::span<const std::string> argv);

}  // namespace fwsealcode::cli
