// SPDX-License-Identifier: MIT
#include "fwsealcode/cli/front_end.hpp"

#include <new>
#include <optional>
#include <string_view>
#include <variant>

#include "checksum/checksum.hpp"
#include "fwsealcode/builder/outcome.hpp"
#include "fwsealcode/builder/upgrade_file.hpp"
#include "fwsealcode/builder/words.hpp"
#include "fwsealcode/cli/options.hpp"
#include "fwsealcode/cli/usage.hpp"
#include "platform/io_failure.hpp"
#include "platform/process.hpp"

namespace fwsealcode::cli {
namespace {

// The words the trace gives each step of the build.
std::string_view traceWords(builder::Step step) {
    switch (step) {
        case builder::Step::OpenImage:
            return "open the image";
        case builder::Step::MakeBuffers:
            return "make the copy buffers";
        case builder::Step::CreateWorking:
            return "create the working file";
        case builder::Step::Copy:
            return "copy the image";
        case builder::Step::CopyBlocks:
            return "copy the image in blocks";
        case builder::Step::WriteWorking:
            return "write the working file";
        case builder::Step::SecondOpen:
            return "open the image again for the trailing word";
        case builder::Step::SecondRead:
            return "read the image again for the trailing word";
    }
    return "build";
}

// The abort's text: "panic: ", the error, an empty line and the call chain.
std::string panicText(platform::System& system, const builder::BuildFailure& failure) {
    std::string text = "panic: ";
    text += platform::ioFailureText(system, failure.io);
    text += "\n\ntrace:\n    ReadBinFile: ";
    text += traceWords(failure.step);
    text += "\n    main\n";
    return text;
}

// The byte-order name as the warning shows it: as given, or in double
// quotes, with \" \\ and \xNN inside, when it is empty or holds a blank, a
// quote, a backslash or a control byte, which would not be seen, or would
// break the line, as they stand.
std::string shownOrderName(std::string_view name) {
    const auto plain = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7F && c != '"' && c != '\\';
    };
    bool asGiven = !name.empty();
    for (const char c : name) {
        asGiven = asGiven && plain(c);
    }
    if (asGiven) {
        return std::string(name);
    }
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string shown = "\"";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += kDigits[byte >> 4U];
            shown += kDigits[byte & 0x0FU];
        } else {
            shown += c;
        }
    }
    shown += '"';
    return shown;
}

// Only the three bytes "big" give big-endian words, and callers rely on
// every other name giving little-endian ones. A name that is neither "big"
// nor "little" is most likely a slip ("BIG", "bigg") that would seal words
// the device refuses, so the run says so, and then runs as ever. It always
// names -e, which --en and the attached forms are.
std::optional<std::string> byteOrderWarning(std::string_view name, builder::ByteOrder order) {
    if (order == builder::ByteOrder::Big || name == "little") {
        return std::nullopt;
    }
    return "warning: -e " + shownOrderName(name) + " is not \"big\": the words are little-endian\n";
}

}  // namespace

int runTool(platform::System& system, std::span<const std::string> argv) {
    const ParseOutcome outcome = parseCommandLine(argv);
    if (std::holds_alternative<HelpRequested>(outcome)) {
        system.writeStandardOutput(usageText() + "\n");
        return kExitSuccess;
    }
    if (const auto* refused = std::get_if<Refused>(&outcome)) {
        system.writeStandardOutput(usageText(refused->message));
        return kExitFailure;
    }
    const Accepted& values = std::get<Accepted>(outcome);

    // A kind the engine does not know would seal a file whose words are all
    // 0 and call it a success; it is refused before anything is opened.
    const std::optional<checksum::Kind> kind = checksum::kindFromName(values.kindName);
    if (!kind) {
        system.writeStandardError(checksum::unrecognisedKindMessage(values.kindName) + "\n");
        return kExitFailure;
    }
    const builder::BuildRequest request{
        .imagePath = values.imagePath,
        .kind = *kind,
        .byteOrder = builder::byteOrderFromName(values.byteOrderName),
        .blockSize = values.blockSize > 0 ? static_cast<std::uint32_t>(values.blockSize) : 0U,
    };

    // Before the build, so that it stands ahead of the report and of a panic.
    if (const std::optional<std::string> warning =
            byteOrderWarning(values.byteOrderName, request.byteOrder)) {
        system.writeStandardError(*warning);
    }

    try {
        const builder::BuildResult result = builder::writeUpgradeFile(system, request);
        return result == builder::BuildResult::Stamped ? kExitSuccess : kExitNotStamped;
    } catch (const builder::BuildAbort& abort) {
        // Every file of the build was closed while the abort left it.
        system.writeStandardError(panicText(system, abort.failure()));
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        // The buffers are made before anything is created, so this is a
        // small allocation failing late; the files were closed on the way out.
        system.writeStandardError(platform::kOutOfMemoryPanic);
        return kExitFailure;
    }
}

}  // namespace fwsealcode::cli
