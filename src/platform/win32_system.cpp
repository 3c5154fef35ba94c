// SPDX-License-Identifier: MIT
// The System on Windows: kernel32 handles, GetLastError and FormatMessageW.
//
// Names and texts are UTF-8 inside the tool and UTF-16 at this border. A
// name that is not valid UTF-16 (it came from the command line with an
// unpaired surrogate, platform/text.hpp) never reaches the system: every call
// with it fails as Windows' own strict conversion of it would, so that no
// other file is opened, made, removed or replaced in its place. A console
// gets its text through WriteConsoleW, so the Chinese texts show whatever the
// console's code page; files and pipes get the UTF-8 bytes.
#include "platform/windows_api.hpp"
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/beside_thread.hpp"
#include "platform/file_names.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"

namespace fwsealcode::platform {
namespace {

// The most one ReadFile or WriteFile call is asked to move. Reads may be
// large (the builder cuts blocks itself); writes are kept moderate, since
// some network file systems refuse very large single writes.
constexpr std::size_t kMaxReadPerCall = std::size_t{1} << 30;
constexpr std::size_t kMaxWritePerCall = std::size_t{16} << 20;
// The most UTF-16 units one WriteConsoleW call is given; older consoles
// fail on much larger writes.
constexpr std::size_t kMaxConsoleUnitsPerCall = 8192;

// Every sharing mode, so that the tool's handles stand in nobody's way, the
// way POSIX descriptors do not.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE toHandle(FileId file) {
    return reinterpret_cast<HANDLE>(file);
}
FileId toFileId(HANDLE handle) {
    return reinterpret_cast<FileId>(handle);
}

// The error of a call with a name that is not valid UTF-16: the one
// WideCharToMultiByte gives when told to refuse such a text.
constexpr ErrorCode kNameNotUtf16 = ERROR_NO_UNICODE_TRANSLATION;

// The name as the system takes it, exactly; none for a name the tool
// refuses (kNameNotUtf16).
std::optional<std::wstring> wideName(const std::string& name) {
    const std::optional<std::u16string> units = utf16OfName(name);
    if (!units) {
        return std::nullopt;
    }
    return std::wstring(units->begin(), units->end());
}

ErrorCode lastError() {
    return static_cast<ErrorCode>(::GetLastError());
}

// A handle of this file alone, closed when it goes out of scope.
class ScopedHandle {
  public:
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE get() const { return handle_; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

  private:
    HANDLE handle_;
};

// Memory the system allocated for us (FormatMessageW's text, a security
// descriptor), freed with LocalFree.
template <typename T>
class LocalBuffer {
  public:
    LocalBuffer() = default;
    LocalBuffer(const LocalBuffer&) = delete;
    LocalBuffer& operator=(const LocalBuffer&) = delete;
    ~LocalBuffer() {
        if (data_ != nullptr) {
            ::LocalFree(data_);
        }
    }
    T** out() { return &data_; }
    [[nodiscard]] T* get() const { return data_; }

  private:
    T* data_ = nullptr;
};

ErrorCode writeAllTo(HANDLE handle, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const auto ask = static_cast<DWORD>(std::min(size, kMaxWritePerCall));
        DWORD written = 0;
        if (::WriteFile(handle, data, ask, &written, nullptr) == 0) {
            return lastError();
        }
        if (written == 0) {
            // No progress and no error: the file takes no more bytes.
            return ERROR_DISK_FULL;
        }
        data += written;
        size -= written;
    }
    return 0;
}

// A console, as opposed to a file or a pipe. A pipe can pass GetConsoleMode
// under some terminal emulators; it still wants bytes.
bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0 && ::GetFileType(handle) != FILE_TYPE_PIPE;
}

void writeToConsole(HANDLE handle, std::string_view text) {
    const std::u16string units = utf8ToUtf16(text);
    std::size_t done = 0;
    while (done < units.size()) {
        std::size_t take = std::min(units.size() - done, kMaxConsoleUnitsPerCall);
        // Keep a surrogate pair within one call.
        if (done + take < units.size() && units[done + take - 1] >= 0xD800 &&
            units[done + take - 1] < 0xDC00) {
            --take;
        }
        DWORD written = 0;
        if (::WriteConsoleW(handle, units.data() + done, static_cast<DWORD>(take), &written,
                            nullptr) == 0 ||
            written == 0) {
            return;
        }
        done += written;
    }
}

