// SPDX-License-Identifier: MIT
// fwsealcheck: checks upgrade files made by fwsealcode.
#include "fwsealcheck/cli/front_end.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    fwsealcode::platform::runProgram(
        argc, argv, fwsealcode::checker::runChecker,
        fwsealcode::platform::exitOutOfMemory<fwsealcode::checker::kOutOfMemoryLine>);
}
