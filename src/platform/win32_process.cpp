// SPDX-License-Identifier: MIT
// The process on Windows: the command line as the system keeps it, split
// here; ExitProcess.
#include "platform/windows_api.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/process.hpp"

namespace fwsealcode::platform {

std::vector<std::string> argumentVector(int /*argc*/, char** /*argv*/) {
    const wchar_t* line = ::GetCommandLineW();
    if (line == nullptr) {
        return {};
    }
    const std::wstring_view wide(line);
    const std::u16string units(wide.begin(), wide.end());
    return splitWideCommandLine(units);
}

void exitProcess(int status) {
    ::ExitProcess(static_cast<UINT>(status));
}

void exitWritingError(const char* text) {
    // ASCII only: the same bytes for a console, a file and a pipe.
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        (void)::WriteFile(handle, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    }
    ::ExitProcess(2);
}

}  // namespace fwsealcode::platform
