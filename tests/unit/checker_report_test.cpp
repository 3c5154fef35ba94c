// SPDX-License-Identifier: MIT
// One report value, both renderings: every kind of verdict, failure, hint
// and search fed as the same value to the lines and to the JSON object. The
// lines are held to the byte; the object is read back by a reader of its
// own here and said again as lines, which must be those very lines, so that
// a field of the object that tells another verdict, reason, way or failure
// than the text shows at once.
#include "fwsealcheck/cli/report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fwseal_verify.h"
#include "fwsealcheck/cli/json_report.hpp"
#include "fwsealcheck/cli/text_report.hpp"
#include "support/fault_system.hpp"

namespace {

using namespace fwsealcode::checker;
using fwsealcode::checksum::Kind;
using fwsealcode::testing::FaultSystem;

// A JSON value as --json writes them: no fractions, no signs.
struct Value {
    enum class Type { Null, Boolean, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    std::uint64_t number = 0;
    std::string string;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    bool null() const { return type == Type::Null; }
    // The member `key` of an object; a failed expectation (and null) when
    // it has none.
    Value operator[](std::string_view key) const {
        for (const auto& [name, value] : members) {
            if (name == key) {
                return value;
            }
        }
        ADD_FAILURE() << "no member " << key;
        return Value{};
    }
};

// Reads one JSON value from `text` at `at`, strictly: whatever is not JSON
// is a failed expectation.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : text_(text) {}
    Value value() {
        Value v;
        const char c = peek();
        if (c == '{') {
            v.type = Value::Type::Object;
            items('}', [&] {
                std::string key = string();
                take(':');
                v.members.emplace_back(std::move(key), value());
            });
        } else if (c == '[') {
            v.type = Value::Type::Array;
            items(']', [&] { v.items.push_back(value()); });
        } else if (c == '"') {
            v.type = Value::Type::String;
            v.string = string();
        } else if (c >= '0' && c <= '9') {
            v.type = Value::Type::Number;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
                v.number = v.number * 10 + static_cast<std::uint64_t>(text_[at_++] - '0');
            }
        } else {
            for (const std::string_view word : {"null", "true", "false"}) {
                if (text_.substr(at_).starts_with(word)) {
                    at_ += word.size();
                    v.type = word == "null" ? Value::Type::Null : Value::Type::Boolean;
                    v.boolean = word == "true";
                    return v;
                }
            }
            ADD_FAILURE() << "no JSON value at " << at_ << " of " << text_;
            at_ = text_.size();
        }
        return v;
    }
    bool atEnd() const { return at_ == text_.size(); }

  private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void take(char c) {
        EXPECT_EQ(peek(), c) << "at " << at_ << " of " << text_;
        ++at_;
    }
    template <class Item>
    void items(char close, Item item) {
        ++at_;
        if (peek() == close) {
            ++at_;
            return;
        }
        for (item(); peek() == ','; item()) {
            ++at_;
        }
        take(close);
    }
    // The names and texts here are ASCII: an escape is one of JSON's own.
    std::string string() {
        take('"');
        std::string s;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\\') {
                c = text_[at_++];
                EXPECT_TRUE(c == '"' || c == '\\') << "escape " << c << " in " << text_;
            }
            s += c;
        }
        take('"');
        return s;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

std::string line(std::string_view file, std::string_view rest) {
    return std::string(file) + ": " + std::string(rest) + "\n";
}

std::string errorLine(const Value& error) {
    return "fwsealcheck: " + error["operation"].string + " " + error["path"].string + ": " +
           error["message"].string + "\n";
}

