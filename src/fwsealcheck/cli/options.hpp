// SPDX-License-Identifier: MIT
// The command line of fwsealcheck: its option table and the pure parse.
//
// The parse takes an argument vector and gives one of four outcomes; nothing
// is printed and nothing is opened here. The front end decides what each
// outcome shows.
//
// The rules are the usual ones of command-line tools: flags may be grouped
// (`-dh`), a short option's value is the rest of its argument or else the next
// argument (`-tcrc32`, `-t crc32`, and `-dtcrc32` after a flag), a long
// option's value follows "=" or comes as the next argument (`--type=crc32`,
// `--type crc32`), "--" ends the options, a lone "-" and every argument that
// does not begin with "-" is a file. Each option may be given once.
// fwsealcode's long spellings --en and --section are taken for --endian and
// --block, so that a sealing command line's options can be pasted here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "checksum/checksum.hpp"
#include "format/words.hpp"

namespace fwsealcode::checker {

inline constexpr std::string_view kProgramName = "fwsealcheck";

enum class OptionId { Type, Endian, Block, Detect, Extract, Json, Help, Version };

struct Option {
    OptionId id;
    char letter;
    std::string_view longName;
    std::string_view valueName;  // empty for a flag
    std::string_view help;
};

// Every option, in the order the help text shows them.
std::span<const Option> optionTable();

// Which of -t, -e and -s the command line gave (in any form, even as the
// defaults' values; a stamped name's kind is no -t).
struct GivenLayout {
    bool kind = false;
    bool order = false;
    bool block = false;

    // Every one: a file that fails its check was checked as the line
    // asked, so no options are searched for it.
    bool all() const { return kind && order && block; }
};

// What to check and how, from an accepted command line.
struct CheckCommand {
    // -t; none given: the kind in a stamped name, else sum32 (the sealing
    // tool's default).
    std::optional<checksum::Kind> kind;
    format::ByteOrder byteOrder = format::ByteOrder::Little;  // -e big; little by default
    std::uint32_t blockSize = 0;  // -s; 0 (or a negative value): the image whole
    GivenLayout given;
    bool detect = false;                   // -d: find the options instead of checking
    std::optional<std::string> extractTo;  // -x OUT: the image, after a good check
    bool json = false;                     // -j: one JSON object per file instead of lines
    std::vector<std::string> files;
};

struct ShowHelp {};
struct ShowVersion {};
struct Refused {
    std::string message;
};

using ParseOutcome = std::variant<CheckCommand, ShowHelp, ShowVersion, Refused>;

// Parses a whole argument vector; element 0 (the program path) is never read.
// The arguments are read from left to right, and the first of --help,
// --version and a fault decides; the checks that need the whole line (a file
// is named, -d and -x go with what they go with) come after.
ParseOutcome parseCommandLine(std::span<const std::string> argv);

}  // namespace fwsealcode::checker
