// SPDX-License-Identifier: MIT
// fwsealcode.exe and fwsealcheck.exe given names with an unpaired surrogate,
// through command lines handed to CreateProcessW exactly as UTF-16: no shell
// and no script can make such a line, and Wine makes no file of such a name.
// Beside them lie the files whose names hold U+FFFD in the surrogate's place
// (a<U+FFFD>.bin, o<U+FFFD>): each run must be refused with its line and
// status 2, and leave the directory as it was, those files' bytes and times
// included. Then the same runs with U+FFFD itself show that the files are
// within the programs' reach: sealed, and overwritten as OUT.
//
//   fwsealcode_unpaired_surrogates FWSEALCODE.EXE FWSEALCHECK.EXE
//
// It works in a scratch directory of its own under the current one, and
// ends with 0 when every case held, 1 otherwise.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The texts of ERROR_NO_UNICODE_TRANSLATION: Windows' and Wine's.
const std::vector<std::string> kNoUnicodeTranslation = {
    "No mapping for the Unicode character exists in the target multi-byte code page.",
    "No Unicode translation.",
};

// Whether one line of `text` is `lead` followed by one of `ends`.
bool hasLine(const std::string& text, const std::string& lead,
             const std::vector<std::string>& ends) {
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        for (const std::string& tail : ends) {
            if (line == lead + tail) {
                return true;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

int failures = 0;

void fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    ++failures;
}

std::string printable(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

std::wstring fullPath(const std::wstring& path) {
    std::wstring full(MAX_PATH * 4, L'\0');
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    full.resize(length);
    return full;
}

std::wstring widen(const char* text) {
    std::wstring out;
    for (; *text != '\0'; ++text) {
        out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    }
    return out;
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
        written == bytes.size();
    // A time long past: a write by a run shows in it whatever the clock's grain.
    FILETIME past{};
    SYSTEMTIME when{2001, 1, 1, 1, 12, 0, 0, 0};
    ::SystemTimeToFileTime(&when, &past);
    const bool timed = ::SetFileTime(file, nullptr, nullptr, &past) != 0;
    ::CloseHandle(file);
    return ok && timed;
}

std::string readFile(const std::wstring& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "<missing>";
    }
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
        bytes.append(chunk, got);
    }
    ::CloseHandle(file);
    return bytes;
}

// Every entry of a directory: its name, size, write time and bytes.
struct Entry {
    std::string bytes;
    std::uint64_t written;
    bool operator==(const Entry&) const = default;
};
using Listing = std::map<std::wstring, Entry>;

Listing listing(const std::wstring& dir) {
    Listing entries;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return entries;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            const std::uint64_t written =
                (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                found.ftLastWriteTime.dwLowDateTime;
            entries[name] = Entry{readFile(dir + L"\\" + name), written};
        }
    } while (::FindNextFileW(search, &found) != 0);
    ::FindClose(search);
    return entries;
}

void removeTree(const std::wstring& dir) {
    for (const auto& [name, entry] : listing(dir)) {
        ::DeleteFileW((dir + L"\\" + name).c_str());
    }
    ::RemoveDirectoryW(dir.c_str());
}

std::string namesOf(const Listing& entries) {
    std::string out;
    for (const auto& [name, entry] : entries) {
        out += " [";
        for (const wchar_t unit : name) {
            if (unit >= 0x20 && unit < 0x7F) {
                out += static_cast<char>(unit);
            } else {
                char hex[12];
                std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(unit));
                out += hex;
            }
        }
        out += "]";
    }
    return out;
}

