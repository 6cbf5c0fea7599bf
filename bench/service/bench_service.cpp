// bench_service: how many chunk requests per second plivora-service answers, with
// their median and 99th-percentile latency, for each list on one kept-alive
// connection and on 50 connections at once, side by side for one instance on
// SQLite, one on PostgreSQL and two on the same PostgreSQL database;
// and how long a refused login takes for a wrong password and for an unknown
// customer number on each backend (the two must not tell apart which numbers exist).
// Run with --help for its options.

#include "contract/ListContract.h"
#include "exchange/LoginData.h"
#include "exchange/UPlivoraCom.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Counters that every connection sent to one port adds to. measureEach runs all connections on a
// single io_context in the calling thread, so the plain increments never run at the same time. A
// connection that fails adds one to failures and sends nothing more.
struct Totals
{
    long requests = 0;
    long answered = 0; // with the warm-up's
    long failures = 0;
    std::vector<double> latencies; // milliseconds, of the requests counted
};

// One TLS connection that pages through a list in a closed loop, with one request in flight at a
// time: start connects and shakes hands, request writes, the read ends in onReply, and onReply
// calls request again. Each handler captures a shared_ptr to the object, so it lives while an
// operation is pending and is destroyed once the chain stops at m_end or after a failure.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(net::io_context &ioc, ssl::context &tls, unsigned short port, int list, Totals &totals,
               Clock::time_point start, Clock::time_point end)
        : m_stream(ioc, tls), m_port(port), m_list(list), m_totals(totals), m_start(start), m_end(end)
    {
        m_login.KDNummerPub = QStringLiteral("1001");
        m_login.PWPub = QStringLiteral("Waesche2026");
        // firstKey reads m_list and m_fresh, and both are built in the initializer list before the
        // body runs, so each connection begins at the start key of a freshly made exchange.
        m_key = firstKey();
    }

    void start()
    {
        // Connects to loopback only. The TLS context passed in has verification turned off, so the
        // handshake takes the service's certificate as it is.
        beast::get_lowest_layer(m_stream).async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), m_port),
            [self = shared_from_this()](beast::error_code ec) {
                // A failed connect or handshake counts once in the shared totals and ends this
                // connection without a single request.
                if (ec)
                    return void(++self->m_totals.failures);
                self->m_stream.async_handshake(ssl::stream_base::client, [self](beast::error_code ec2) {
                    if (ec2)
                        return void(++self->m_totals.failures);
                    self->request();
                });
            });
    }

