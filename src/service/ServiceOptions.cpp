/*
 * Turns the service's command-line arguments, and an optional INI configuration file, into
 * ServiceOptions, and builds the usage text from the same defaults and limits. A single table maps
 * each option name to a function that reads its value through ArgumentReader and marks the option
 * as an action, a setting or a demo size. parseServiceOptions reads the command line once to find
 * --config, turns the file's keys into "--key=value" arguments and applies them, then applies the
 * command line again over them so that it wins. checkCombination finally rejects options that
 * conflict or that need each other. Every step reports a problem as a message string.
 */
#include "service/ServiceOptions.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

namespace service {

namespace {

constexpr long maxPort = 65535;
// One io_context and two cores; a third thread would only wait for them.
constexpr long maxThreads = 2;
// Upper bounds that number() enforces for the options; the usage text prints several of them, so a
// change here shows up there too.
constexpr long maxConnectionsLimit = 10000;
constexpr long maxChunkRowsLimit = 5000;
// Each is a database connection and a thread; PostgreSQL's default allows 100 connections in all.
constexpr long maxDatabaseConnections = 64;
constexpr long maxTimeoutSeconds = 3600;
constexpr long maxLoginFailures = 1000;
constexpr long maxLoginWindowSeconds = 24 * 3600;
constexpr long maxDemoCustomers = 100;
constexpr long maxDemoWearers = 30000; // wearer numbers stay below 100000
constexpr long maxDemoItems = 999999; // "S" and six digits
constexpr long maxDemoWashes = 10000000;

// Accepts only a complete decimal integer: "8443" gives 8443, while "84x3" fails because parsing
// stops before the end, "" fails, "+5" fails because from_chars takes no plus sign, and a value
// beyond long's range fails with out_of_range. "-5" parses, so callers must check the range.
std::optional<long> readNumber(const std::string &text)
{
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Walks the arguments option by option. An option's value follows "=" in the
// same argument ("--port=8443") or is the next argument.
class ArgumentReader
{
public:
    // Holds a reference to the argument vector, so that vector must outlive the reader.
    explicit ArgumentReader(const std::vector<std::string> &arguments) : m_arguments(arguments) { }

    bool atEnd() const { return m_next >= m_arguments.size(); }

    // Moves to the next option and returns its name, without an "=value".
    const std::string &nextOption()
    {
        // Only an argument that begins with "--" is split, at its first "=": "--db=a=b" gives the
        // name "--db" and the value "a=b", while "-h=x" stays whole and is then reported as
        // unknown. Any "=value" left from the previous option is dropped here.
        m_current = m_arguments[m_next++];
        m_name = m_current;
        m_inlineValue.reset();
        if (const auto eq = m_name.find('='); m_name.rfind("--", 0) == 0 && eq != std::string::npos) {
            m_inlineValue = m_name.substr(eq + 1);
            m_name.resize(eq);
        }
        return m_name;
    }
    // The argument exactly as given, "=value" included, for the unknown-option message.
    const std::string &argument() const { return m_current; }
    const std::string &name() const { return m_name; }
    // An "=value" that no option took.
    bool inlineValueLeft() const { return m_inlineValue.has_value(); }

    // An inline value wins and is cleared, so inlineValueLeft() then reports it as taken.
    // Otherwise the next argument is consumed as the value whatever it looks like, so "--host
    // --port" sets the host to "--port".
    std::optional<std::string> value()
    {
        if (m_inlineValue)
            return std::exchange(m_inlineValue, std::nullopt);
        if (atEnd())
            return std::nullopt;
        return m_arguments[m_next++];
    }

    // The option's values as separate arguments only; nullopt when fewer are left.
    std::optional<std::vector<std::string>> separateValues(std::size_t count)
    {
        // An inline value makes this fail, so "--import=wearers file" is refused. m_next never
        // passes the vector's size, so the subtraction cannot wrap.
        if (m_inlineValue || m_arguments.size() - m_next < count)
            return std::nullopt;
        std::vector<std::string> values(m_arguments.begin() + m_next, m_arguments.begin() + m_next + count);
        m_next += count;
        return values;
    }

    // An empty value is refused as missing, which covers "--host=" and a configuration line "host
    // =". On any error the target keeps its earlier value.
    std::optional<std::string> text(std::string &target)
    {
        const auto v = value();
        if (!v || v->empty())
            return "Option " + m_name + " needs a value";
        target = *v;
        return std::nullopt;
    }

    // The range is checked on the long before the cast, so the narrowing cannot wrap: 65536 for
    // --port is refused rather than stored as 0 in the unsigned short.
    template <typename T>
    std::optional<std::string> number(T &target, long low, long high)
    {
        const auto v = value();
        if (!v)
            return "Option " + m_name + " needs a value";
        const auto n = readNumber(*v);
        if (!n || *n < low || *n > high)
            return "Option " + m_name + " needs a whole number from " + std::to_string(low) + " to "
                   + std::to_string(high) + ", not \"" + *v + "\"";
        target = static_cast<T>(*n);
        return std::nullopt;
    }
    // A switch: on by itself; a value (from the configuration file) says yes or no.
    std::optional<std::string> flag(bool &target)
    {
        // Without an inline value the switch consumes nothing, so "--proxy-protocol no" leaves
        // "no" to be read as the next option and rejected as unknown. Values come only with "=",
        // as configArguments writes them.
        if (!m_inlineValue) {
            target = true;
            return std::nullopt;
        }
        const std::string v = *std::exchange(m_inlineValue, std::nullopt);
        if (v == "true" || v == "yes" || v == "on" || v == "1")
            target = true;
        else if (v == "false" || v == "no" || v == "off" || v == "0")
            target = false;
        else
            return "Option " + m_name + " takes yes or no, not \"" + v + "\"";
        return std::nullopt;
    }
    // Chosen over the template for std::chrono::seconds targets; the count is read and
    // range-checked as whole seconds, and the target is left unchanged on error.
    std::optional<std::string> number(std::chrono::seconds &target, long low, long high)
    {
        long seconds = 0;
        auto error = number(seconds, low, high);
        if (!error)
            target = std::chrono::seconds(seconds);
        return error;
    }

private:
    const std::vector<std::string> &m_arguments;
    // Index of the next unread argument; it stays between 0 and the vector's size.
    std::size_t m_next = 0;
    std::string m_current, m_name;
    std::optional<std::string> m_inlineValue;
};

struct Option
{
    std::string_view name;
    // Reads the option's value into the options; the message when it is wrong.
    std::optional<std::string> (*apply)(ArgumentReader &, ServiceOptions &);
    // Only Setting options may appear in the configuration file. DemoSize lets checkCombination
    // tell whether a demo size was given. Entries without a role are actions and default to
    // Action.
    enum Role { Action, Setting, DemoSize } role = Action;
};

// Looked up by exact name, with a linear search, both by applyArguments and configArguments. An
// option given twice runs its function twice, so the later value replaces the earlier one.
const Option options[] = {
    {"--help",
     [](ArgumentReader &, ServiceOptions &o) -> std::optional<std::string> {
         o.help = true;
         return std::nullopt;
     }},
    {"-h",
     [](ArgumentReader &, ServiceOptions &o) -> std::optional<std::string> {
         o.help = true;
         return std::nullopt;
     }},
    {"--host", [](ArgumentReader &a, ServiceOptions &o) { return a.text(o.server.host); }, Option::Setting},
    {"--port", [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.server.port, 0, maxPort); },
     Option::Setting},
    {"--db", [](ArgumentReader &a, ServiceOptions &o) { return a.text(o.server.databasePath); }, Option::Setting},
    {"--cert", [](ArgumentReader &a, ServiceOptions &o) { return a.text(o.server.certificatePath); }, Option::Setting},
    {"--key", [](ArgumentReader &a, ServiceOptions &o) { return a.text(o.server.keyPath); }, Option::Setting},
    {"--threads", [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.server.threads, 1, maxThreads); },
     Option::Setting},
    {"--db-connections",
     [](ArgumentReader &a, ServiceOptions &o) {
         return a.number(o.server.databaseConnections, 1, maxDatabaseConnections);
     },
     Option::Setting},
    {"--max-connections",
     [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.server.maxConnections, 1, maxConnectionsLimit); },
     Option::Setting},
    {"--max-per-address",
     [](ArgumentReader &a, ServiceOptions &o) {
         return a.number(o.server.maxConnectionsPerAddress, 1, maxConnectionsLimit);
     },
     Option::Setting},
    {"--idle-timeout",
     [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.server.idleTimeout, 1, maxTimeoutSeconds); },
     Option::Setting},
    {"--header-timeout",
     [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.server.headerTimeout, 1, maxTimeoutSeconds); },
     Option::Setting},
    {"--login-failures",
     [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.server.loginFailureLimit, 1, maxLoginFailures); },
     Option::Setting},
    {"--login-window",
     [](ArgumentReader &a, ServiceOptions &o) {
         return a.number(o.server.loginFailureWindow, 1, maxLoginWindowSeconds);
     },
     Option::Setting},
    {"--max-chunk-rows",
     [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.server.maxChunkRows, 10, maxChunkRowsLimit); },
     Option::Setting},
    {"--proxy-protocol", [](ArgumentReader &a, ServiceOptions &o) { return a.flag(o.server.proxyProtocol); },
     Option::Setting},
    {"--no-chunk-ahead",
     [](ArgumentReader &a, ServiceOptions &o) {
         // The switch is read as "off" and inverted: "--no-chunk-ahead" or "no-chunk-ahead = yes"
         // in the file turns chunk-ahead off, and "no-chunk-ahead = no" keeps it on.
         bool off = false;
         auto error = a.flag(off);
         o.server.chunkAhead = !off;
         return error;
     },
     Option::Setting},
    {"--trusted-proxy",
     [](ArgumentReader &a, ServiceOptions &o) -> std::optional<std::string> {
         // Each occurrence hands its whole list to trustedProxies.add, whose message is prefixed
         // with the option name.
         std::string list;
         if (auto error = a.text(list))
             return error;
         if (auto error = o.server.trustedProxies.add(list))
             return "Option --trusted-proxy: " + *error;
         return std::nullopt;
     },
     Option::Setting},
    {"--metrics-port", [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.server.metricsPort, 0, maxPort); },
     Option::Setting},
    {"--metrics-address", [](ArgumentReader &a, ServiceOptions &o) { return a.text(o.server.metricsAddress); },
     Option::Setting},
    {"--drain-timeout",
     [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.server.drainTimeout, 0, maxTimeoutSeconds); },
     Option::Setting},
    {"--cookie-key-file", [](ArgumentReader &a, ServiceOptions &o) { return a.text(o.server.cookieKeyFile); },
     Option::Setting},
    {"--init-demo",
     [](ArgumentReader &, ServiceOptions &o) -> std::optional<std::string> {
         o.initDemo = true;
         return std::nullopt;
     }},
    {"--customers",
     [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.demoSizes.customers, 1, maxDemoCustomers); },
     Option::DemoSize},
    {"--wearers", [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.demoSizes.wearers, 0, maxDemoWearers); },
     Option::DemoSize},
    {"--items", [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.demoSizes.items, 0, maxDemoItems); },
     Option::DemoSize},
    {"--washes", [](ArgumentReader &a, ServiceOptions &o) { return a.number(o.demoSizes.washes, 0, maxDemoWashes); },
     Option::DemoSize},
    {"--add-customer", [](ArgumentReader &a, ServiceOptions &o) { return a.text(o.addCustomer.emplace()); }},
    {"--version",
     [](ArgumentReader &, ServiceOptions &o) -> std::optional<std::string> {
         o.version = true;
         return std::nullopt;
     }},
    {"--config", [](ArgumentReader &a, ServiceOptions &o) { return a.text(o.configPath); }},
    {"--import",
     [](ArgumentReader &a,
        ServiceOptions &o) -> std::
                               optional<std::string> {
                                   // Takes exactly the next two arguments, as in "--import items
                                   // items.csv", so neither may be written with "=".
                                   const auto values = a.separateValues(2);
                                   if (!values)
                                       return "Option --import needs a list (wearers, items or washes) and a file";
                                   // importKindFromName yields no value for a name it does not
                                   // know, which becomes the message below.
                                   o.importKind = importKindFromName((*values)[0]);
                                   if (!o.importKind)
                                       return "Option --import takes wearers, items or washes, not \"" + (*values)[0]
                                              + "\"";
                                   o.importFile = (*values)[1];
                                   if (o.importFile.empty())
                                       return "Option --import needs a file";
                                   return std::nullopt;
                               }},
    {"--customer", [](ArgumentReader &a, ServiceOptions &o) { return a.text(o.importCustomer); }},
};

