// SPDX-License-Identifier: MIT
#include "fwsealcode/cli/usage.hpp"

#include <cstdint>

namespace fwsealcode::cli {

std::string appendWrapped(std::string text, std::string_view piece, std::size_t limit,
                          std::size_t indent, bool splittable) {
    const std::size_t lastBreak = text.rfind('\n');
    const std::size_t lineLength =
        lastBreak == std::string::npos ? text.size() : text.size() - lastBreak - 1;
    if (lineLength + 1 + piece.size() < limit) {
        text += ' ';
        text += piece;
        return text;
    }
    // Signed, so that a line already past the limit leaves a negative room.
    const auto room = static_cast<std::int64_t>(limit) - static_cast<std::int64_t>(lineLength);
    if (splittable && static_cast<std::int64_t>(limit / 10) < room) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t blank = piece.find(' ', from);
            const std::string_view word = piece.substr(from, blank - from);
            text = appendWrapped(std::move(text), word, limit, indent, false);
            if (blank == std::string_view::npos) {
                break;
            }
            from = blank + 1;
        }
        return text;
    }
    text += '\n';
    text.append(indent, ' ');
    text += ' ';
    text += piece;
    return text;
}

std::string optionToken(const Option& option) {
    std::string token = displayForm(option);
    switch (option.kind) {
        case ValueKind::Text:
            token += " \"<value>\"";
            break;
        case ValueKind::Integer:
            token += " <integer>";
            break;
        case ValueKind::Flag:
            break;
    }
    if (!option.required) {
        token = "[" + token + "]";
    }
    return token;
}

std::string helpEntry(const Option& option) {
    std::string entry(option.help);
    if (!option.required && option.hasDefault) {
        entry += ". Default: ";
        if (option.kind == ValueKind::Integer) {
            entry += std::to_string(option.integerDefault);
        } else {
            entry += option.textDefault;
        }
    }
    return entry;
}

std::string usageText(std::optional<std::string_view> message) {
    std::string text;
    if (message) {
        text += *message;
        text += '\n';
    }
    text += "usage:";
    text = appendWrapped(std::move(text), kProgramName, kLineLimit, kUsageIndent, true);
    for (const Option& option : optionTable()) {
        text = appendWrapped(std::move(text), optionToken(option), kLineLimit, kUsageIndent, true);
    }
    text += "\n\n";
    text.append(kUsageIndent, ' ');
    text = appendWrapped(std::move(text), kDescription, kLineLimit, kUsageIndent, true);
    text += "\n\n";
    text += "Arguments:\n\n";
    for (const Option& option : optionTable()) {
        std::string line = "  -";
        line += option.letter;
        line += "  --";
        line += option.longName;
        if (line.size() < kHelpColumn) {
            line.append(kHelpColumn - line.size(), ' ');
        }
        if (!option.help.empty()) {
            line = appendWrapped(std::move(line), helpEntry(option), kLineLimit, kHelpColumn, true);
        }
        text += line;
        text += '\n';
    }
    text += '\n';
    return text;
}

}  // namespace fwsealcode::cli
