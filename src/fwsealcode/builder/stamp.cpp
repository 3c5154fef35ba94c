// SPDX-License-Identifier: MIT
#include "fwsealcode/builder/stamp.hpp"

#include <vector>

#include "fwsealcode/builder/words.hpp"

namespace fwsealcode::builder {

std::string reportLine(std::string_view imagePath, std::uint64_t size, std::string_view kindName,
                       std::string_view tag) {
    std::string line(imagePath);
    line += ' ';
    line += std::to_string(size);
    line += ' ';
    line += kindName;
    line += ' ';
    line += tag;
    line += '\n';
    return line;
}

BuildResult stampUpgradeFile(platform::System& system, const BuildRequest& request,
                             platform::WorkingFile& workingFile, std::uint32_t trailingWord,
                             std::uint64_t imageLength) {
    const std::string& workingName = workingFile.workingName();
    const std::string tag = tagOf(trailingWord, request.byteOrder);
    // The lines are printed once the directory's lock is let go of: a
    // standard output that does not drain (a stalled log reader) holds up
    // this run only, never the next one in the directory.
    std::vector<std::string> lines;
    lines.push_back(
        reportLine(request.imagePath, imageLength, checksum::nameOf(request.kind), tag));

    // The data is sent to stable storage before the file takes its stamped
    // name; a flush that fails says so exactly as a failed close does, and
    // the run ends with 1.
    BuildResult result = BuildResult::Stamped;
    const platform::ErrorCode flushError = workingFile.flush();
    const platform::ErrorCode closeError = workingFile.close();
    if (const platform::ErrorCode error = flushError != 0 ? flushError : closeError; error != 0) {
        lines.push_back("close " + workingName + ": " + system.systemMessage(error) + "\n");
        result = BuildResult::NotStamped;
    }

    const std::string stampedName = stampedNameOf(workingName, tag);
    if (const platform::ErrorCode error = workingFile.renameTo(stampedName); error != 0) {
        lines.push_back("重命名文件出错： rename " + workingName + " " + stampedName + ": " +
                        system.systemMessage(error) + "\n");
        result = BuildResult::NotStamped;
    } else if (const platform::ErrorCode synced = workingFile.syncDirectory(); synced != 0) {
        // The new name is not safe from a crash until the directory is on
        // stable storage too.
        lines.push_back("sync " + stampedName + ": " + system.systemMessage(synced) + "\n");
        result = BuildResult::NotStamped;
    }
    workingFile.release();
    for (const std::string& line : lines) {
        system.writeStandardOutput(line);
    }
    return result;
}

}  // namespace fwsealcode::builder