// The reason of a failed check, from the object's failure and options
// alone, in the words of the lines.
std::string reasonOf(const Value& failure, const Value& options) {
    const std::string what = failure["what"].string;
    const auto n = [&](std::string_view key) { return std::to_string(failure[key].number); };
    const auto word = [&](std::string_view key) { return failure[key].string; };
    if (what == "block") {
        return "block " + n("block") + " at image offset " + n("image_offset") +
               ": word at file offset " + n("file_offset") + " is " + word("found") +
               ", computed " + word("computed");
    }
    if (what == "trailing_word") {
        return "trailing word at file offset " + n("file_offset") + " is " + word("found") +
               ", computed " + word("computed");
    }
    if (what == "length") {
        return "length " + n("length") +
               (failure["length"].number < 4
                    ? ": shorter than the trailing word"
                    : ": no image gives a file of this length in blocks of " +
                          std::to_string(options["block"].number) + " bytes");
    }
    if (what == "file_ended") {
        return "the file ended after " + n("received") + " of " + n("expected") +
               " bytes (it changed while it was read)";
    }
    if (what == "file_went_on") {
        return "the file went on past " + n("expected") + " bytes (it changed while it was read)";
    }
    if (what == "name_kind") {
        return "name is stamped " + word("name_kind") + ", checked as " + word("checked_as");
    }
    if (what == "name_tag") {
        return "name tag " + word("name_tag") + ", trailing word " + word("trailing_word");
    }
    EXPECT_EQ(what, "refused");
    return "refused by the checker (status " + n("status") + ")";
}

// A way's options from its fields; what options_text must be.
std::string optionsOf(const Value& way) {
    return "-t " + way["kind"].string + " -e " + way["endian"].string + " -s " +
           std::to_string(way["block"].number);
}

// The hint's lines the SEARCH of a check's object tells.
std::string hintLines(std::string_view file, const Value& search) {
    if (!search["error"].null()) {
        return errorLine(search["error"]);
    }
    if (search["too_many"].boolean) {
        return line(file,
                    "verifies in too many ways to list them all; check it with -t, -e and -s");
    }
    if (search["name_fits_no_way"].boolean) {
        return line(file, "its bytes verify, but not with its stamped name's kind and tag");
    }
    if (search["ways"].items.empty()) {
        return line(file, "no kind, byte order and block size verify it");
    }
    std::string lines;
    for (const Value& way : search["ways"].items) {
        EXPECT_EQ(way["options_text"].string, optionsOf(way));
        std::string text = "verifies with " + way["options_text"].string;
        if (way["block_to"].number != way["block"].number) {
            text += " (or any block size from " + std::to_string(way["block"].number) + " to " +
                    std::to_string(way["block_to"].number) + ")";
        }
        lines += line(file, text);
    }
    return lines;
}

// The lines a check's object tells.
Rendering checkLines(const Value& object) {
    const std::string file = object["file"].string;
    const std::string verdict = object["verdict"].string;
    Rendering lines;
    if (verdict == "ok") {
        lines.out = line(file, "ok");
    } else if (verdict == "bad") {
        const std::string reason = reasonOf(object["failure"], object["options"]);
        EXPECT_EQ(object["reason"].string, reason);
        lines.out = line(file, "BAD " + reason);
    } else {
        EXPECT_EQ(verdict, "error");
        lines.err = errorLine(object["error"]);
    }
    if (!object["extract"].null()) {
        EXPECT_EQ(object["extract"]["written"].boolean, verdict == "ok");
    }
    if (!object["search"].null()) {
        lines.err += hintLines(file, object["search"]);
    }
    return lines;
}

// The lines a --detect object tells.
Rendering detectLines(const Value& object) {
    const std::string file = object["file"].string;
    const std::string verdict = object["verdict"].string;
    if (verdict == "error") {
        return {"", errorLine(object["error"])};
    }
    if (verdict != "ok") {
        EXPECT_TRUE(verdict == "bad" || verdict == "too_many") << verdict;
        EXPECT_TRUE(object["ways"].items.empty());
        return {line(file, "BAD " + object["reason"].string), ""};
    }
    Rendering lines;
    for (const Value& way : object["ways"].items) {
        EXPECT_EQ(way["options_text"].string, optionsOf(way));
        std::string text = way["options_text"].string;
        if (way["block_to"].number != way["block"].number) {
            text += ".." + std::to_string(way["block_to"].number);
        }
        lines.out += line(file, text);
    }
    return lines;
}

Value parsed(const std::string& out) {
    EXPECT_TRUE(out.ends_with('\n')) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    JsonReader reader(std::string_view(out).substr(0, out.size() - 1));
    Value object = reader.value();
    EXPECT_TRUE(reader.atEnd()) << out;
    return object;
}

// Reports of the table ---------------------------------------------------

constexpr Layout kCrc32Big4{Kind::Crc32, fwsealcode::format::ByteOrder::Big, 4};

