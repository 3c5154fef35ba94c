// SPDX-License-Identifier: MIT
// The usage layout on any text, piece, limit and indent.
//
// Input: one byte of limit, one of indent, one of flags (bit 0: the piece may
// be split), then the text and the piece separated by the first NUL byte.
// Checked: the result starts with the text; only blanks and line feeds are
// added around the piece's bytes, which stay in order; a piece without a line
// feed keeps its words in order, every line it opens starts with the indent
// and one blank, and a line reaches the limit only with a lone word or the
// whole piece on it; a piece that fits is added after one blank. The usage
// screen under any message is that message, a line feed and the plain screen.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "fwsealcode/cli/usage.hpp"

namespace {

using fwsealcode::fuzz::require;

std::vector<std::string_view> wordsOf(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> words;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = text.find_first_of(separators, from);
        const std::string_view w =
            text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        if (!w.empty()) {
            words.push_back(w);
        }
        if (end == std::string_view::npos) {
            break;
        }
        from = end + 1;
    }
    return words;
}

// True when `added` is `piece` with only blanks and line feeds put in.
bool onlyBlanksAndLineFeedsAdded(std::string_view added, std::string_view piece) {
    std::size_t next = 0;
    for (const char c : added) {
        if (next < piece.size() && c == piece[next]) {
            ++next;
        } else if (c != ' ' && c != '\n') {
            return false;
        }
    }
    return next == piece.size();
}

std::size_t lastLineLength(std::string_view text) {
    const std::size_t lastBreak = text.rfind('\n');
    return lastBreak == std::string_view::npos ? text.size() : text.size() - lastBreak - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::size_t limit = data[0];
    const std::size_t indent = data[1] % 64;
    const bool splittable = (data[2] & 1U) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t nul = rest.find('\0');
    const std::string text(rest.substr(0, nul));
    const std::string_view piece =
        nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

    const std::string result =
        fwsealcode::cli::appendWrapped(text, piece, limit, indent, splittable);
    require(result.starts_with(text), "the result starts with the text");
    const std::string_view added = std::string_view(result).substr(text.size());
    require(onlyBlanksAndLineFeedsAdded(added, piece), "only blanks and line feeds are added");
    require(added.starts_with(' ') || added.starts_with('\n'), "a piece never joins a word");

    const bool fits = lastLineLength(text) + 1 + piece.size() < limit;
    const std::string lineStart = "\n" + std::string(indent + 1, ' ');
    if (fits) {
        require(added.size() == piece.size() + 1, "a piece that fits follows one blank");
    }
    if (!splittable) {
        require(added == (fits ? " " : lineStart) + std::string(piece),
                "a whole piece goes after one blank, or on a new indented line");
    }
    if (piece.find('\n') == std::string_view::npos) {
        require(wordsOf(added, " \n") == wordsOf(piece, " "), "the words stay in order");
        const std::string_view joined = added.substr(0, added.find('\n'));
        require(joined.empty() || lastLineLength(text) + joined.size() < limit,
                "the text's last line takes only what keeps it below the limit");
        for (std::size_t at = added.find('\n'); at != std::string_view::npos;
             at = added.find('\n', at + 1)) {
            require(added.substr(at).starts_with(lineStart),
                    "a new line starts with the indent and one blank");
            const std::string_view line = added.substr(at + 1, added.find('\n', at + 1) - at - 1);
            require(line.size() < limit || line.substr(indent + 1).find(' ') == std::string::npos ||
                        line.substr(indent + 1) == piece,
                    "only a lone word or the whole piece reaches the limit");
        }
    }

    const std::string plain = fwsealcode::cli::usageText();
    require(fwsealcode::cli::usageText(text) == text + "\n" + plain,
            "a message heads the plain screen");
    return 0;
}
