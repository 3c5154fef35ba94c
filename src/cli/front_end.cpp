#include "cli/front_end.hpp"

#include <new>
#include <variant>

#include "builder/build.hpp"
#include "checksum/checksum.hpp"
#include "cli/options.hpp"
#include "cli/usage.hpp"

namespace fwsealcode::cli {
namespace {

// The abort's text: "panic: ", the error, an empty line and the call chain.
std::string panicText(const builder::BuildAbort& abort) {
    std::string text = "panic: ";
    text += abort.what();
    text += "\n\ntrace:\n";
    for (const std::string& step : abort.trace()) {
        text += "    ";
        text += step;
        text += '\n';
    }
    return text;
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
    if (checksum::kindFromName(values._type) == checksum::Kind::Unrecognised) {
        system.writeStandardError(checksum::unrecognisedKindMessage(values._type) + "\n");
        return kExitFailure;
    }

    try {
        const builder::BuildResult result =
            builder::ReadBinFile(system, values._name, values._type, values._en, values._section);
        return result == builder::BuildResult::Stamped ? kExitSuccess : kExitNotStamped;
    } catch (const builder::BuildAbort& abort) {
        // Every file of the build was closed while the abort left it.
        system.writeStandardError(panicText(abort));
        return kExitFailure;
    } catch (const std::bad_alloc&) {
        // The buffers are made before anything is created, so this is a
        // small allocation failing late; the files were closed on the way out.
        system.writeStandardError(panicText(builder::BuildAbort("out of memory", {"main"})));
        return kExitFailure;
    }
}

}  // namespace fwsealcode::cli