struct Run {
    DWORD status = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` after its quoted path, in `dir`, standard
// output and error to files beside the scratch directory.
Run run(const std::wstring& program, const std::wstring& arguments, const std::wstring& dir) {
    Run result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const std::wstring outName = fullPath(L"unpaired_surrogates.out");
    const std::wstring errName = fullPath(L"unpaired_surrogates.err");
    const HANDLE out = ::CreateFileW(outName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE err = ::CreateFileW(errName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring line = L"\"" + program + L"\" " + arguments;
    // On a loaded machine Wine now and then fails to start a program at all
    // (ERROR_INTERNAL_ERROR); a program that never started touched nothing,
    // so it is started again, a few times at most.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   dir.c_str(), &startup, &process) != 0;
        if (!started) {
            ::Sleep(200);
        }
    }
    if (!started) {
        fail("CreateProcessW failed with " + std::to_string(::GetLastError()));
    } else {
        if (::WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
            fail("a run did not end within 120 s");
            ::TerminateProcess(process.hProcess, 99);
            ::WaitForSingleObject(process.hProcess, INFINITE);
        }
        ::GetExitCodeProcess(process.hProcess, &result.status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(in);
    ::CloseHandle(out);
    ::CloseHandle(err);
    result.out = readFile(outName);
    result.err = readFile(errName);
    return result;
}

struct Refused {
    const char* what;
    bool checker;
    std::wstring arguments;
    std::string line;  // a line on standard error, up to the system's text
    bool systemText = true;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: fwsealcode_unpaired_surrogates FWSEALCODE.EXE FWSEALCHECK.EXE\n");
        return 2;
    }
    const std::wstring sealer = fullPath(widen(argv[1]));
    const std::wstring checker = fullPath(widen(argv[2]));
    const std::wstring dir = fullPath(L"unpaired_surrogates_scratch");
    removeTree(dir);
    if (::CreateDirectoryW(dir.c_str(), nullptr) == 0) {
        std::printf("cannot make %ls\n", dir.c_str());
        return 2;
    }

    std::string image;
    for (int i = 0; i < 1000; ++i) {
        image += static_cast<char>(i * 7 + 3);
    }
    const std::string precious = "precious data";
    if (!writeFile(dir + L"\\good.bin", image) || !writeFile(dir + L"\\a\uFFFD.bin", "image") ||
        !writeFile(dir + L"\\o\uFFFD", precious) ||
        !writeFile(dir + L"\\p\xD83D\xDE00.bin", "paired")) {
        std::printf("cannot make the files\n");
        return 2;
    }
    const Run sealed = run(sealer, L"-n good.bin -t crc32 -e big -s 64", dir);
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW((dir + L"\\good.bin.crc32[*").c_str(), &found);
    if (sealed.status != 0 || search == INVALID_HANDLE_VALUE) {
        std::printf("cannot seal good.bin: %lu %s\n", sealed.status, sealed.err.c_str());
        return 2;
    }
    ::FindClose(search);
    const std::wstring good = found.cFileName;

    const std::string check = "fwsealcheck: ";
    const std::vector<Refused> cases = {
        {"sealer, unpaired high in the image name", false, L"-n a\xD800.bin -t crc32",
         "panic: open a\xED\xA0\x80.bin: "},
        {"sealer, the last high", false, L"-n a\xDBFF.bin -t crc32 -s 64",
         "panic: open a\xED\xAF\xBF.bin: "},
        {"sealer, unpaired low", false, L"-n \"a\xDC00.bin\" -t crc32",
         "panic: open a\xED\xB0\x80.bin: "},
        {"sealer, reversed pair", false, L"-n a\xDC00\xD800.bin -t crc32",
         "panic: open a\xED\xB0\x80\xED\xA0\x80.bin: "},
        {"sealer, unpaired high in the kind, no kind it knows", false,
         L"-n good.bin -t crc32\xD800", "unKown type: crc32\xED\xA0\x80", false},
        {"checker, unpaired high in OUT", true, L"-t crc32 -e big -s 64 -x o\xD800 " + good,
         check + "extract to o\xED\xA0\x80: "},
        {"checker, unpaired low in OUT", true, L"-t crc32 -e big -s 64 -x o\xDFFF " + good,
         check + "extract to o\xED\xBF\xBF: "},
        {"checker, --json, unpaired high in OUT", true,
         L"--json -t crc32 -e big -s 64 -x o\xD800 " + good, ""},
        {"checker, unpaired high in FILE", true, L"-t crc32 a\xD800.bin",
         check + "open a\xED\xA0\x80.bin: "},
        {"checker, --detect, unpaired high in FILE", true, L"--detect a\xD800.bin",
         check + "open a\xED\xA0\x80.bin: "},
    };
    Listing before = listing(dir);
    for (const Refused& c : cases) {
        const Run done = run(c.checker ? checker : sealer, c.arguments, dir);
        const std::string what = c.what;
        if (done.status != 2) {
            fail(what + ": status " + std::to_string(done.status) + ", not 2");
        }
        if (!c.line.empty()) {
            if (!hasLine(done.err, c.line,
                         c.systemText ? kNoUnicodeTranslation : std::vector<std::string>{""})) {
                fail(what + ": standard error [" + printable(done.err) + "]");
            }
            if (!done.out.empty()) {
                fail(what + ": standard output [" + printable(done.out) + "]");
            }
        } else {
            // The name in JSON is the bytes the program holds, its
            // surrogate's three as \udcXX each; the message is the system's.
            bool message = false;
            for (const std::string& text : kNoUnicodeTranslation) {
                message =
                    message || done.out.find("\"message\":\"" + text + "\"") != std::string::npos;
            }
            if (!message ||
                done.out.find(R"("extract":{"to":"o\udced\udca0\udc80","written":false})") ==
                    std::string::npos) {
                fail(what + ": standard output [" + printable(done.out) + "]");
            }
        }
        const Listing after = listing(dir);
        if (after != before) {
            fail(what + ": the directory changed from" + namesOf(before) + " to" + namesOf(after));
            removeTree(dir);
            ::CreateDirectoryW(dir.c_str(), nullptr);
            for (const auto& [name, entry] : before) {
                writeFile(dir + L"\\" + name, entry.bytes);
            }
            // So that the next case is judged on its own.
            before = listing(dir);
        }
    }

    // The files are within reach: by their own names they are sealed, and
    // overwritten as OUT.
    const Run replacedImage = run(sealer, L"-n a\uFFFD.bin -t crc32", dir);
    const Run replacedOut = run(checker, L"-t crc32 -e big -s 64 -x o\uFFFD " + good, dir);
    // A pair is a pair even when quotes stand between its halves on the
    // line: the C run time's rules join them in the argument.
    const Run cutPair = run(sealer, L"-n \"p\xD83D\"\xDE00.bin -t crc32", dir);
    const Listing reached = listing(dir);
    std::size_t stamped = 0;
    for (const auto& [name, entry] : reached) {
        stamped += name.starts_with(L"a\uFFFD.bin.crc32[") ? 1U : 0U;
    }
    if (replacedImage.status != 0 || stamped != 1) {
        fail("the U+FFFD image by its own name was not sealed: " + printable(replacedImage.err));
    }
    std::size_t pairStamped = 0;
    for (const auto& [name, entry] : reached) {
        pairStamped += name.starts_with(L"p\xD83D\xDE00.bin.crc32[") ? 1U : 0U;
    }
    if (cutPair.status != 0 || pairStamped != 1) {
        fail("the pair cut apart by quotes was not sealed as one character: " +
             printable(cutPair.err));
    }
    if (replacedOut.status != 0 || readFile(dir + L"\\o\uFFFD") != image) {
        fail("the U+FFFD OUT by its own name was not written: " + printable(replacedOut.err));
    }

    removeTree(dir);
    std::printf("%s: %d of %zu cases failed\n", failures == 0 ? "ok" : "FAILED", failures,
                cases.size() + 3);
    return failures == 0 ? 0 : 1;
}
