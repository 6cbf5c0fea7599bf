#pragma once

#include "service/DemoData.h"
#include "service/CsvImport.h"
#include "service/Server.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace service {

struct ServiceOptions
{
    ServerSettings server;
    std::string configPath; // empty: no configuration file
    bool help = false;
    bool version = false;
    bool initDemo = false;
    DemoSizes demoSizes;
    std::optional<std::string> addCustomer; // its number; the password comes from standard input
    std::optional<ImportKind> importKind;
    std::string importFile;
    std::string importCustomer;
};

// The options, or the message that explains what is wrong with them. A
// `--config PATH` among the arguments is read first, wherever it stands, so
// that every flag given on the command line overrides the file's value.
std::variant<ServiceOptions, std::string> parseServiceOptions(const std::vector<std::string> &arguments);

// The settings of an INI text as options ("port = 8443" becomes "--port=8443"),
// or the message that explains what is wrong. Keys are the long option names
// without "--", at the top or in a section [plivora-service]; only settings
// are allowed, no actions such as --init-demo.
std::variant<std::vector<std::string>, std::string> configArguments(const std::string &iniText);

std::string serviceUsage();

} // namespace service