void writeText(DWORD which, std::string_view text) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
        return;
    }
    if (isConsole(handle)) {
        writeToConsole(handle, text);
    } else {
        (void)writeAllTo(handle, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
}

// FormatMessageW's text for `code` in `language`, or nothing.
std::u16string formatMessage(DWORD code, DWORD language) {
    LocalBuffer<wchar_t> buffer;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, language, reinterpret_cast<wchar_t*>(buffer.out()), 0, nullptr);
    if (length == 0 || buffer.get() == nullptr) {
        return {};
    }
    std::u16string text(buffer.get(), buffer.get() + length);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) {
        text.pop_back();
    }
    return text;
}

// The final path of an open file or directory: with its drive letter or UNC share
// where it has one, else as the device the volume is (a volume mounted
// nowhere). Normalized, so that every way of reaching one file or directory
// (another case, a short name, a subst drive, a junction, a mapped drive)
// gives the one path. Empty when the system cannot tell.
std::wstring finalPath(HANDLE handle) {
    constexpr DWORD kVolumeForms[] = {VOLUME_NAME_DOS, VOLUME_NAME_NT};
    for (const DWORD volume : kVolumeForms) {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED | volume);
            if (length == 0) {
                break;
            }
            if (length < path.size()) {
                path.resize(length);
                return path;
            }
            // Too small: `length` is the size needed, the terminator included.
            path.resize(length);
        }
    }
    return {};
}

// The name of the mutex that stands for the directory at `path`. A name may
// hold no backslash and is limited in length, so the path goes in as its
// 64-bit FNV-1a hash. Two directories whose paths collide only take turns,
// which costs time, never a file.
//
// The name lives in the Global\ namespace: runs in one directory must take
// turns whichever session starts them (a desktop, a remote login, a service,
// an ssh session), as they do around flock on POSIX. Any local user can take
// a global name first and make our runs wait; that is no worse than flock,
// which any user who can open the directory can hold.
std::wstring lockName(const std::wstring& path) {
    std::uint64_t hash = 0xcbf29ce484222325U;
    for (const wchar_t unit : path) {
        for (int shift = 0; shift < 16; shift += 8) {
            hash ^= (static_cast<std::uint64_t>(unit) >> shift) & 0xFFU;
            hash *= 0x100000001b3U;
        }
    }
    std::wstring name = L"Global\\fwsealcode-directory-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += L"0123456789abcdef"[(hash >> shift) & 0xFU];
    }
    return name;
}

// What a run needs of the mutex: to wait for it and to release it.
constexpr DWORD kLockAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// Everyone may wait for the mutex and release it once it is theirs, and
// nothing more. The default rules would admit only the user who made it: the
// runs of another user in the same directory would then be refused the
// mutex and go on without taking turns.
constexpr const wchar_t* kLockSecurity = L"D:(A;;0x00100001;;;WD)";
static_assert(kLockAccess == 0x00100001, "the descriptor grants exactly the lock's access");

// What an open handle is: a disk file by its attributes (a reparse point,
// opened as itself, is a link), anything else (a console, a pipe, NUL) Other.
FileTypeResult typeOfHandle(HANDLE handle) {
    // FILE_TYPE_UNKNOWN is also a failure, told apart by the last error.
    ::SetLastError(NO_ERROR);
    const DWORD kind = ::GetFileType(handle);
    if (kind != FILE_TYPE_DISK) {
        if (kind == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
            return {FileType::Other, lastError()};
        }
        return {FileType::Other, 0};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        return {FileType::Other, lastError()};
    }
    // Only a reparse point that names another file (a symbolic link, a
    // junction) is a link; other tags are the file's own storage.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0) {
            return {FileType::Other, lastError()};
        }
        if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
            return {FileType::SymbolicLink, 0};
        }
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {FileType::Directory, 0};
    }
    return {FileType::Regular, 0};
}

class Win32System final : public System {
  public:
    OpenResult openForReading(const std::string& path) override {
        const std::optional<std::wstring> name = wideName(path);
        if (!name) {
            return {-1, kNameNotUtf16};
        }
        const HANDLE handle = ::CreateFileW(name->c_str(), GENERIC_READ, kShareAll, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return {-1, lastError()};
        }
        return {toFileId(handle), 0};
    }

    // Opening a pipe by name never waits for its other end here.
    OpenResult openForReadingNoWait(const std::string& path) override {
        return openForReading(path);
    }

    OpenResult createNew(const std::string& path) override {
        // CREATE_NEW fails on any name that exists, so nothing at the name is
        // reused; FILE_FLAG_OPEN_REPARSE_POINT keeps it from following a
        // dangling symbolic link planted after the removal and creating the
        // file where the link points. Windows has no permission bits: the
        // file gets the directory's inherited access rules, as a new file
        // does under the umask.
        const std::optional<std::wstring> name = wideName(path);
        if (!name) {
            return {-1, kNameNotUtf16};
        }
        const HANDLE handle =
            ::CreateFileW(name->c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return {-1, lastError()};
        }
        return {toFileId(handle), 0};
    }

