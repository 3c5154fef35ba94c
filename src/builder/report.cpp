/*
 * Turns the final checksum into the tag that both the report line and the stamped file name carry,
 * then finishes the working file. The checksum word is laid out in the chosen byte order and
 * spelled as hex, so the same value gives a different tag under each order. Finishing runs in a
 * fixed sequence: report, flush, close, rename, directory sync. Failures in the last four are
 * printed and returned as a result, not thrown.
 */
#include "builder/report.hpp"

#include <string>

namespace fwsealcode::builder {

bool isBigEndian(std::string_view _en) {
    return _en == "big";
}

std::array<std::uint8_t, 4> encodeWord(std::uint32_t word, bool bigEndian) {
    const auto byte = [word](int shift) { return static_cast<std::uint8_t>(word >> shift); };
    if (bigEndian) {
        return {byte(24), byte(16), byte(8), byte(0)};
    }
    return {byte(0), byte(8), byte(16), byte(24)};
}

// Going byte by byte keeps leading zeros, so the tag has eight digits for every value: 0x0000ABCD
// gives "0000abcd" in big-endian order and "cdab0000" in little-endian.
std::string tagOf(std::uint32_t check, std::string_view _en) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    const std::array<std::uint8_t, 4> networkBytes = encodeWord(check, isBigEndian(_en));
    std::string check_hex;
    for (const std::uint8_t b : networkBytes) {
        check_hex += kDigits[b >> 4];
        check_hex += kDigits[b & 0x0FU];
    }
    return check_hex;
}

platform::SizeResult getFileSize(platform::System& system, const std::string& filename) {
    const platform::SizeResult result = system.fileSize(filename);
    // A failed query yields size 0 whatever the system filled in, and the report line then shows
    // 0.
    if (result.error != 0) {
        return {0, result.error};
    }
    return result;
}

std::string reportLine(const std::string& InputFilePath, std::int64_t size,
                       const std::string& _type, const std::string& check_hex) {
    std::string line = InputFilePath;
    line += ' ';
    line += std::to_string(size);
    line += ' ';
    line += _type;
    line += ' ';
    line += check_hex;
    line += '\n';
    return line;
}

BuildResult stampUpgradeFile(platform::System& system, const std::string& InputFilePath,
                             const std::string& FileName, const std::string& _type,
                             const std::string& _en, const std::string& OutputFilePath,
                             OpenFile& outputFile, std::uint32_t check) {
    const std::string check_hex = tagOf(check, _en);
    const platform::SizeResult size = getFileSize(system, InputFilePath);
    system.writeStandardOutput(reportLine(InputFilePath, size.size, _type, check_hex));

    // The data reaches stable storage before the file may take its stamped
    // name; a flush that fails says so exactly as a failed close does.
    BuildResult result = BuildResult::Stamped;
    const platform::ErrorCode flushError = system.flush(outputFile.id());
    // The close is attempted even after a failed flush, so the file does not stay open. When both
    // fail, the flush error is the one printed, as it came first.
    const platform::ErrorCode closeError = outputFile.close();
    if (const platform::ErrorCode error = flushError != 0 ? flushError : closeError; error != 0) {
        system.writeStandardOutput("close " + OutputFilePath + ": " + system.systemMessage(error) +
                                   "\n");
        result = BuildResult::NotStamped;
    }

    const std::string out_name1 = FileName + "." + _type + "[" + check_hex + "]";
    if (const platform::ErrorCode error = system.rename(OutputFilePath, out_name1); error != 0) {
        system.writeStandardOutput("重命名文件出错： rename " + OutputFilePath + " " + out_name1 +
                                   ": " + system.systemMessage(error) + "\n");
        // With no new name in place there is nothing for a directory sync to make durable.
        return BuildResult::NotStamped;
    }
    // The new name is not safe from a crash until the directory is on
    // stable storage too.
    if (const platform::ErrorCode error = system.syncCurrentDirectory(); error != 0) {
        system.writeStandardOutput("sync " + out_name1 + ": " + system.systemMessage(error) + "\n");
        // The file already bears its stamped name here; only its durability is in doubt.
        result = BuildResult::NotStamped;
    }
    return result;
}

}  // namespace fwsealcode::builder