private:
    // The records as a freshly started program holds them: its start keys and filters.
    std::string firstKey() const
    {
        // The list number matches the index into listNames (0 wearers, 1 items, 2 washes); any
        // other value takes the washes branch. The wearers key is a number, so it is turned into
        // text to share one string path with the others.
        switch (m_list) {
        case 0: return std::to_string(m_fresh.BWTransfer.LetzteBewNummer);
        case 1: return m_fresh.WAETransfer.LetzteIDNummer.toStdString();
        default: return m_fresh.WASCHTransfer.LetzteIDNummer.toStdString();
        }
    }

    // The chunk request the client sends for the key, built by its own exchange.
    std::string target()
    {
        // Only m_com's records are changed for each request; m_fresh stays as built so that
        // firstKey can always return to the start values.
        TFPlivoraCom &fresh = m_com;
        const QString key = QString::fromStdString(m_key);
        QString query;
        if (m_list == 0) {
            // The wearers key comes from a table cell as text; QString::toInt gives 0 for a cell
            // that is not a number.
            fresh.BWTransfer.LetzteBewNummer = key.toInt();
            query = chunkQueryOf(m_login, fresh.BWTransfer);
        } else if (m_list == 1) {
            fresh.WAETransfer.LetzteIDNummer = key;
            query = chunkQueryOf(m_login, fresh.WAETransfer);
        } else {
            fresh.WASCHTransfer.LetzteIDNummer = key;
            query = chunkQueryOf(m_login, fresh.WASCHTransfer);
        }
        // The path comes from the list's contract and the query from the same chunkQueryOf the
        // client uses, joined as path, "?", query.
        return std::string(contract::contractOf(contract::List(m_list)).chunkPath) + "?" + query.toStdString();
    }

    void request()
    {
        // Once m_end has passed, no further write is queued. The last handler then returns, the
        // object is freed, and ioc.run in measureEach returns when every connection has done the
        // same.
        if (Clock::now() >= m_end)
            return;
        // The request is sent as this literal text with the desktop client's header lines.
        // HTTP/1.1 keeps the connection open by default, so every request of the loop reuses the
        // one stream.
        m_request = "GET " + target()
                    + " HTTP/1.1\r\nContent-Type: text/html; charset=UTF-8\r\nHost: 127.0.0.1:" + std::to_string(m_port)
                    + "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
        // Latency runs from just before the write until the whole answer has been read, so it
        // includes both sending and parsing.
        m_sent = Clock::now();
        // m_request is a member because async_write only holds a view of the buffer, and the
        // string must outlive the write.
        net::async_write(m_stream, net::buffer(m_request),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return void(++self->m_totals.failures);
                             // The previous answer is cleared so that the next parse starts from
                             // an empty message. m_buffer is kept, because it may already hold
                             // bytes read past the end of the last answer.
                             self->m_response = {};
                             http::async_read(self->m_stream, self->m_buffer, self->m_response,
                                              [self](beast::error_code ec2, std::size_t) { self->onReply(ec2); });
                         });
    }

    void onReply(beast::error_code ec)
    {
        // An answer other than 200 counts as a failure and, like an error, ends the loop for this
        // connection.
        if (ec || m_response.result_int() != 200)
            return void(++m_totals.failures);
        const auto now = Clock::now();
        ++m_totals.answered;
        // start lies 500 ms after measureEach began. A request sent at 300 ms is answered but not
        // counted, while one sent at 600 ms is counted with its latency.
        if (m_sent >= m_start) { // requests of the warm-up are not counted
            ++m_totals.requests;
            m_totals.latencies.push_back(std::chrono::duration<double, std::milli>(now - m_sent).count());
        }
        // Next key: the first cell of the last row with one; an end row starts the list again.
        const std::string &body = m_response.body();
        std::string key;
        bool ended = false;
        // Each "<tr><td>" opens a row, and its first cell runs from 8 characters later up to the
        // next "</td>". For rows "<tr><td>17</td>…<tr><td>42</td>…" the key ends as "42". A cell
        // that is empty right away ("<tr><td></td>") marks an end row.
        for (std::size_t at = body.find("<tr><td>"); at != std::string::npos; at = body.find("<tr><td>", at + 1)) {
            const std::size_t from = at + 8, to = body.find("</td>", from);
            if (to == from)
                ended = true;
            else
                key = body.substr(from, to - from);
        }
        // An end row anywhere in the answer, or an answer without a keyed row, sends the
        // connection back to the list's first key. Otherwise it asks for the chunk after the last
        // row it saw.
        m_key = ended || key.empty() ? firstKey() : key;
        request();
    }

    beast::ssl_stream<beast::tcp_stream> m_stream;
    unsigned short m_port;
    int m_list;
    Totals &m_totals;
    Clock::time_point m_start, m_end, m_sent;
    LoginData m_login;
    // Declared after m_login, so m_login is constructed before both exchanges are built from it.
    TFPlivoraCom m_com{m_login}; // its records take each request's key
    const TFPlivoraCom m_fresh{m_login}; // the start values
    std::string m_key, m_request;
    beast::flat_buffer m_buffer;
    http::response<http::string_body> m_response;
};

// Median milliseconds of refused logins, alternating wrong password and unknown
// customer on one kept-alive connection so that both see the same machine load.
std::pair<double, double> measureRefusals(unsigned short port, int rounds)
{
    // Works synchronously on its own io_context. A failed connect, handshake, write or read throws
    // a Boost system error, which derives from std::exception and is caught in printRefusals.
    net::io_context ioc;
    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream.handshake(ssl::stream_base::client);
    beast::flat_buffer buffer;
    auto refusal = [&](const std::string &query) {
        // Version 11 is HTTP/1.1, so all the refusals share the one kept-alive stream.
        http::request<http::empty_body> request(http::verb::get, "/Login?" + query, 11);
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        const auto sent = Clock::now();
        http::write(stream, request);
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        // Any status other than 401 throws, so one answer that let the login through or refused it
        // some other way ends the whole measurement.
        if (response.result_int() != 401)
            throw std::runtime_error("a refused login got " + std::to_string(response.result_int()));
        return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    };
    std::vector<double> wrongPassword, unknownCustomer;
    for (int i = 0; i < rounds; ++i) {
        // Each round sends one of each kind, so a change in machine load during the rounds touches
        // both series alike.
        wrongPassword.push_back(refusal("USER=1001&PW=falsch"));
        unknownCustomer.push_back(refusal("USER=9999&PW=falsch"));
    }
    // Takes the vector by value and sorts the copy. With refusalRounds at 15 the index is 7, the
    // true middle. With an even count it takes the upper of the two middle values.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(wrongPassword), median(unknownCustomer)};
}

// The totals of each port; the connections go to the ports in turn.
std::vector<Totals> measureEach(const std::vector<unsigned short> &ports, int connections, double seconds, int list)
{
    // Every connection shares this context and the one TLS context, and all of them run on the
    // calling thread.
    net::io_context ioc;
    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_none);
    std::vector<Totals> totals(ports.size());
    const auto start = Clock::now() + std::chrono::milliseconds(500); // handshakes and first requests first
    // Requests are sent only before end, and a request sent just before end still counts when its
    // answer comes later. The counted window is therefore the given number of seconds from start.
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Connections go to the ports in turn. With ports {a, b} and 5 connections, connections 0, 2
    // and 4 go to a and add to totals[0], while 1 and 3 go to b and add to totals[1]. With a
    // single connection only the first port is used.
    for (int i = 0; i < connections; ++i)
        std::make_shared<Connection>(ioc, tls, ports[i % ports.size()], list, totals[i % ports.size()], start, end)
            ->start();
    ioc.run();
    return totals;
}

