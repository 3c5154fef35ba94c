// SPDX-License-Identifier: MIT
// The command-line parse on any argument vector.
//
// The input is the vector itself: its elements separated by NUL bytes,
// element 0 first. Checked for every vector: the parse gives the same outcome
// twice and whatever element 0 holds; a refusal is worded by one of the
// tool's templates around an option's display form, with only texts taken
// from the vector in its placeholders; an accepted vector's values each come
// from the vector or are the defaults.
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.hpp"
#include "fwsealcode/cli/options.hpp"
#include "shared/integer.hpp"

namespace {

using fwsealcode::cli::Accepted;
using fwsealcode::cli::HelpRequested;
using fwsealcode::cli::ParseOutcome;
using fwsealcode::cli::Refused;
using fwsealcode::fuzz::require;

constexpr std::size_t kMostElements = 64;

std::vector<std::string> decode(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> argv(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (argv.size() == kMostElements) {
                break;
            }
            argv.emplace_back();
        } else {
            argv.back() += static_cast<char>(data[i]);
        }
    }
    return argv;
}

bool sameOutcome(const ParseOutcome& a, const ParseOutcome& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* x = std::get_if<Accepted>(&a)) {
        const auto& y = std::get<Accepted>(b);
        return x->imagePath == y.imagePath && x->kindName == y.kindName &&
               x->byteOrderName == y.byteOrderName && x->blockSize == y.blockSize;
    }
    if (const auto* x = std::get_if<Refused>(&a)) {
        return x->message == std::get<Refused>(b).message;
    }
    return true;
}

// Every text the parse may take a value from: each argument whole, the tail
// after the last "=" of each argument that holds one, and the empty text
// (an argument blanked by an earlier option).
std::set<std::string> valueSources(std::span<const std::string> argv) {
    std::set<std::string> sources{""};
    for (std::size_t i = 1; i < argv.size(); ++i) {
        sources.insert(argv[i]);
        if (const auto eq = argv[i].rfind('='); eq != std::string::npos) {
            sources.insert(argv[i].substr(eq + 1));
        }
    }
    return sources;
}

// True when `text` is some of the non-empty arguments, in order, joined by
// single blanks.
bool isJoinOfArguments(std::string_view text, std::span<const std::string> argv) {
    std::set<std::size_t> ends;  // where a join of chosen arguments can end in `text`
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg.empty()) {
            continue;
        }
        std::set<std::size_t> grown = ends;
        if (text.starts_with(arg)) {
            grown.insert(arg.size());
        }
        for (const std::size_t end : ends) {
            if (end < text.size() && text[end] == ' ' && text.substr(end + 1).starts_with(arg)) {
                grown.insert(end + 1 + arg.size());
            }
        }
        ends = std::move(grown);
    }
    return ends.contains(text.size());
}

bool isTemplated(const std::string& message, std::span<const std::string> argv) {
    for (const fwsealcode::cli::Option& option : fwsealcode::cli::optionTable()) {
        const std::string form = fwsealcode::cli::displayForm(option);
        const bool takesValue = option.kind != fwsealcode::cli::ValueKind::Flag;
        if ((option.required && message == "[" + form + "] is required") ||
            message == "[" + form + "] can only be present once" ||
            (takesValue && message == "[" + form + "] argument: The parameter must follow") ||
            message == "not enough arguments for " + form) {
            return true;
        }
        const std::string badInteger = "[" + form + "] bad integer value [";
        if (option.kind == fwsealcode::cli::ValueKind::Integer && message.starts_with(badInteger) &&
            message.ends_with("]") && message.size() > badInteger.size()) {
            const std::string value =
                message.substr(badInteger.size(), message.size() - badInteger.size() - 1);
            require(valueSources(argv).contains(value),
                    "a bad integer is an argument, an attached value or empty");
            std::int32_t parsed = 0;
            require(!fwsealcode::shared::parseInteger(value, parsed),
                    "a bad integer does not parse");
            return true;
        }
    }
    constexpr std::string_view kUnknown = "unknown arguments ";
    if (message.starts_with(kUnknown)) {
        const std::string_view leftovers = std::string_view(message).substr(kUnknown.size());
        require(!leftovers.empty(), "leftover arguments are named");
        require(isJoinOfArguments(leftovers, argv),
                "leftovers are non-empty arguments of the vector, in order");
        return true;
    }
    return false;
}

void checkAccepted(const Accepted& values, std::span<const std::string> argv) {
    const std::set<std::string> sources = valueSources(argv);
    require(sources.contains(values.imagePath), "the name comes from the vector");
    require(values.kindName == "sum32" || sources.contains(values.kindName),
            "the kind comes from the vector or is the default");
    require(values.byteOrderName == "little" || sources.contains(values.byteOrderName),
            "the byte order comes from the vector or is the default");
    bool fromVector = values.blockSize == 0;
    for (const std::string& source : sources) {
        std::int32_t parsed = 0;
        if (fwsealcode::shared::parseInteger(source, parsed) && parsed == values.blockSize) {
            fromVector = true;
        }
    }
    require(fromVector, "the block size comes from the vector or is the default");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> argv = decode(data, size);
    const ParseOutcome outcome = fwsealcode::cli::parseCommandLine(argv);
    require(sameOutcome(outcome, fwsealcode::cli::parseCommandLine(argv)),
            "the parse is deterministic");

    std::vector<std::string> otherPath = argv;
    otherPath[0] = argv[0].empty() ? "-h" : "";
    require(sameOutcome(outcome, fwsealcode::cli::parseCommandLine(otherPath)),
            "element 0 never counts");

    if (const auto* refused = std::get_if<Refused>(&outcome)) {
        require(isTemplated(refused->message, argv), "a refusal uses a template");
    } else if (const auto* values = std::get_if<Accepted>(&outcome)) {
        checkAccepted(*values, argv);
    } else {
        require(std::holds_alternative<HelpRequested>(outcome), "three outcomes");
        bool mentionsHelp = false;
        for (std::size_t i = 1; i < argv.size(); ++i) {
            mentionsHelp = mentionsHelp || argv[i].find('h') != std::string::npos;
        }
        require(mentionsHelp, "help needs an h in some argument");
    }
    return 0;
}
