// SPDX-License-Identifier: MIT
// fwsealcode: seals a firmware image into an upgrade file.
#include "fwsealcode/cli/front_end.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    fwsealcode::platform::runProgram(
        argc, argv, fwsealcode::cli::runTool,
        fwsealcode::platform::exitOutOfMemory<fwsealcode::platform::kOutOfMemoryPanic>);
}