struct Figures
{
    // perSecond, p50 and p99 cover only the counted requests. answered also holds the warm-up's
    // answers, and the processor time is divided by that number.
    double perSecond = 0, p50 = 0, p99 = 0;
    long answered = 0, failures = 0;
    double cpuPerRequest = 0; // microseconds of the service's and its database server's processor time
};

// Takes the element at floor(fraction × size), clamped to the last one. With 200 values, 0.5 gives
// index 100 and 0.99 gives index 198; with 1 value both give index 0; an empty vector gives 0.
double percentile(std::vector<double> &sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * double(sorted.size())))];
}

Figures figuresOf(Totals t, double seconds)
{
    std::sort(t.latencies.begin(), t.latencies.end());
    // The rate divides counted requests by the configured seconds, not by measured wall time.
    return {t.requests / seconds, percentile(t.latencies, 0.5), percentile(t.latencies, 0.99), t.answered, t.failures};
}

// The ports as one service.
Figures run(const std::vector<unsigned short> &ports, int connections, double seconds, int list)
{
    // Pools the totals of every port, so the rate is the sum over instances and the percentiles
    // come from all their latencies together.
    Totals all;
    for (Totals &t : measureEach(ports, connections, seconds, list)) {
        all.requests += t.requests;
        all.answered += t.answered;
        all.failures += t.failures;
        all.latencies.insert(all.latencies.end(), t.latencies.begin(), t.latencies.end());
    }
    return figuresOf(std::move(all), seconds);
}

// True only when the tool exits normally with code 0 within 300000 ms, that is 5 minutes. Standard
// output and error are merged, and whatever was produced is handed back even when the call failed.
bool runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    const bool ok = p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = p.readAll();
    return ok;
}

// A service on an ephemeral port; 0 when it did not start. `extra` are further
// options; with "--metrics-port" among them, `metricsPort` gets the port it chose.
// The access log, a line per request, goes into a file (`output`): a pipe nobody reads would stall the service.
unsigned short startService(QProcess &service, const QString &db, const QString &dir, const QString &output,
                            int connections, const QString &program = QStringLiteral(PLIVORA_SERVICE_EXE),
                            const QStringList &extra = {}, unsigned short *metricsPort = nullptr)
{
    service.setWorkingDirectory(dir);
    service.setStandardOutputFile(output, QIODevice::Truncate);
    // A benchmark ended by a signal must not leave its services running.
    const pid_t bench = getpid();
    // The modifier runs in the forked child before exec. PR_SET_PDEATHSIG makes the kernel send
    // the service SIGTERM when the benchmark dies.
    service.setChildProcessModifier([bench] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != bench)
            _exit(1); // ended before the line above took hold
    });
    // Port 0 lets the service choose a free port, which is then read from its output. The
    // per-address limit is at least 32 and at least the number of connections (10 gives 32, 50
    // gives 50), because every connection comes from the same loopback address.
    service.start(program, QStringList{"--db", db, "--port", "0", "--max-per-address",
                                       QString::number(std::max(connections, 32)), "--login-failures", "1000"}
                               + extra);
    const QRegularExpression listening(QStringLiteral("listening on [^:]+:(\\d+)\n"));
    const QRegularExpression metrics(QStringLiteral("metrics on [^:]+:(\\d+)\n"));
    // Polls at most 300 times at up to 100 ms each, about 30 seconds, and reads the whole output
    // file again on each pass until the listening line appears.
    for (int waited = 0; waited < 300; ++waited) {
        service.waitForFinished(100); // a pause that ends early if the service fails
        QFile file(output);
        const QString out = QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        const auto match = listening.match(out);
        if (match.hasMatch()) {
            if (metricsPort)
                *metricsPort = static_cast<unsigned short>(metrics.match(out).captured(1).toUInt());
            return static_cast<unsigned short>(match.captured(1).toUInt());
        }
    }
    std::fprintf(stderr, "bench_service: the service on %s did not start\n", qPrintable(db));
    return 0;
}

// Position in this array is the list number used everywhere else, and --lists maps names to
// numbers by it.
const char *const listNames[] = {"wearers", "items", "washes"};

// The fields of /proc/PID/stat from the third on (the state), empty when the
// process is gone; the second, its name in parentheses, may hold blanks.
QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The name field may contain ')' and blanks, so the split starts two characters after the last
    // ')', which skips ") ". Index k then holds stat field k + 3 counted from 1: index 1 is the
    // parent's id, and 11 and 12 are utime and stime.
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// Seconds of processor time the process has used (utime and stime), 0 when it is gone.
double cpuSeconds(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 13)
        return 0;
    // Ticks are turned into seconds by the clock rate. At 100 ticks per second, 250 user ticks
    // plus 50 system ticks give 3.0 s.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The PostgreSQL server of the benchmark's own cluster: its postmaster's process id, 0 when unknown.