// What no single option can check: options that belong together or exclude each other.
std::optional<std::string> checkCombination(const ServiceOptions &o, bool demoSizeGiven)
{
    // Checked on the final, merged options, so a size from the file cannot pass here, because
    // configArguments refuses demo sizes.
    if (demoSizeGiven && !o.initDemo)
        return "The demo sizes belong to --init-demo";
    // At most one of the three one-shot actions may be chosen for a run.
    if (int(o.initDemo) + int(o.addCustomer.has_value()) + int(o.importKind.has_value()) > 1)
        return "--init-demo, --add-customer and --import do not go together";
    // Both or neither: --import without --customer fails here, and so does --customer without
    // --import.
    if (o.importKind.has_value() != !o.importCustomer.empty())
        return "--import and --customer go together";
    // Checked on the final sizes, defaults included, so "--init-demo --wearers 0" fails whenever
    // the item count is above zero.
    if (o.demoSizes.items > 0 && o.demoSizes.wearers == 0)
        return "Laundry items need at least one wearer";
    if (o.demoSizes.washes > 0 && o.demoSizes.items == 0)
        return "Wash processes need at least one laundry item";
    // Both paths given or neither; an empty pair falls back to the files named after the database.
    if (o.server.certificatePath.empty() != o.server.keyPath.empty())
        return "--cert and --key go together";
    // Proxy protocol and a trusted-proxy list need each other in both directions.
    if (o.server.proxyProtocol && o.server.trustedProxies.empty())
        return "--proxy-protocol needs the addresses of the proxies with --trusted-proxy";
    if (!o.server.proxyProtocol && !o.server.trustedProxies.empty())
        return "--trusted-proxy belongs to --proxy-protocol";
    return std::nullopt;
}

} // namespace

