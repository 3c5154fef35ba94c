// SPDX-License-Identifier: MIT
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/system.hpp"

namespace fwsealcode::platform {

void runProgram(int argc, char** argv, Program program, std::new_handler outOfMemory) {
    int status = 0;
    {
        // Started with almost no memory, the run time may have no room left
        // even to throw bad_alloc, and would end by a signal. Until the System
        // and the arguments are made, nothing exists that needs closing: a
        // failed allocation ends the run at once, as an abort does. From then
        // on bad_alloc is the program's to report.
        const std::new_handler usual = std::set_new_handler(outOfMemory);
        const std::unique_ptr<System> system = makeNativeSystem();
        const std::vector<std::string> args = argumentVector(argc, argv);
        std::set_new_handler(usual);
        status = program(*system, args);
    }
    exitProcess(status);
}

}  // namespace fwsealcode::platform