CheckReport checked(Verdict verdict, Layout layout = kCrc32Big4, StampedName name = {}) {
    return CheckReport{.path = "fw.bin",
                       .layout = layout,
                       .from = {OptionFrom::Given, OptionFrom::Default, OptionFrom::Name},
                       .name = std::move(name),
                       .outcome = std::move(verdict),
                       .extract = std::nullopt,
                       .search = std::nullopt};
}

Verdict failed(fwsv_failure failure) {
    Verdict verdict;
    verdict.failure = failure;
    return verdict;
}

Verdict good() {
    Verdict verdict;
    verdict.trailing = {0x26, 0x39, 0xf4, 0xcb};
    return verdict;
}

fwsv_failure blockFailure() {
    fwsv_failure f{};
    f.status = FWSV_ERR_BLOCK;
    f.block = 2;
    f.image_offset = 8;
    f.file_offset = 20;
    f.found = 0x0000000a;
    f.computed = 0xdeadbeef;
    f.expected = 36;
    return f;
}

fwsv_failure failure(fwsv_status status, std::uint64_t expected, std::uint64_t received = 0) {
    fwsv_failure f{};
    f.status = status;
    f.expected = expected;
    f.received = received;
    return f;
}

CheckReport withSearch(SearchReport search) {
    CheckReport report = checked(failed(blockFailure()));
    report.search = std::move(search);
    return report;
}

// The ways of a search: a block size alone, and a range.
std::vector<Detection> twoWays() {
    return {Detection{Kind::Sum32, fwsealcode::format::ByteOrder::Little, 0, 0},
            Detection{Kind::Crc32, fwsealcode::format::ByteOrder::Big, 5000, 0x7FFFFFFF}};
}

const std::string kBadBlock =
    "fw.bin: BAD block 2 at image offset 8: word at file offset 20 is 0000000a, computed "
    "deadbeef\n";

struct Row {
    std::string what;
    std::variant<CheckReport, DetectReport> report;
    std::string out;
    std::string err;
};

std::vector<Row> checkRows(FaultSystem& system) {
    Verdict otherKind;
    otherKind.name = NameVerdict::OtherKind;
    otherKind.nameKind = Kind::Sum32;
    Verdict wrongTag = good();
    wrongTag.name = NameVerdict::WrongTag;
    wrongTag.nameTag = "00000000";
    CheckReport extracted = checked(good());
    extracted.extract = ExtractReport{"image.bin", true};
    CheckReport notExtracted = checked(failed(blockFailure()));
    notExtracted.extract = ExtractReport{"image.bin", false};
    CheckReport unread = checked(good());
    unread.outcome = fileError(system, IoFailure{"open", "fw.bin", 2, {}});
    fwsv_failure trailing = failure(FWSV_ERR_TRAILING, 22);
    trailing.file_offset = 18;
    trailing.found = 0x37000000;
    trailing.computed = 0x6e;
    const std::string f = "fw.bin: BAD ";
    return {
        {"good", checked(good()), "fw.bin: ok\n", ""},
        {"a block word", checked(failed(blockFailure())), kBadBlock, ""},
        {"the trailing word", checked(failed(trailing)),
         f + "trailing word at file offset 18 is 37000000, computed 0000006e\n", ""},
        {"a length under the word", checked(failed(failure(FWSV_ERR_LENGTH, 3))),
         f + "length 3: shorter than the trailing word\n", ""},
        {"a length", checked(failed(failure(FWSV_ERR_LENGTH, 9))),
         f + "length 9: no image gives a file of this length in blocks of 4 bytes\n", ""},
        {"a file that ended", checked(failed(failure(FWSV_ERR_SHORT, 36, 30))),
         f + "the file ended after 30 of 36 bytes (it changed while it was read)\n", ""},
        {"a file that went on", checked(failed(failure(FWSV_ERR_EXTRA, 36, 37))),
         f + "the file went on past 36 bytes (it changed while it was read)\n", ""},
        {"refused", checked(failed(failure(FWSV_ERR_PARAM, 0))),
         f + "refused by the checker (status 4)\n", ""},
        {"the name's kind",
         checked(otherKind, kCrc32Big4, StampedName{Kind::Sum32, "00000000", ""}),
         f + "name is stamped sum32, checked as crc32\n", ""},
        {"the name's tag", checked(wrongTag, kCrc32Big4, StampedName{Kind::Crc32, "00000000", ""}),
         f + "name tag 00000000, trailing word 2639f4cb\n", ""},
        {"an extract written", extracted, "fw.bin: ok\n", ""},
        {"an extract not written", notExtracted, kBadBlock, ""},
        {"an I/O failure", unread, "", "fwsealcheck: open fw.bin: error 2\n"},
    };
}

