// SPDX-License-Identifier: MIT
// fwsealcheck: checks upgrade files made by fwsealcode.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "checker/front_end.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
    int status = 0;
    {
        // Until the System and the arguments are made, a failed allocation
        // ends the run at once (the run time may have no room even to throw).
        const std::new_handler usual = std::set_new_handler(fwsealcode::platform::exitOutOfMemory);
        const std::unique_ptr<fwsealcode::platform::System> system =
            fwsealcode::platform::makeNativeSystem();
        const std::vector<std::string> args = fwsealcode::platform::argumentVector(argc, argv);
        std::set_new_handler(usual);
        status = fwsealcode::checker::runChecker(*system, args);
    }
    fwsealcode::platform::exitProcess(status);
}