qint64 postmasterOf(const QString &uriFile)
{
    QFile record(uriFile + QStringLiteral(".folder"));
    if (!record.open(QIODevice::ReadOnly))
        return 0;
    // The record file next to the URI file is read for the text after "# folder ", and
    // postmaster.pid in that folder's data directory gives the process id on its first line.
    const QString folder = QString::fromUtf8(record.readAll()).section(QStringLiteral("# folder "), 1).trimmed();
    QFile pidFile(folder + QStringLiteral("/data/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return 0;
    return pidFile.readLine().trimmed().toLongLong();
}

// Seconds of processor time of the postmaster and its server processes now running.
double serverCpuSeconds(qint64 postmaster)
{
    // Adds the postmaster's own time to that of every process whose parent id is the postmaster.
    // Only direct children are counted, and only those alive at the moment of the reading.
    double total = cpuSeconds(postmaster);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 1 && fields[1].toLongLong() == postmaster) // the parent's id
            total += cpuSeconds(pid);
    }
    return total;
}

void printRow(const std::string &label, const Figures &f, const Figures &sqlite)
{
    // The columns are label, requests per second, p50, p99, throughput divided by SQLite's,
    // processor microseconds per request, and SQLite's processor time divided by this row's. A row
    // at 2000 requests/s against SQLite's 4000 shows 0.50, and a value above 1 in the last column
    // means fewer microseconds than SQLite. The SQLite row itself shows 1 in both ratio columns.
    std::printf("%-34s %10.0f %8.2f %8.2f %10.2f %9.0f %8.2f\n", label.c_str(), f.perSecond, f.p50, f.p99,
                sqlite.perSecond > 0 ? f.perSecond / sqlite.perSecond : 0.0, f.cpuPerRequest,
                f.cpuPerRequest > 0 ? sqlite.cpuPerRequest / f.cpuPerRequest : 0.0);
}

// Odd, so the median is one measured value rather than the upper of two middle ones.
constexpr int refusalRounds = 15;

// False when the refusals could not be measured.
bool printRefusals(const char *label, unsigned short port)
{
    try {
        // Any exception from the connection or an answer other than 401 lands in the catch below
        // and is reported as a line instead of stopping the run.
        const auto [wrongPassword, unknownCustomer] = measureRefusals(port, refusalRounds);
        std::printf("refused login, %s, median of %d: wrong password %.1f ms, unknown customer %.1f ms, ratio %.2f\n",
                    label, refusalRounds, wrongPassword, unknownCustomer,
                    wrongPassword > 0 ? unknownCustomer / wrongPassword : 0.0);
        return true;
    } catch (const std::exception &error) {
        std::printf("refused logins not measured on %s: %s\n", label, error.what());
        return false;
    }
}

// The chunk requests of the service's /metrics, all statuses; -1 when it cannot be read.
long countedChunkRequests(unsigned short metricsPort)
{
    try {
        net::io_context ioc;
        // The metrics port is read over plain TCP, without TLS.
        beast::tcp_stream stream(ioc);
        stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), metricsPort));
        http::request<http::empty_body> request(http::verb::get, "/metrics", 11);
        request.set(http::field::host, "127.0.0.1");
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        if (response.result_int() != 200)
            return -1;
        long total = 0;
        // Sums every counter line whose first label is a path ending in "Chunk", whatever its
        // other labels such as the status. MultilineOption lets ^ and $ match at each line of the
        // body.
        const QRegularExpression counted(
            QStringLiteral("^plivora_requests_total\\{path=\"/\\w+Chunk\",[^}]*\\} (\\d+)$"),
            QRegularExpression::MultilineOption);
        for (auto it = counted.globalMatch(QString::fromStdString(response.body())); it.hasNext();)
            total += it.next().captured(1).toLong();
        return total;
    } catch (const std::exception &) {
        return -1;
    }
}

struct Options
{
    double seconds = 3;
    int connections = 50;
    // 0 means no --port was given, and main uses that to choose the full comparison instead.
    unsigned short port = 0;
    QString pgUri, baseline;
    bool metricsCompare = false;
    int rounds = 3;
    std::vector<int> lists{0, 1, 2};
};

