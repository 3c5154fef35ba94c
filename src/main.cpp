// fwsealcode: seals a firmware image into an upgrade file.
#include <memory>
#include <string>
#include <vector>

#include "cli/front_end.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    int status = 0;
    {
        const std::unique_ptr<fwsealcode::platform::System> system =
            fwsealcode::platform::makeNativeSystem();
        const std::vector<std::string> args = fwsealcode::platform::argumentVector(argc, argv);
        status = fwsealcode::cli::runTool(*system, args);
    }
    fwsealcode::platform::exitProcess(status);
}
