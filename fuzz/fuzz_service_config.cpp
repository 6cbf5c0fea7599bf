// The service's configuration file (--config): its settings as options, then
// read as the command line would give them. Anything wrong is a message, never
// a crash.
#include "service/ServiceOptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto settings = service::configArguments(text);
    if (const auto *arguments = std::get_if<std::vector<std::string>>(&settings)) {
        // A file naming another file would make the run depend on the disk.
        std::vector<std::string> commandLine;
        for (const std::string &argument : *arguments)
            if (argument.rfind("--config", 0) != 0)
                commandLine.push_back(argument);
        service::parseServiceOptions(commandLine);
    }
    return 0;
}