// Built from default-constructed settings and demo sizes, so the defaults it prints follow any
// change to the member initializers.
std::string serviceUsage()
{
    const ServerSettings d;
    const DemoSizes demo;
    const auto n = [](auto value) { return std::to_string(value); };
    const auto seconds = [](std::chrono::seconds value) { return std::to_string(value.count()); };
    return "Usage: plivora-service [--config FILE] [options]\n"
           "       plivora-service --init-demo [--db PATH|URI] [--customers N] [--wearers N] [--items N] [--washes N]\n"
           "       plivora-service --add-customer NUMBER [--db PATH|URI]   (the password on standard input)\n"
           "       plivora-service --import wearers|items|washes FILE --customer NUMBER [--db PATH|URI]\n"
           "\n"
           "The laundry web service of the Plivora client, HTTPS/1.1 on a local address.\n"
           "\n"
           "Options:\n"
           "  --config FILE         read the settings below from an INI file (\"port = 8443\");\n"
           "                        options on the command line override it\n"
           "  --host ADDRESS        address to listen on (default "
           + d.host
           + ")\n"
             "  --port N              port to listen on, 0 for any free one (default "
           + n(d.port)
           + ");\n"
             "                        prints \"listening on <host>:<port>\" once ready\n"
             "  --db PATH|URI         SQLite database (default "
           + d.databasePath
           + "), or a\n"
             "                        PostgreSQL database by its libpq URI postgresql://...;\n"
             "                        its schema is created or brought up to date at start\n"
             "  --cert PATH           PEM certificate (default <db>.crt, self-signed and made\n"
             "                        at first start together with <db>.key; with PostgreSQL\n"
             "                        plivora-service.crt and .key in the working directory)\n"
             "  --key PATH            PEM private key of the certificate (default <db>.key)\n"
             "  --threads N           serving threads, 1 or "
           + n(maxThreads) + " (default " + n(d.threads)
           + ")\n"
             "  --db-connections N    database connections, each with a worker thread that\n"
             "                        runs the requests' queries, 1 to "
           + n(maxDatabaseConnections) + " (default " + n(d.databaseConnections)
           + ")\n"
             "  --max-connections N   connections served at once; more are closed (default "
           + n(d.maxConnections)
           + ")\n"
             "  --max-per-address N   connections one client address may hold (default "
           + n(d.maxConnectionsPerAddress)
           + ")\n"
             "  --idle-timeout S      seconds a connection may stay silent (default "
           + seconds(d.idleTimeout)
           + ")\n"
             "  --header-timeout S    seconds a request may take from its first byte to its\n"
             "                        end (default "
           + seconds(d.headerTimeout)
           + ")\n"
             "  --login-failures N    failed logins from one address, one customer number or\n"
             "                        one device cookie within the login window after which\n"
             "                        its logins get 429 (default "
           + n(d.loginFailureLimit)
           + ")\n"
             "  --login-window S      seconds of that window (default "
           + seconds(d.loginFailureWindow)
           + ")\n"
             "  --max-chunk-rows N    most rows of a chunk a client may ask for with the\n"
             "                        X-Plivora-Rows header, 10 to "
           + n(maxChunkRowsLimit) + " (default " + n(d.maxChunkRows)
           + ")\n"
             "  --no-chunk-ahead      do not make the chunk after a full larger one before\n"
             "                        the client asks for it (saves database work when\n"
             "                        clients do not read ahead)\n"
             "  --proxy-protocol      behind a load balancer: connections from a trusted proxy\n"
             "                        start with a PROXY header (version 1 or 2) naming the\n"
             "                        client; limits and log use that address\n"
             "  --trusted-proxy LIST  addresses or CIDR ranges (\"10.0.0.0/8, ::1\") whose\n"
             "                        PROXY headers are taken; repeatable. Others sending one,\n"
             "                        or a trusted proxy sending none, are closed\n"
             "  --metrics-port N      serve /metrics (Prometheus text) and /healthz over plain\n"
             "                        HTTP on this port, 0 for any free one; off by default\n"
             "  --metrics-address A   address of the metrics port (default "
           + d.metricsAddress
           + ")\n"
             "  --drain-timeout S     on SIGTERM, seconds the requests in flight get to finish\n"
             "                        (default "
           + seconds(d.drainTimeout)
           + ")\n"
             "  --cookie-key-file F   file of at least 32 bytes that signs the device cookies\n"
             "                        (default: on PostgreSQL a key kept in the database for\n"
             "                        every instance, on SQLite a new one at every start)\n"
             "  --init-demo           fill a new database with demo data and exit; prints the\n"
             "                        demo customer numbers and password\n"
             "  --customers N --wearers N --items N --washes N\n"
             "                        demo sizes per customer (default "
           + n(demo.customers) + ", " + n(demo.wearers) + ", " + n(demo.items) + ", " + n(demo.washes)
           + ")\n"
             "  --add-customer NUMBER add a customer or set its password, read as one line\n"
             "                        from standard input, then exit\n"
             "  --import LIST FILE --customer NUMBER\n"
             "                        import the client's CSV export of a list (wearers,\n"
             "                        items or washes) for that customer, all or nothing\n"
             "  --version             show the version\n"
             "  --help                show this text\n";
}