const char *const usage =
    "Usage: bench_service [--seconds S] [--connections N] [--lists L] [--db POSTGRESQL_URI] [--baseline EXE]\n"
    "       bench_service --port P [--seconds S] [--connections N] [--lists L]\n"
    "       bench_service --metrics-compare [--seconds S] [--connections N] [--lists L] [--rounds R]\n"
    "\n"
    "Chunk requests per second of plivora-service with their median and 99th-percentile\n"
    "latency, each list on one kept-alive connection and on N at once. Each connection\n"
    "pages through its list with the desktop client's requests and default date\n"
    "filters, starting again at the end.\n"
    "\n"
    "Without --port or --metrics-compare it makes demo databases of the default size:\n"
    "an SQLite file in a temporary folder, and the PostgreSQL database --db names\n"
    "(filled when empty) or, without --db, one in a throw-away cluster\n"
    "(scripts/pg-test-cluster.sh). It starts one instance on SQLite and two on\n"
    "PostgreSQL with the limits per client address raised (all the load comes from\n"
    "one address) and measures them side by side with the ratio to SQLite, then the\n"
    "time of refused logins, wrong password against unknown customer.\n"
    "\n"
    "  --seconds S          seconds of each measurement (default 3)\n"
    "  --connections N      connections of the concurrent measurement (default 50)\n"
    "  --lists L            the lists measured, comma-separated: wearers,items,washes (default all)\n"
    "  --db URI             PostgreSQL database to use instead of a throw-away cluster\n"
    "  --baseline EXE       add the PostgreSQL rows of another plivora-service build\n"
    "  --port P             measure a running service only; it needs --max-per-address N\n"
    "                       and --login-failures 1000, as all the load comes from one address\n"
    "  --metrics-compare    what serving /metrics costs: two instances on one SQLite demo\n"
    "                       database, one with --metrics-port 0 and one without, measured\n"
    "                       on N connections in turns, R rounds (each round starts with\n"
    "                       the other instance); prints requests/s and their ratio\n"
    "  --rounds R           rounds of --metrics-compare (default 3)\n"
    "  --help               show this text\n";

// Exit code 2 with the reason on standard error.
int badUsage(const std::string &reason)
{
    std::fprintf(stderr, "bench_service: %s\n(see bench_service --help)\n", reason.c_str());
    return 2;
}

// -1 when the options are good, otherwise the exit code.
int parseOptions(int argc, char **argv, Options &o)
{
    // Options that take a value consume the next argument, so "--port 8443" takes two entries. A
    // later repeat of the same option overwrites the earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(usage, stdout);
            // Returns 0, which main passes on as the exit code before anything is measured.
            return 0;
        }
        if (name == "--metrics-compare") {
            o.metricsCompare = true;
            continue;
        }
        const bool known = name == "--seconds" || name == "--connections" || name == "--port" || name == "--db"
                           || name == "--baseline" || name == "--rounds" || name == "--lists";
        if (!known)
            return badUsage("unknown option " + name);
        if (i + 1 >= argc)
            return badUsage(name + " needs a value");
        const std::string value = argv[++i];
        // Accepts only a complete decimal number in the range: "50" passes, while "50x", "" and
        // "0" for --connections are refused.
        const auto whole = [&](long low, long high, long &out) {
            char *end = nullptr;
            out = std::strtol(value.c_str(), &end, 10);
            return !value.empty() && *end == '\0' && out >= low && out <= high;
        };
        long number = 0;
        if (name == "--seconds") {
            char *end = nullptr;
            o.seconds = std::strtod(value.c_str(), &end);
            // The negated test also refuses NaN, which fails both comparisons. "0.5" is accepted.
            if (value.empty() || *end != '\0' || !(o.seconds > 0 && o.seconds <= 3600))
                return badUsage("--seconds needs a number of seconds above 0, not " + value);
        } else if (name == "--connections") {
            if (!whole(1, 10000, number))
                return badUsage("--connections needs a whole number from 1 to 10000, not " + value);
            o.connections = int(number);
        } else if (name == "--rounds") {
            if (!whole(1, 100, number))
                return badUsage("--rounds needs a whole number from 1 to 100, not " + value);
            o.rounds = int(number);
        } else if (name == "--port") {
            if (!whole(1, 65535, number))
                return badUsage("--port needs a port number from 1 to 65535, not " + value);
            o.port = static_cast<unsigned short>(number);
        } else if (name == "--db") {
            o.pgUri = QString::fromLocal8Bit(value.c_str());
        } else if (name == "--baseline") {
            o.baseline = QString::fromLocal8Bit(value.c_str());
        } else {
            // A --lists value replaces the default of all three. The names are trimmed, so
            // "wearers, items" works, and order and repeats are kept as given.
            o.lists.clear();
            for (const QString &list : QString::fromStdString(value).split(QLatin1Char(','))) {
                const auto at = std::find(std::begin(listNames), std::end(listNames), list.trimmed().toStdString());
                if (at == std::end(listNames))
                    return badUsage("--lists takes wearers, items and washes, not " + list.toStdString());
                o.lists.push_back(int(at - std::begin(listNames)));
            }
        }
    }
    // Checked after the loop, so the two conflict in either order.
    if (o.port && o.metricsCompare)
        return badUsage("--port and --metrics-compare exclude each other");
    return -1;
}

// Measures each chosen list with one connection and then with the configured number against an
// already running service.
int measurePort(const Options &o)
{
    long failures = 0;
    for (const int list : o.lists) {
        run({o.port}, 1, 0.5, list); // the first login pays for PBKDF2 once
        for (const int n : {1, o.connections}) {
            const Figures f = run({o.port}, n, o.seconds, list);
            std::printf("%s, %d connection(s): %.0f requests/s, p50 %.2f ms, p99 %.2f ms\n", listNames[list], n,
                        f.perSecond, f.p50, f.p99);
            failures += f.failures;
        }
    }
    const bool refusals = printRefusals("the service", o.port);
    // Exit code 1 when any request failed or the refusals could not be measured, otherwise 0.
    return failures || !refusals ? 1 : 0;
}

