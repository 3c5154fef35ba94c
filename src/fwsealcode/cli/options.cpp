// SPDX-License-Identifier: MIT
#include "fwsealcode/cli/options.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "shared/integer.hpp"

namespace fwsealcode::cli {

using shared::parseInteger;

namespace {

constexpr std::array<Option, 5> kOptions{{
    {.letter = 'h',
     .longName = "help",
     .kind = ValueKind::Flag,
     .required = false,
     .help = "Print help information",
     .hasDefault = false,
     .textDefault = "",
     .integerDefault = 0},
    {.letter = 'n',
     .longName = "name",
     .kind = ValueKind::Text,
     .required = true,
     .help = "bin文件名, 譬如 QXRT40817K.bin",
     .hasDefault = true,
     .textDefault = "",
     .integerDefault = 0},
    {.letter = 't',
     .longName = "type",
     .kind = ValueKind::Text,
     .required = false,
     .help = "校验方式: sum32,crc32, 默认sum32",
     .hasDefault = true,
     .textDefault = "sum32",
     .integerDefault = 0},
    {.letter = 'e',
     .longName = "en",
     .kind = ValueKind::Text,
     .required = false,
     .help = "校验码大小端: little,big, 默认little",
     .hasDefault = true,
     .textDefault = "little",
     .integerDefault = 0},
    {.letter = 's',
     .longName = "section",
     .kind = ValueKind::Integer,
     .required = false,
     .help = "分块大小: 0,1024,2048, 默认0不分块",
     .hasDefault = true,
     .textDefault = "",
     .integerDefault = 0},
}};

// What one parse knows of one option.
struct OptionState {
    bool given = false;
    int span = 2;  // elements one separate-form use takes; 1 for the flag
    std::string text;
    std::int32_t integer = 0;
};

enum class MatchKind { None, Match, Error };

struct MatchResult {
    MatchKind kind = MatchKind::None;
    std::size_t count = 0;
    std::string error;
};

std::string templated(std::string_view before, const Option& option, std::string_view after) {
    std::string text(before);
    text += displayForm(option);
    text += after;
    return text;
}

// Tests a whole argument, or the head of one, against an option.
MatchResult match(std::string_view s, const Option& option, int span) {
    if (s.size() == 2 + option.longName.size() && s.starts_with("--") &&
        s.substr(2) == option.longName) {
        return {MatchKind::Match, 1, {}};
    }
    if (s.size() < 2 || s[0] != '-' || s[1] == '-') {
        return {};
    }
    std::size_t count = 0;
    for (const char c : s.substr(1)) {
        if (c == option.letter) {
            ++count;
        }
    }
    if (span == 1) {
        return count >= 1 ? MatchResult{MatchKind::Match, count, {}} : MatchResult{};
    }
    if (count >= 2) {
        return {MatchKind::Error, 0,
                templated("[", option, "] argument: The parameter must follow")};
    }
    if (count == 1 && s.back() == option.letter) {
        return {MatchKind::Match, 1, {}};
    }
    return {};
}

// What recording a match leads to: nothing more (the walk goes on), the help
// request, or a refusal.
struct RecordResult {
    bool help = false;
    std::optional<std::string> error;
};

RecordResult record(const Option& option, OptionState& state, std::size_t count,
                    std::string_view value) {
    if (state.given || count >= 2) {
        return {false, templated("[", option, "] can only be present once")};
    }
    switch (option.kind) {
        case ValueKind::Flag:
            return {true, std::nullopt};
        case ValueKind::Text:
            state.text = value;
            break;
        case ValueKind::Integer:
            if (!parseInteger(value, state.integer)) {
                std::string error = templated("[", option, "] bad integer value [");
                error += value;
                error += "]";
                return {false, error};
            }
            break;
    }
    state.given = true;
    return {};
}

bool isExactName(std::string_view s, const Option& option) {
    if (s.size() == 2 && s[0] == '-' && s[1] == option.letter) {
        return true;
    }
    return s.size() == 2 + option.longName.size() && s.starts_with("--") &&
           s.substr(2) == option.longName;
}

// What a recorded value ends the parse with: the usage screen asked for, or
// the value's refusal; nothing when the parse goes on.
std::optional<ParseOutcome> endOf(const RecordResult& r) {
    if (r.help) {
        return HelpRequested{};
    }
    if (r.error) {
        return Refused{*r.error};
    }
    return std::nullopt;
}

// One option's walk over the arguments, first to last: every one that names
// it is recorded, and the arguments used are blanked. Gives what ends the
// parse, if anything does; an option not given gets its default.
std::optional<ParseOutcome> walkOption(const Option& option, OptionState& state,
                                       std::vector<std::string>& args) {
    if (option.kind == ValueKind::Flag) {
        state.span = 1;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = args[i];
        if (arg.empty()) {
            continue;
        }
        // Attached form: the head before the last "=" is tested first.
        if (const auto eq = arg.rfind('='); eq != std::string::npos) {
            const std::string_view head = std::string_view(arg).substr(0, eq);
            const std::string_view tail = std::string_view(arg).substr(eq + 1);
            const MatchResult m = match(head, option, state.span);
            if (m.kind == MatchKind::Error) {
                return Refused{m.error};
            }
            if (m.kind == MatchKind::Match) {
                if (tail.empty()) {
                    return Refused{templated("not enough arguments for ", option, "")};
                }
                state.span = 1;
                if (std::optional<ParseOutcome> end = endOf(record(option, state, m.count, tail))) {
                    return end;
                }
                args[i].clear();
                continue;
            }
        }
        // Separate form: the whole argument.
        const MatchResult m = match(arg, option, state.span);
        if (m.kind == MatchKind::Error) {
            return Refused{m.error};
        }
        if (m.kind == MatchKind::None) {
            continue;
        }
        const bool takesValue = state.span == 2;
        if (takesValue && i + 1 == args.size()) {
            return Refused{templated("not enough arguments for ", option, "")};
        }
        const std::string value = takesValue ? args[i + 1] : std::string();
        if (std::optional<ParseOutcome> end = endOf(record(option, state, m.count, value))) {
            return end;
        }
        if (option.kind != ValueKind::Flag && isExactName(arg, option)) {
            args[i].clear();
            if (takesValue) {
                args[i + 1].clear();
            }
        }
        // The walk goes on with the element right after this one.
    }
    if (!state.given) {
        if (option.required) {
            return Refused{templated("[", option, "] is required")};
        }
        state.text = option.textDefault;
        state.integer = option.integerDefault;
    }
    return std::nullopt;
}

// The arguments no option used, in order, one blank between two.
std::string leftoversOf(const std::vector<std::string>& args) {
    std::string leftovers;
    for (const std::string& arg : args) {
        if (!arg.empty()) {
            leftovers += leftovers.empty() ? "" : " ";
            leftovers += arg;
        }
    }
    return leftovers;
}

}  // namespace

std::span<const Option> optionTable() {
    return kOptions;
}

std::string displayForm(const Option& option) {
    std::string form = "-";
    form += option.letter;
    form += "|--";
    form += option.longName;
    return form;
}

ParseOutcome parseCommandLine(std::span<const std::string> argv) {
    // Work on a copy without element 0; used arguments are blanked in place.
    std::vector<std::string> args;
    if (argv.size() > 1) {
        args.assign(argv.begin() + 1, argv.end());
    }
    const auto table = optionTable();
    std::array<OptionState, kOptions.size()> states{};

    for (std::size_t o = 0; o < table.size(); ++o) {
        if (std::optional<ParseOutcome> end = walkOption(table[o], states[o], args)) {
            return *end;
        }
    }

    const std::string leftovers = leftoversOf(args);
    if (!leftovers.empty()) {
        return Refused{"unknown arguments " + leftovers};
    }
    return Accepted{states[1].text, states[2].text, states[3].text, states[4].integer};
}

}  // namespace fwsealcode::cli