// Turns an INI text into "--key=value" arguments that applyArguments reads like the command line:
// "port = 8443" becomes "--port=8443". Keys may stand at the top or under a [plivora-service]
// section; any other section, an unknown key or a key naming a non-setting option fails. A parse
// error reports the parser's line number and message.
std::variant<std::vector<std::string>, std::string> configArguments(const std::string &iniText)
{
    namespace pt = boost::property_tree;
    pt::ptree tree;
    try {
        std::istringstream in(iniText);
        pt::ini_parser::read_ini(in, tree);
    } catch (const pt::ini_parser_error &error) {
        return "line " + std::to_string(error.line()) + ": " + error.message();
    }
    std::vector<std::string> arguments;
    // Always writes the value after "=", so switches receive their yes or no through flag() and
    // valued options through their inline value.
    const auto add = [&](const std::string &key, const pt::ptree &node) -> std::optional<std::string> {
        const std::string name = "--" + key;
        for (const Option &option : options)
            if (option.name == name) {
                if (option.role != Option::Setting)
                    return "\"" + key + "\" is no setting; give it on the command line";
                // The value is not checked here; applyArguments later checks it with the same
                // rules as on the command line.
                arguments.push_back(name + "=" + node.data());
                return std::nullopt;
            }
        return "unknown setting \"" + key + "\"";
    };
    for (const auto &[key, node] : tree) {
        // A node without children is a key with a value. A node with children is a section, whose
        // keys are read one level down.
        if (node.empty()) {
            if (auto error = add(key, node))
                return *error;
            continue;
        }
        if (key != "plivora-service")
            return "unknown section [" + key + "]; the settings go at the top or under [plivora-service]";
        for (const auto &[innerKey, inner] : node)
            if (auto error = add(innerKey, inner))
                return *error;
    }
    return arguments;
}