std::vector<Row> searchRows(FaultSystem& system) {
    const FileError readFailed = fileError(system, IoFailure{"read", "fw.bin", 5, {}});
    const FileError notRegular =
        fileError(system, IoFailure{"open", "fw.bin", 0, "not a regular file"});
    return {
        {"a hint of ways", withSearch({twoWays(), false, false, std::nullopt}), kBadBlock,
         "fw.bin: verifies with -t sum32 -e little -s 0\n"
         "fw.bin: verifies with -t crc32 -e big -s 5000 (or any block size from 5000 to "
         "2147483647)\n"},
        {"a hint whose name fits no way", withSearch({{}, false, true, std::nullopt}), kBadBlock,
         "fw.bin: its bytes verify, but not with its stamped name's kind and tag\n"},
        {"a hint of no way", withSearch({}), kBadBlock,
         "fw.bin: no kind, byte order and block size verify it\n"},
        {"a hint of too many ways", withSearch({{}, true, false, std::nullopt}), kBadBlock,
         "fw.bin: verifies in too many ways to list them all; check it with -t, -e and -s\n"},
        {"a hint that failed", withSearch({{}, false, false, readFailed}), kBadBlock,
         "fwsealcheck: read fw.bin: error 5\n"},
        {"--detect: ways", DetectReport{"fw.bin", {twoWays(), false, false, std::nullopt}},
         "fw.bin: -t sum32 -e little -s 0\nfw.bin: -t crc32 -e big -s 5000..2147483647\n", ""},
        {"--detect: none", DetectReport{"fw.bin", {}},
         "fw.bin: BAD no kind, byte order and block size verify it\n", ""},
        {"--detect: too many", DetectReport{"fw.bin", {{}, true, false, std::nullopt}},
         "fw.bin: BAD verifies in too many ways to list them all; check it with -t, -e and -s\n",
         ""},
        {"--detect: a failure", DetectReport{"fw.bin", {{}, false, false, notRegular}}, "",
         "fwsealcheck: open fw.bin: not a regular file\n"},
    };
}

Rendering joined(Rendering first, const Rendering& then) {
    first.out += then.out;
    first.err += then.err;
    return first;
}

// A check's two steps apart: the lines say the verdict at once and keep
// the hint for the second; the object waits for the whole report.
void expectCheckSteps(const Row& row, const CheckReport& report) {
    const TextReport text;
    const JsonReport json;
    const Rendering first = text.checked(report);
    EXPECT_EQ(first.out, row.out) << row.what;
    EXPECT_EQ(first.err, report.search ? "" : row.err) << row.what;
    EXPECT_EQ(text.finished(report).err, report.search ? row.err : "") << row.what;
    const Rendering held = json.checked(report);
    EXPECT_EQ(held.out + held.err, "") << row.what;
}

TEST(CheckerRenderings, TextAndJsonOfOneReportAgree) {
    FaultSystem system;
    std::vector<Row> rows = checkRows(system);
    for (Row& row : searchRows(system)) {
        rows.push_back(std::move(row));
    }
    const TextReport text;
    const JsonReport json;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rendering lines;
        Rendering object;
        if (const auto* check = std::get_if<CheckReport>(&row.report)) {
            expectCheckSteps(row, *check);
            lines = joined(text.checked(*check), text.finished(*check));
            object = joined(json.checked(*check), json.finished(*check));
        } else {
            lines = text.searched(std::get<DetectReport>(row.report));
            object = json.searched(std::get<DetectReport>(row.report));
        }
        EXPECT_EQ(lines.out, row.out);
        EXPECT_EQ(lines.err, row.err);
        EXPECT_EQ(object.err, "");
        const Value value = parsed(object.out);
        const bool isCheck = std::holds_alternative<CheckReport>(row.report);
        EXPECT_EQ(value["mode"].string, isCheck ? "check" : "detect");
        const Rendering told = isCheck ? checkLines(value) : detectLines(value);
        EXPECT_EQ(told.out, lines.out);
        EXPECT_EQ(told.err, lines.err);
    }
}

}  // namespace