// Two instances alike but for the metrics port, on one SQLite file (the backend
// with the most requests per second, where counting weighs most), loaded at the
// same time with N connections each, so that both see the same load of the
// machine: a build beside the benchmark moves sequential runs by more than
// the difference looked for. The processor time per answered request, read
// from /proc, is the cost that does not depend on which side was the bottleneck.
int compareMetrics(const Options &o)
{
    // The temporary folder, with its database and output files, is removed when this function
    // returns.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bench.db"));
    QByteArray out;
    if (!runTool(QStringLiteral(PLIVORA_SERVICE_EXE), {"--init-demo", "--db", file}, &out)) {
        std::fprintf(stderr, "bench_service: --init-demo failed: %s\n", out.constData());
        return 1;
    }
    // Index 0 is the instance with metrics and index 1 the one without; perSecond, cpu and
    // answered below use the same order.
    QProcess services[2]; // with metrics, without
    unsigned short metricsPort = 0;
    const unsigned short ports[2] = {
        startService(services[0], file, dir.path(), dir.filePath(QStringLiteral("metrics.out")), o.connections,
                     QStringLiteral(PLIVORA_SERVICE_EXE), {"--metrics-port", "0"}, &metricsPort),
        startService(services[1], file, dir.path(), dir.filePath(QStringLiteral("plain.out")), o.connections)};
    int status = 0;
    if (!ports[0] || !ports[1] || !metricsPort) {
        std::fprintf(stderr, "bench_service: the two instances did not start (metrics port %u)\n", metricsPort);
        status = 1;
    }
    if (status == 0) {
        for (const int list : o.lists)
            for (const unsigned short port : ports)
                run({port}, 1, 0.5, list); // each first login pays for PBKDF2 once
        // Read after the warm-ups, so the later difference covers only the measured rounds.
        const long countedBefore = countedChunkRequests(metricsPort);
        std::printf("metrics on against off, both loaded at once with %d conn. each, %d round(s) of %.0f s\n",
                    o.connections, o.rounds, o.seconds);
        std::printf("%-8s %12s %12s %7s %16s %16s %7s\n", "", "on req./s", "off req./s", "ratio", "on CPU us/req.",
                    "off CPU us/req.", "ratio");
        long failures = 0, measured = 0;
        double all[2] = {}, allCpu[2] = {}, allAnswered[2] = {};
        for (const int list : o.lists) {
            double perSecond[2] = {}, cpu[2] = {}, answered[2] = {};
            for (int round = 0; round < o.rounds; ++round) {
                // Whose connections are made first alternates.
                const int first = round % 2;
                double cpuBefore[2];
                for (int i = 0; i < 2; ++i)
                    cpuBefore[i] = cpuSeconds(services[i].processId());
                // Double the connections go out in turn, so each instance gets N. totals[0]
                // belongs to the port listed first, which is why k is mapped back to the instance
                // index i below.
                const auto totals = measureEach({ports[first], ports[1 - first]}, 2 * o.connections, o.seconds, list);
                for (int k = 0; k < 2; ++k) {
                    const int i = k == 0 ? first : 1 - first;
                    perSecond[i] += totals[k].requests / o.seconds;
                    answered[i] += double(totals[k].answered);
                    // Only the service's own process is read. Its SQLite database runs inside it,
                    // so no other process has to be added.
                    cpu[i] += cpuSeconds(services[i].processId()) - cpuBefore[i];
                    failures += totals[k].failures;
                    // Adds the metrics instance's answers, warm-up window included, because its
                    // counter also counts every chunk request it served.
                    if (i == 0)
                        measured += totals[k].answered;
                }
            }
            // Seconds per answered request in microseconds: 3 s over 60000 answers gives 50.
            const auto cpuPer = [](double seconds, double requests) {
                return requests > 0 ? seconds / requests * 1e6 : 0;
            };
            // Rates are averaged over the rounds of the list. The processor figures pool all
            // rounds before dividing.
            std::printf("%-8s %12.0f %12.0f %7.3f %16.1f %16.1f %7.3f\n", listNames[list], perSecond[0] / o.rounds,
                        perSecond[1] / o.rounds, perSecond[1] > 0 ? perSecond[0] / perSecond[1] : 0.0,
                        cpuPer(cpu[0], answered[0]), cpuPer(cpu[1], answered[1]),
                        cpuPer(cpu[1], answered[1]) > 0 ? cpuPer(cpu[0], answered[0]) / cpuPer(cpu[1], answered[1])
                                                        : 0.0);
            for (int i = 0; i < 2; ++i) {
                all[i] += perSecond[i];
                allCpu[i] += cpu[i];
                allAnswered[i] += answered[i];
            }
        }
        const double cpuOn = allAnswered[0] > 0 ? allCpu[0] / allAnswered[0] * 1e6 : 0;
        const double cpuOff = allAnswered[1] > 0 ? allCpu[1] / allAnswered[1] * 1e6 : 0;
        // The number of measurements made per instance, used to average the summed rates in the
        // "all" row.
        const double runs = o.rounds * double(o.lists.size());
        std::printf("%-8s %12.0f %12.0f %7.3f %16.1f %16.1f %7.3f\n", "all", all[0] / runs, all[1] / runs,
                    all[1] > 0 ? all[0] / all[1] : 0.0, cpuOn, cpuOff, cpuOff > 0 ? cpuOn / cpuOff : 0.0);
        // The instance with metrics must have counted every request it answered.
        const long countedAfter = countedChunkRequests(metricsPort);
        std::printf("/metrics counted %ld chunk requests in the rounds; the benchmark had %ld answered there\n",
                    countedAfter - countedBefore, measured);
        // An unreadable counter at either reading fails this check. -1 before is caught directly,
        // and -1 after makes the difference fall below any count of answers.
        if (countedBefore < 0 || countedAfter - countedBefore < measured) {
            std::printf("the instance with metrics did not count its requests\n");
            status = 1;
        }
        if (failures) {
            std::printf("failed requests: %ld\n", failures);
            status = 1;
        }
    }
    // Services that failed to start or have already ended are skipped; the rest are asked to stop
    // and given 10 s each.
    for (QProcess &p : services) {
        if (p.state() == QProcess::Running) {
            p.terminate();
            p.waitForFinished(10000);
        }
    }
    return status;
}

} // namespace

