// SPDX-License-Identifier: MIT
// The usage screen, the tool's only help text.
//
// Lines wrap at 80 bytes counted in UTF-8 bytes (a Chinese character counts 3).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fwsealcode/cli/options.hpp"

namespace fwsealcode::cli {

inline constexpr std::size_t kLineLimit = 80;
inline constexpr std::size_t kUsageIndent = 17;  // "usage: " plus the program name
inline constexpr std::size_t kHelpColumn = 16;   // longest long name ("section") plus 9

// `text` with `piece` added to its last line after one blank, or on a new line
// of `indent` blanks when the line would reach `limit`. A splittable piece
// that does not fit is added word by word while more than limit / 10 bytes of
// the line are left.
std::string appendWrapped(std::string text, std::string_view piece, std::size_t limit,
                          std::size_t indent, bool splittable);

// The option's token on the usage line, e.g. [-t|--type "<value>"].
std::string optionToken(const Option& option);

// The text after the option's names in the Arguments section.
std::string helpEntry(const Option& option);

// The whole screen, headed by `message` when there is one. The help screen is
// usageText() followed by one more line feed.
std::string usageText(std::optional<std::string_view> message = std::nullopt);

}  // namespace fwsealcode::cli