namespace {

// Applies the options in order to `o`; a later value of an option replaces an earlier one.
std::optional<std::string> applyArguments(const std::vector<std::string> &arguments, ServiceOptions &o,
                                          bool &demoSizeGiven)
{
    // Returns at the first bad option, leaving `o` with the options applied before it.
    ArgumentReader reader(arguments);
    while (!reader.atEnd()) {
        const std::string &name = reader.nextOption();
        const Option *option = nullptr;
        // Names in the table are unique, so at most one candidate matches.
        for (const Option &candidate : options)
            if (candidate.name == name)
                option = &candidate;
        if (!option)
            return "Unknown option \"" + reader.argument() + "\"";
        if (const auto error = option->apply(reader, o))
            return *error;
        // An "=value" that the option's function did not take, as in "--help=1" or
        // "--init-demo=yes", is an error.
        if (reader.inlineValueLeft())
            return "Option " + name + " takes no value";
        // Stays true once any demo size has been seen, across every call that shares the flag.
        demoSizeGiven = demoSizeGiven || option->role == Option::DemoSize;
    }
    return std::nullopt;
}

} // namespace

// The command line is applied twice. The first pass, into a separate object, finds --config and
// reports command-line errors before the file is read. The file's settings are then applied to
// `o`, and the second pass applies the command line over them.
std::variant<ServiceOptions, std::string> parseServiceOptions(const std::vector<std::string> &arguments)
{
    ServiceOptions o;
    bool demoSizeGiven = false;
    // Found first and applied first, so that the command line wins.
    ServiceOptions commandLine;
    if (const auto error = applyArguments(arguments, commandLine, demoSizeGiven))
        return *error;
    if (!commandLine.configPath.empty()) {
        // A directory opens and reads as nothing: it would pass for an empty file.
        std::error_code ignoredError;
        // Uses the error_code overload so that a failed check returns false instead of throwing; a
        // missing file is then reported by the failed open below.
        if (std::filesystem::is_directory(commandLine.configPath, ignoredError))
            return "The configuration file \"" + commandLine.configPath + "\" is a directory, not a file";
        std::ifstream file(commandLine.configPath, std::ios::binary);
        std::ostringstream text;
        // A failed open leaves the stream false, and errno from that failure goes into the
        // message. A read error sets badbit, which is also reported.
        if (file)
            text << file.rdbuf();
        if (!file || file.bad())
            return "Cannot read the configuration file \"" + commandLine.configPath + "\": " + std::strerror(errno);
        std::string ini = text.str();
        // A leading UTF-8 byte order mark is removed so that it does not become part of the first
        // key's name and make that key unknown.
        constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
        if (ini.starts_with(byteOrderMark))
            ini.erase(0, byteOrderMark.size());
        auto fromFile = configArguments(ini);
        if (const auto *error = std::get_if<std::string>(&fromFile))
            return "In the configuration file \"" + commandLine.configPath + "\", " + *error;
        // The file cannot hold demo sizes, because configArguments refuses every option that is
        // not a Setting, so this flag is never read.
        bool ignored = false;
        if (const auto error = applyArguments(std::get<std::vector<std::string>>(fromFile), o, ignored))
            return "In the configuration file \"" + commandLine.configPath + "\": " + *error;
    }
    // A list given on the command line replaces the file's, as any other setting does.
    if (!commandLine.server.trustedProxies.empty())
        o.server.trustedProxies = {};
    if (const auto error = applyArguments(arguments, o, demoSizeGiven))
        return *error;
    // Runs on the merged result, so a combination split between the file and the command line is
    // checked as a whole.
    if (const auto error = checkCombination(o, demoSizeGiven))
        return *error;
    return o;
}

} // namespace service