// Set up before a cluster or a service starts: a benchmark ended by Ctrl+C or
// kill stops its PostgreSQL cluster and removes its files on the way out (its
// services end with it, see startService). Only async-signal-safe calls in the handler.
namespace cleanup {

// Lives for the whole program, so the pointer stored in argv[2] stays valid whenever the handler
// runs.
std::string command; // kept alive for the handler
const char *argv[4] = {"/bin/bash", "-c", nullptr, nullptr};

void onSignal(int signal)
{
    // The handler forks and the child runs bash with the prepared command. The parent waits for
    // it, then exits with 128 plus the signal, for example 130 after SIGINT. If fork fails, it
    // exits without running the command.
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
    _exit(128 + signal);
}

void arm(const QString &script, const QString &uriFile, const QString &dir)
{
    const auto quoted = [](const QString &text) {
        // Wraps text in single quotes and turns each embedded quote into '\'' so that bash reads
        // it back unchanged: a'b becomes 'a'\''b'.
        return "'" + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''")).toStdString() + "'";
    };
    // The script's output is discarded, and the folder is removed after the stop whether or not
    // the stop succeeded.
    command = "bash " + quoted(script) + " stop " + quoted(uriFile) + " >/dev/null 2>&1; rm -rf " + quoted(dir);
    argv[2] = command.c_str();
    // The command is built before the handlers are installed, so a signal can never find argv[2]
    // empty.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

} // namespace cleanup

int main(int argc, char **argv)
{
    Options o;
    // parseOptions returns -1 to go on, 0 after --help and 2 for bad options; the last two are
    // returned at once.
    if (const int exitCode = parseOptions(argc, argv, o); exitCode >= 0)
        return exitCode;
    if (o.port != 0)
        return measurePort(o);
    if (o.metricsCompare)
        return compareMetrics(o);

    QTemporaryDir dir;
    const QString script = QStringLiteral(PLIVORA_PG_CLUSTER_SCRIPT);
    const QString uriFile = dir.filePath(QStringLiteral("cluster.uri"));
    const int connections = o.connections;
    const double seconds = o.seconds;
    QString pgUri = o.pgUri;
    const QString &baseline = o.baseline;
    bool ownCluster = false;
    // Armed before the cluster starts, so Ctrl+C during the start still stops it and removes the
    // folder.
    cleanup::arm(script, uriFile, dir.path());
    if (pgUri.isEmpty()) {
        QByteArray out;
        if (!runTool(QStringLiteral("bash"), {script, "start", uriFile}, &out)) {
            std::fprintf(stderr, "bench_service: no PostgreSQL cluster: %s\n", out.constData());
            return 1;
        }
        ownCluster = true;
        QFile f(uriFile);
        f.open(QIODevice::ReadOnly);
        const QString admin = QString::fromUtf8(f.readAll()).trimmed();
        // Its result is not checked. A failure here shows up in the --init-demo step on the bench
        // database.
        runTool(QStringLiteral("psql"), {admin, "-X", "-q", "-c", "CREATE DATABASE bench"});
        // Keeps the admin URI up to and including its last '/' and puts "bench" in place of what
        // followed, pointing at the database just created.
        pgUri = admin.left(admin.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("bench");
    }

    int status = 0;
    {
        const QString file = dir.filePath(QStringLiteral("bench.db"));
        QByteArray out;
        // The SQLite demo must be made anew. The PostgreSQL one may also fail with "holds data
        // already", which lets a filled --db database be reused.
        if (!runTool(QStringLiteral(PLIVORA_SERVICE_EXE), {"--init-demo", "--db", file}, &out)
            || (!runTool(QStringLiteral(PLIVORA_SERVICE_EXE), {"--init-demo", "--db", pgUri}, &out)
                && !out.contains("holds data already"))) {
            std::fprintf(stderr, "bench_service: --init-demo failed: %s\n", out.constData());
            status = 1;
        }
        // Declared here so that the loop at the end can stop every one of them. Processes that
        // were never started are not running and are skipped.
        QProcess sqlite, first, second, baseFirst, baseSecond;
        unsigned short ports[3] = {}, basePorts[2] = {};
        if (status == 0) {
            ports[0] = startService(sqlite, file, dir.path(), dir.filePath(QStringLiteral("sqlite.out")), connections);
            ports[1] = startService(first, pgUri, dir.path(), dir.filePath(QStringLiteral("pg1.out")), connections);
            ports[2] = startService(second, pgUri, dir.path(), dir.filePath(QStringLiteral("pg2.out")), connections);
            if (!ports[0] || !ports[1] || !ports[2])
                status = 1;
            if (!baseline.isEmpty()) {
                basePorts[0] = startService(baseFirst, pgUri, dir.path(), dir.filePath(QStringLiteral("base1.out")),
                                            connections, baseline);
                basePorts[1] = startService(baseSecond, pgUri, dir.path(), dir.filePath(QStringLiteral("base2.out")),
                                            connections, baseline);
                if (!basePorts[0] || !basePorts[1])
                    status = 1;
            }
        }
        if (status == 0) {
            struct Backend
            {
                std::string label;
                std::vector<unsigned short> ports;
                std::vector<const QProcess *> services;
                bool postgres = true;
            };
            // SQLite comes first because each later row is compared with the figures the first
            // backend produced in the same pass.
            std::vector<Backend> backends{{"SQLite", {ports[0]}, {&sqlite}, false}};
            if (!baseline.isEmpty())
                backends.push_back({"PostgreSQL, baseline", {basePorts[0]}, {&baseFirst}});
            backends.push_back({"PostgreSQL", {ports[1]}, {&first}});
            if (!baseline.isEmpty())
                backends.push_back(
                    {"two PostgreSQL, baseline", {basePorts[0], basePorts[1]}, {&baseFirst, &baseSecond}});
            backends.push_back({"two PostgreSQL", {ports[1], ports[2]}, {&first, &second}});
            // Processor time of the service and, on PostgreSQL, of the server; without
            // the own cluster's server (--db) only the service's.
            const qint64 postmaster = ownCluster ? postmasterOf(uriFile) : 0;
            const auto cpuOf = [postmaster](const Backend &b) {
                // The server's processor time is read only for PostgreSQL rows and only when the
                // postmaster is known. The services' own time is added for every backend.
                double total = b.postgres && postmaster ? serverCpuSeconds(postmaster) : 0;
                for (const QProcess *service : b.services)
                    total += cpuSeconds(service->processId());
                return total;
            };
            for (const Backend &b : backends)
                for (const int list : o.lists)
                    run(b.ports, int(b.ports.size()), 0.5, list); // each first login pays for PBKDF2 once
            std::printf("chunk requests, %.0f s each, side by side    requests/s  p50 ms   p99 ms   to SQLite"
                        " CPU us/req CPU to SQLite\n",
                        seconds);
            if (!postmaster)
                std::printf("(the CPU figures of PostgreSQL count only the service: the server of --db is not ours)\n");
            long failures = 0;
            for (const int list : o.lists) {
                // The n connections are split over the backend's ports in turn. With n = 1, a
                // two-instance backend sends everything to its first port.
                for (const int n : {1, connections}) {
                    Figures sqlite;
                    for (const Backend &b : backends) {
                        const double cpuBefore = cpuOf(b);
                        Figures f = run(b.ports, n, seconds, list);
                        if (f.answered > 0)
                            f.cpuPerRequest = (cpuOf(b) - cpuBefore) / double(f.answered) * 1e6;
                        if (&b == &backends.front())
                            sqlite = f;
                        printRow(std::string(listNames[list]) + ", " + std::to_string(n) + " conn., " + b.label, f,
                                 sqlite);
                        failures += f.failures;
                    }
                }
            }
            if (failures) {
                std::printf("failed requests: %ld\n", failures);
                status = 1;
            }
            // Refusals are measured on SQLite and on the first PostgreSQL instance. If the SQLite
            // measurement fails, the PostgreSQL one is not tried.
            if (!printRefusals("SQLite", ports[0]) || !printRefusals("PostgreSQL", ports[1]))
                status = 1;
        }
        for (QProcess *p : {&sqlite, &first, &second, &baseFirst, &baseSecond}) {
            if (p->state() == QProcess::Running) {
                p->terminate();
                p->waitForFinished(10000);
            }
        }
    }
    // Stops only a cluster the benchmark started itself. Its folder goes with the temporary
    // directory when main returns.
    if (ownCluster)
        runTool(QStringLiteral("bash"), {script, "stop", uriFile});
    return status;
}
