// SPDX-License-Identifier: MIT
#include "fwsealcheck/cli/json_report.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/checksum.hpp"
#include "format/stamped_name.hpp"
#include "fwseal_verify.h"
#include "fwsealcheck/cli/json.hpp"
#include "fwsealcheck/cli/text_report.hpp"

namespace fwsealcode::checker {
namespace {

std::string_view fromText(OptionFrom from) {
    switch (from) {
        case OptionFrom::Given:
            return "given";
        case OptionFrom::Name:
            return "name";
        case OptionFrom::Default:
            break;
    }
    return "default";
}

std::string errorObject(const FileError& error) {
    return json::Object()
        .string("operation", error.failure.operation)
        .string("path", error.failure.path)
        .string("message", error.message)
        .text();
}

std::string errorObject(const std::optional<FileError>& error) {
    return error ? errorObject(*error) : "null";
}

std::string waysArray(const std::vector<Detection>& ways) {
    json::Array array;
    for (const Detection& way : ways) {
        array.value(json::Object()
                        .string("kind", checksum::nameOf(way.kind))
                        .string("endian", format::byteOrderName(way.byteOrder))
                        .number("block", way.blockFrom)
                        .number("block_to", way.blockTo)
                        .string("options_text", pastedOptionsText(way))
                        .text());
    }
    return array.text();
}

// What failed, in its parts: the fields of the report's text.
std::string failureObject(const Layout& layout, const Verdict& verdict) {
    const fwsv_failure& f = verdict.failure;
    json::Object object;
    switch (f.status) {
        case FWSV_OK:
            break;
        case FWSV_ERR_LENGTH:
            return object.string("what", "length").number("length", f.expected).text();
        case FWSV_ERR_BLOCK:
            return object.string("what", "block")
                .number("block", f.block)
                .number("image_offset", f.image_offset)
                .number("file_offset", f.file_offset)
                .string("found", wordText(f.found))
                .string("computed", wordText(f.computed))
                .text();
        case FWSV_ERR_TRAILING:
            return object.string("what", "trailing_word")
                .number("file_offset", f.file_offset)
                .string("found", wordText(f.found))
                .string("computed", wordText(f.computed))
                .text();
        case FWSV_ERR_SHORT:
            return object.string("what", "file_ended")
                .number("received", f.received)
                .number("expected", f.expected)
                .text();
        case FWSV_ERR_EXTRA:
            return object.string("what", "file_went_on").number("expected", f.expected).text();
        default:
            return object.string("what", "refused")
                .number("status", static_cast<std::uint64_t>(f.status))
                .text();
    }
    switch (verdict.name) {
        case NameVerdict::OtherKind:
            return object.string("what", "name_kind")
                .string("name_kind",
                        checksum::nameOf(verdict.nameKind.value_or(checksum::Kind::Sum32)))
                .string("checked_as", checksum::nameOf(layout.kind))
                .text();
        case NameVerdict::WrongTag:
            return object.string("what", "name_tag")
                .string("name_tag", verdict.nameTag)
                .string("trailing_word", format::tagOf(verdict.trailing))
                .text();
        case NameVerdict::NotStamped:
        case NameVerdict::Good:
            break;
    }
    return "null";
}

// The object of a checked file, with a line end.
std::string checkObject(const CheckReport& report) {
    json::Object object;
    object.string("file", report.path).string("mode", "check");
    object.value("options", json::Object()
                                .string("kind", checksum::nameOf(report.layout.kind))
                                .string("endian", format::byteOrderName(report.layout.byteOrder))
                                .number("block", report.layout.blockSize)
                                .text());
    object.value("options_from", json::Object()
                                     .string("kind", fromText(report.from.kind))
                                     .string("endian", fromText(report.from.endian))
                                     .string("block", fromText(report.from.block))
                                     .text());
    const Verdict* verdict = report.verdict();
    if (verdict == nullptr) {
        object.string("verdict", "error").null("reason").null("failure");
    } else if (verdict->good()) {
        object.string("verdict", "ok").null("reason").null("failure");
    } else {
        object.string("verdict", "bad")
            .string("reason", failureText(report.layout, *verdict))
            .value("failure", failureObject(report.layout, *verdict));
    }
    // The file's tag once its bytes verified (a name of the other kind is
    // refused unread).
    if (verdict != nullptr && verdict->failure.status == FWSV_OK &&
        verdict->name != NameVerdict::OtherKind) {
        object.string("tag", format::tagOf(verdict->trailing));
    } else {
        object.null("tag");
    }
    if (report.name.kind) {
        object.value("stamp", json::Object()
                                  .string("kind", checksum::nameOf(*report.name.kind))
                                  .string("tag", report.name.tag)
                                  .text());
    } else {
        object.null("stamp");
    }
    const FileError* error = report.error();
    object.value("error", error != nullptr ? errorObject(*error) : "null");
    if (report.extract) {
        object.value("extract", json::Object()
                                    .string("to", report.extract->to)
                                    .boolean("written", report.extract->written)
                                    .text());
    } else {
        object.null("extract");
    }
    if (report.search) {
        object.value("search", json::Object()
                                   .value("ways", waysArray(report.search->ways))
                                   .boolean("too_many", report.search->tooMany)
                                   .boolean("name_fits_no_way", report.search->nameFitsNoWay)
                                   .value("error", errorObject(report.search->error))
                                   .text());
    } else {
        object.null("search");
    }
    return object.text() + "\n";
}

// The object of a file --detect searched, with a line end.
std::string detectObject(const DetectReport& report) {
    const SearchReport& found = report.search;
    json::Object object;
    object.string("file", report.path).string("mode", "detect");
    if (found.error) {
        object.string("verdict", "error").null("reason");
    } else if (const std::string_view why = whyNoWay(found); !why.empty()) {
        object.string("verdict", found.tooMany ? "too_many" : "bad").string("reason", why);
    } else {
        object.string("verdict", "ok").null("reason");
    }
    object.value("ways", waysArray(found.ways)).value("error", errorObject(found.error));
    return object.text() + "\n";
}

}  // namespace

Rendering JsonReport::checked(const CheckReport&) const {
    return {};
}

Rendering JsonReport::finished(const CheckReport& report) const {
    return {checkObject(report), ""};
}

Rendering JsonReport::searched(const DetectReport& report) const {
    return {detectObject(report), ""};
}

}  // namespace fwsealcode::checker