    ErrorCode removeName(const std::string& path) override {
        // DeleteFileW removes a symbolic link itself, not its target, and
        // refuses a directory.
        const std::optional<std::wstring> name = wideName(path);
        if (!name) {
            return kNameNotUtf16;
        }
        if (::DeleteFileW(name->c_str()) == 0) {
            const DWORD error = ::GetLastError();
            return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<ErrorCode>(error);
        }
        return 0;
    }

    ReadResult read(FileId file, std::span<std::uint8_t> buffer) override {
        const auto ask = static_cast<DWORD>(std::min(buffer.size(), kMaxReadPerCall));
        DWORD got = 0;
        if (::ReadFile(toHandle(file), buffer.data(), ask, &got, nullptr) == 0) {
            const DWORD error = ::GetLastError();
            // A pipe whose writer has gone is at its end, not broken.
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
                return {got, ReadStatus::EndOfFile, 0};
            }
            return {got, ReadStatus::Failed, static_cast<ErrorCode>(error)};
        }
        if (got == 0) {
            return {0, ReadStatus::EndOfFile, 0};
        }
        return {got, ReadStatus::More, 0};
    }

    ErrorCode seekTo(FileId file, std::uint64_t offset) override {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
            return ERROR_NEGATIVE_SEEK;
        }
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (::SetFilePointerEx(toHandle(file), to, nullptr, FILE_BEGIN) == 0) {
            return lastError();
        }
        return 0;
    }

    std::size_t processorCount() override {
        // The processors this process may run on (its affinity), not all
        // the machine has.
        DWORD_PTR process = 0;
        DWORD_PTR machine = 0;
        if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &machine) != 0 &&
            process != 0) {
            return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
        }
        return std::max<std::size_t>(1, std::thread::hardware_concurrency());
    }

    std::unique_ptr<Beside> startBeside(BesideWork work) override {
        return startThreadBeside(std::move(work));
    }

    ErrorCode write(FileId file, std::span<const std::uint8_t> bytes) override {
        return writeAllTo(toHandle(file), bytes.data(), bytes.size());
    }

    ErrorCode flush(FileId file) override {
        if (::FlushFileBuffers(toHandle(file)) == 0) {
            return lastError();
        }
        return 0;
    }

    ErrorCode close(FileId file) override {
        if (::CloseHandle(toHandle(file)) == 0) {
            return lastError();
        }
        return 0;
    }

    bool namesOpenFile(FileId file, const std::string& path) override {
        // No access right, every sharing mode: this handle only asks who
        // the file is, and stands in nobody's way. FILE_FLAG_OPEN_REPARSE_POINT
        // opens a symbolic link or junction at the name as itself, with an
        // index of its own, instead of what it leads to.
        const std::optional<std::wstring> name = wideName(path);
        if (!name) {
            return false;
        }
        const ScopedHandle named(
            ::CreateFileW(name->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!named.valid()) {
            return false;
        }
        BY_HANDLE_FILE_INFORMATION a{};
        BY_HANDLE_FILE_INFORMATION b{};
        return ::GetFileInformationByHandle(toHandle(file), &a) != 0 &&
               ::GetFileInformationByHandle(named.get(), &b) != 0 &&
               a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
               a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    }

    NameResult nameOfOpenFile(FileId file, const std::string& /*path*/) override {
        // The name as the file's directory holds it: the opened name with
        // its trailing dots and spaces dropped, its case folded and a short
        // name taken for the long one all lead here to the one true name.
        const std::wstring path = finalPath(toHandle(file));
        if (path.empty()) {
            const ErrorCode error = lastError();
            return {{}, error != 0 ? error : ERROR_INVALID_HANDLE};
        }
        // The last element of that path (entryOf).
        const std::string whole = utf16ToWtf8(std::u16string(path.begin(), path.end()));
        return {std::string(entryOf(whole, NameRules::Windows)), 0};
    }

    SizeResult fileSize(const std::string& path) override {
        // A handle opened with no access right and without
        // FILE_FLAG_OPEN_REPARSE_POINT follows symbolic links to the file
        // they name; backup semantics lets it open directories too.
        const std::optional<std::wstring> name = wideName(path);
        if (!name) {
            return {0, kNameNotUtf16};
        }
        const ScopedHandle handle(::CreateFileW(name->c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                nullptr));
        if (!handle.valid()) {
            return {0, lastError()};
        }
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(handle.get(), &size) == 0) {
            return {0, lastError()};
        }
        return {static_cast<std::int64_t>(size.QuadPart), 0};
    }

    FileTypeResult typeOf(FileId file) override {
        // The handle was opened through any link, so a reparse point here
        // is the file itself (a cloud placeholder, a deduplicated file).
        FileTypeResult type = typeOfHandle(toHandle(file));
        if (type.type == FileType::SymbolicLink) {
            type.type = FileType::Regular;
        }
        return type;
    }

    FileTypeResult typeOfName(const std::string& path) override {
        // No access right, every sharing mode; FILE_FLAG_OPEN_REPARSE_POINT
        // opens a link at the name as itself, backup semantics a directory.
        const std::optional<std::wstring> name = wideName(path);
        if (!name) {
            return {FileType::Other, kNameNotUtf16};
        }
        const ScopedHandle named(
            ::CreateFileW(name->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!named.valid()) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return {FileType::Missing, 0};
            }
            return {FileType::Other, static_cast<ErrorCode>(error)};
        }
        return typeOfHandle(named.get());
    }

    bool namesEntryOfCurrentDirectory(const std::string& name) override {
        return isEntryOfCurrentDirectory(name, NameRules::Windows);
    }

    bool namesEntryOfItsDirectory(const std::string& path) override {
        return isEntryOfItsDirectory(path, NameRules::Windows);
    }

    ErrorCode nameLengthError(const std::string& path) override {
        return nameLength(path, NameRules::Windows) > kWindowsNameUnits
                   ? ErrorCode{ERROR_FILENAME_EXCED_RANGE}
                   : 0;
    }

    ErrorCode rename(const std::string& from, const std::string& to) override {
        // Write-through asks the system to have the move on disk before the
        // call returns (the documented promise covers a move done as copy and
        // delete); it stands in for the directory sync of POSIX.
        const std::optional<std::wstring> fromName = wideName(from);
        const std::optional<std::wstring> toName = wideName(to);
        if (!fromName || !toName) {
            return kNameNotUtf16;
        }
        if (::MoveFileExW(fromName->c_str(), toName->c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
            return lastError();
        }
        return 0;
    }

    ErrorCode syncDirectoryOf(const std::string& /*path*/) override { return 0; }

    LockResult lockDirectoryOf(const std::string& path) override {
        // No access right is needed to ask for the final path; backup
        // semantics lets CreateFileW open a directory.
        const std::optional<std::wstring> name = wideName(directoryOf(path, NameRules::Windows));
        if (!name) {
            return {-1, kNameNotUtf16};
        }
        const ScopedHandle directory(::CreateFileW(name->c_str(), 0, kShareAll, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                   nullptr));
        if (!directory.valid()) {
            return {-1, lastError()};
        }
        const std::wstring directoryPath = finalPath(directory.get());
        if (directoryPath.empty()) {
            return {-1, lastError()};
        }
        LocalBuffer<void> descriptor;
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                kLockSecurity, SDDL_REVISION_1, descriptor.out(), nullptr) == 0) {
            return {-1, lastError()};
        }
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
        // Creates the mutex, or opens the one another run made; only the
        // access a run needs is asked for, which the descriptor grants.
        // CreateMutexExW gives no handle but a null one on failure.
        const HANDLE created =
            ::CreateMutexExW(&security, lockName(directoryPath).c_str(), 0, kLockAccess);
        if (created == nullptr) {
            return {-1, lastError()};
        }
        ScopedHandle mutex(created);
        // WAIT_ABANDONED: a run ended holding the mutex (the system let go
        // of it for that run); it is ours now all the same.
        const DWORD waited = ::WaitForSingleObject(mutex.get(), INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            const DWORD error = ::GetLastError();
            return {-1, error != 0 ? static_cast<ErrorCode>(error) : ERROR_INVALID_HANDLE};
        }
        return {reinterpret_cast<LockId>(mutex.release()), 0};
    }

    void unlock(LockId lock) override {
        // A release fails only for a thread that does not hold the lock;
        // the handle is closed either way.
        const ScopedHandle mutex(reinterpret_cast<HANDLE>(lock));
        if (mutex.valid()) {
            ::ReleaseMutex(mutex.get());
        }
    }

    void writeStandardOutput(std::string_view text) override { writeText(STD_OUTPUT_HANDLE, text); }
    void writeStandardError(std::string_view text) override { writeText(STD_ERROR_HANDLE, text); }

    std::string systemMessage(ErrorCode error) override {
        const auto code = static_cast<DWORD>(error);
        std::u16string text = formatMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        if (text.empty()) {
            text = formatMessage(code, 0);
        }
        if (text.empty()) {
            return "winapi error #" + std::to_string(code);
        }
        return utf16ToWtf8(text);
    }
};

}  // namespace

std::unique_ptr<System> makeNativeSystem() {
    return std::make_unique<Win32System>();
}

}  // namespace fwsealcode::platform
