// SPDX-License-Identifier: MIT
#include "fwsealcheck/cli/options.hpp"

#include <array>
#include <cstddef>
#include <optional>

#include "shared/integer.hpp"

namespace fwsealcode::checker {
namespace {

constexpr std::array<Option, 8> kOptions{{
    {OptionId::Type, 't', "type", "KIND",
     "the checksum kind, sum32 or crc32 (default: the kind\n"
     "in a stamped name, else sum32)"},
    {OptionId::Endian, 'e', "endian", "ORDER",
     "the byte order of the words, little or big\n"
     "(default: little); also --en, as fwsealcode spells it"},
    {OptionId::Block, 's', "block", "BLOCK",
     "the block size in bytes, a whole number from\n"
     "-2147483648 to 2147483647; 0 or a negative value:\n"
     "the image whole (default: 0); also --section, as\n"
     "fwsealcode spells it"},
    {OptionId::Detect, 'd', "detect", "",
     "find every kind, byte order and block size under\n"
     "which each FILE verifies"},
    {OptionId::Extract, 'x', "extract", "OUT",
     "after a good check, write the image (the words\n"
     "removed) to OUT"},
    {OptionId::Json, 'j', "json", "",
     "one JSON object per FILE on standard output instead\n"
     "of the lines, everything about the FILE in it"},
    {OptionId::Help, 'h', "help", "", "show this help and exit"},
    {OptionId::Version, 'V', "version", "", "show the version and exit"},
}};

const Option* byLetter(char letter) {
    for (const Option& option : kOptions) {
        if (option.letter == letter) {
            return &option;
        }
    }
    return nullptr;
}

// fwsealcode's long spellings of the options the two programs share, so that
// the options of a sealing command line can be pasted into its check. Each
// is the same option as the checker's own spelling: given under both, it is
// given twice.
struct SealerSpelling {
    std::string_view longName;
    OptionId id;
};

constexpr std::array<SealerSpelling, 2> kSealerSpellings{{
    {"en", OptionId::Endian},
    {"section", OptionId::Block},
}};

const Option* byLongName(std::string_view name) {
    std::optional<OptionId> sealers;
    for (const SealerSpelling& spelling : kSealerSpellings) {
        if (spelling.longName == name) {
            sealers = spelling.id;
        }
    }
    for (const Option& option : kOptions) {
        if (sealers ? option.id == *sealers : option.longName == name) {
            return &option;
        }
    }
    return nullptr;
}

std::string quoted(std::string_view text) {
    std::string out = "'";
    out += text;
    out += "'";
    return out;
}

// The parse in progress: what has been given so far.
class Parse {
  public:
    // Records one use of `option` with `value` (ignored for a flag). Gives
    // the outcome that ends the parse, if this use ends it.
    std::optional<ParseOutcome> take(const Option& option, std::string_view value) {
        const auto index = static_cast<std::size_t>(option.id);
        if (given_[index]) {
            return Refused{"option --" + std::string(option.longName) + " given more than once"};
        }
        given_[index] = true;
        switch (option.id) {
            case OptionId::Help:
                return ShowHelp{};
            case OptionId::Version:
                return ShowVersion{};
            case OptionId::Detect:
                command_.detect = true;
                return std::nullopt;
            case OptionId::Json:
                command_.json = true;
                return std::nullopt;
            case OptionId::Extract:
                if (value.empty()) {
                    return Refused{"option --extract needs a file name"};
                }
                command_.extractTo = std::string(value);
                return std::nullopt;
            case OptionId::Type: {
                const std::optional<checksum::Kind> kind = checksum::kindFromName(value);
                if (!kind) {
                    return Refused{"unknown kind " + quoted(value) + " (sum32 or crc32)"};
                }
                command_.kind = kind;
                return std::nullopt;
            }
            case OptionId::Endian:
                if (value != "little" && value != "big") {
                    return Refused{"unknown byte order " + quoted(value) + " (little or big)"};
                }
                command_.byteOrder = format::byteOrderFromName(value);
                return std::nullopt;
            case OptionId::Block: {
                // The sealing tool's own rule for -s: a signed 32-bit count,
                // where 0 or less seals the image whole.
                std::int32_t size = 0;
                if (!shared::parseInteger(value, size)) {
                    return Refused{"bad block size " + quoted(value) +
                                   " (a whole number from -2147483648 to 2147483647; 0 or a "
                                   "negative value: the image whole)"};
                }
                command_.blockSize = size > 0 ? static_cast<std::uint32_t>(size) : 0U;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    void addFile(std::string file) { command_.files.push_back(std::move(file)); }

    // The checks that need the whole line.
    ParseOutcome finish() {
        const auto given = [this](OptionId id) { return given_[static_cast<std::size_t>(id)]; };
        if (command_.files.empty()) {
            return Refused{"no FILE to check"};
        }
        if (command_.detect &&
            (given(OptionId::Type) || given(OptionId::Endian) || given(OptionId::Block))) {
            return Refused{
                "--detect finds the kind, byte order and block size itself: "
                "it takes no -t, -e or -s"};
        }
        if (command_.detect && command_.extractTo) {
            return Refused{"--extract needs a check, not --detect"};
        }
        if (command_.extractTo && command_.files.size() != 1) {
            return Refused{"--extract takes exactly one FILE"};
        }
        command_.given =
            GivenLayout{given(OptionId::Type), given(OptionId::Endian), given(OptionId::Block)};
        return command_;
    }

  private:
    CheckCommand command_;
    std::array<bool, kOptions.size()> given_{};
};

}  // namespace

std::span<const Option> optionTable() {
    return kOptions;
}

ParseOutcome parseCommandLine(std::span<const std::string> argv) {
    Parse parse;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parse.addFile(std::string(arg));
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            // --name, --name=value, or --name value
            const std::string_view body = arg.substr(2);
            const std::size_t eq = body.find('=');
            const std::string_view name = body.substr(0, eq);
            const Option* option = byLongName(name);
            if (option == nullptr) {
                return Refused{"unknown option --" + std::string(name)};
            }
            std::string_view value;
            if (option->valueName.empty()) {
                if (eq != std::string_view::npos) {
                    return Refused{"option --" + std::string(name) + " takes no value"};
                }
            } else if (eq != std::string_view::npos) {
                value = body.substr(eq + 1);
            } else if (i + 1 < argv.size()) {
                value = argv[++i];
            } else {
                return Refused{"option --" + std::string(name) + " needs a value"};
            }
            if (auto end = parse.take(*option, value)) {
                return *end;
            }
            continue;
        }
        // A group of short options: flags, then at most one value option,
        // which takes the rest of the group or the next argument.
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const Option* option = byLetter(arg[at]);
            if (option == nullptr) {
                return Refused{"unknown option -" + std::string(1, arg[at])};
            }
            std::string_view value;
            bool last = false;
            if (!option->valueName.empty()) {
                last = true;
                if (at + 1 < arg.size()) {
                    value = arg.substr(at + 1);
                } else if (i + 1 < argv.size()) {
                    value = argv[++i];
                } else {
                    return Refused{"option -" + std::string(1, option->letter) + " needs a value"};
                }
            }
            if (auto end = parse.take(*option, value)) {
                return *end;
            }
            if (last) {
                break;
            }
        }
    }
    return parse.finish();
}

}  // namespace fwsealcode::checker
