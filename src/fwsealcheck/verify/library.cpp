// SPDX-License-Identifier: MIT
#include "fwsealcheck/verify/library.hpp"

#include "checksum/kernels/kernels.hpp"
#include "platform/open_file.hpp"

namespace fwsealcode::checker {
namespace {

// The library's parameters for a file of `fileLength` bytes.
fwsv_params paramsOf(const Layout& layout, std::uint64_t fileLength) {
    return fwsv_params{libraryKind(layout.kind),
                       layout.byteOrder == format::ByteOrder::Big ? FWSV_BIG : FWSV_LITTLE,
                       layout.blockSize, fileLength, crcKernelHook};
}

}  // namespace

fwsv_kind libraryKind(checksum::Kind kind) {
    return kind == checksum::Kind::Crc32 ? FWSV_CRC32 : FWSV_SUM32;
}

std::uint32_t crcKernelHook(std::uint32_t reg, const std::uint8_t* bytes, std::size_t count) {
    return checksum::kernels::selectedCrcKernel().run(reg, {bytes, count});
}

LibraryCheck beginLibraryCheck(const Layout& layout, std::uint64_t fileLength) {
    LibraryCheck check;
    const fwsv_params params = paramsOf(layout, fileLength);
    check.status = fwsv_begin(&check.verifier, &params);
    return check;
}

std::optional<FileLayout> fileLayoutFor(const Layout& layout, std::uint64_t fileLength) {
    const LibraryCheck check = beginLibraryCheck(layout, fileLength);
    if (check.status != FWSV_OK) {
        return std::nullopt;
    }
    return FileLayout{layout, fwsv_image_length_of(&check.verifier), fileLength};
}

std::optional<IoFailure> libraryPass(platform::System& system, const std::string& path,
                                     std::span<std::uint8_t> buffer, std::span<LibraryCheck> checks,
                                     ReadUntil until) {
    const platform::OpenResult opened = system.openForReading(path);
    if (opened.error != 0) {
        return IoFailure{"open", path, opened.error, {}};
    }
    platform::OpenFile file(system, opened.file);
    system.adviseSequential(file.id());
    const Reader reader{system, file.id(), path, buffer};
    return reader.readAll([&](std::span<const std::uint8_t> bytes, std::uint64_t) {
        bool live = false;
        for (LibraryCheck& check : checks) {
            std::size_t used = 0;
            while (used < bytes.size() && check.status < FWSV_ERR_PARAM) {
                std::size_t taken = 0;
                check.status =
                    fwsv_feed(&check.verifier, bytes.data() + used, bytes.size() - used, &taken);
                used += taken;
            }
            live = live || check.status < FWSV_ERR_PARAM;
        }
        return live || until == ReadUntil::End;
    });
}

}  // namespace fwsealcode::checker
