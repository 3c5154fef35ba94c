// SPDX-License-Identifier: MIT
// fwsealcode: seals a firmware image into an upgrade file.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/front_end.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
    int status = 0;
    {
        // Started with almost no memory, the run time may have no room left
        // even to throw bad_alloc, and would end by a signal. Until the System
        // and the arguments are made, nothing exists that needs closing: a
        // failed allocation ends the run at once, as an abort does. From then
        // on bad_alloc is an abort of its own with its own text.
        const std::new_handler usual = std::set_new_handler(fwsealcode::platform::exitOutOfMemory);
        const std::unique_ptr<fwsealcode::platform::System> system =
            fwsealcode::platform::makeNativeSystem();
        const std::vector<std::string> args = fwsealcode::platform::argumentVector(argc, argv);
        std::set_new_handler(usual);
        status = fwsealcode::cli::runTool(*system, args);
    }
    fwsealcode::platform::exitProcess(status);
}
