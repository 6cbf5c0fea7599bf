// The client side of the network benchmark, run inside the client's namespace
// by bench_network.sh:
//
//   bench_network_client load HOST PORT SHEET ROWS_PER_REQUEST
//       loads the list of sheet 0, 1 or 2 through the real data window at
//       LadeIntervall=0 with that ZeilenJeAbruf, from the demo customer;
//   bench_network_client fetch HOST PORT BYTES
//       fetches BYTES bytes from bench_network_bound_server as one response
//       through the program's channel, on a connection opened beforehand;
//   bench_network_client textbytes HOST PORT ROWS_PER_REQUEST
//       pages through the wash list as the loader does, without gzip, and
//       counts the reply bodies' bytes: the list's text as those replies carry it.
//
// Prints one line of name=value pairs.
#include "WindowLoad.h"
#include "contract/ChunkSize.h"
#include "exchange/ChunkRows.h"
#include "exchange/ContractText.h"
#include "exchange/LoginData.h"
#include "exchange/UPlivoraCom.h"
#include "net/TIdHTTP.h"
#include "platform/ErrorBox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: bench_network_client load HOST PORT SHEET ROWS_PER_REQUEST\n"
                         "       bench_network_client fetch HOST PORT BYTES\n"
                         "       bench_network_client textbytes HOST PORT ROWS_PER_REQUEST\n");
    return 2;
}

void setDemoLogin(LoginData &login, const QString &host, const QString &port, int rowsPerRequest)
{
    login.IPWebServer = host;
    login.PortWebServer = port;
    login.KDNummerPub = QStringLiteral("1001");
    login.PWPub = QStringLiteral("Waesche2026");
    login.ZeilenJeAbruf = rowsPerRequest;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Nanoseconds this thread has waited for a processor (the second field of
// its schedstat): on a busy machine a load also waits for its turn.
double threadRunQueueSeconds()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() / 1e9 : -1;
}

int load(const QString &host, const QString &port, int sheet, int rowsPerRequest)
{
    LoginData login;
    setDemoLogin(login, host, port, rowsPerRequest);
    // The window writes its width files into the working directory.
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const double cpuBefore = threadCpuSeconds();
    const double waitBefore = threadRunQueueSeconds();
    const benchload::WindowRun run = benchload::throughTheWindow(login, 0, sheet, 3600 * 1000);
    // The window's thread: parsing, the row walk, the grid and its painting
    // (the channel decodes on its own thread). Start-up and counts included.
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double waited = threadRunQueueSeconds() - waitBefore;
    std::printf("seconds=%.4f rows=%d late_ms=%.1f ui_cpu_s=%.3f ui_runqueue_s=%.3f counter=%s\n", run.seconds,
                run.rows, run.worstLateMs, cpu, waited, qPrintable(QString(run.counter).remove(QLatin1Char(' '))));
    return 0;
}

int fetch(const QString &host, const QString &port, qint64 bytes)
{
    TIdHTTP http;
    http.Request.setContentType(QStringLiteral("text/html"));
    auto url = [&](qint64 n) { return QStringLiteral("https://%1:%2 /bytes?n=%3").arg(host, port).arg(n); };
    http.Get(url(1)); // handshake outside the timing, as the load's counts open its connection
    QElapsedTimer clock;
    clock.start();
    http.Get(url(1)); // one round trip and the request's own cost: shows the link's delay
    const double probeMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    const QString body = http.Get(url(bytes));
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (body.size() != bytes)
        benchload::fail(QStringLiteral("asked for %1 bytes, got %2").arg(bytes).arg(body.size()));
    std::printf("seconds=%.4f bytes=%lld probe_ms=%.2f\n", seconds, static_cast<long long>(bytes), probeMs);
    return 0;
}

int textBytes(const QString &host, const QString &port, int rowsPerRequest)
{
    LoginData login;
    setDemoLogin(login, host, port, rowsPerRequest);
    TFPlivoraCom defaults(login);
    TWaschKom &record = defaults.WASCHTransfer;
    TIdHTTP http;
    http.Request.setContentType(QStringLiteral("text/html"));
    http.Request.setCharSet(QStringLiteral("UTF-8"));
    const QString rowsHeader = exchange::contractText(contract::rowsHeader);
    if (rowsPerRequest > contract::standardChunkRows)
        http.Request.CustomHeaders = {{rowsHeader, QString::number(rowsPerRequest)}};
    qint64 bytes = 0;
    int requests = 0;
    bool ended = false;
    const RowSink sink{[&](bool endRow) { ended = ended || endRow; }, {}};
    while (!ended) {
        std::optional<TIdHTTPReply> reply;
        bool failed = false;
        QObject context;
        http.GetReplyAsync(login.requestUrl(contract::washes.chunkPath, chunkQueryOf(login, record)), &context,
                           [&](const TIdHTTPReply &r, std::exception_ptr error) {
                               failed = bool(error);
                               reply = r;
                           });
        benchload::waitFor([&] { return reply.has_value(); }, 600000);
        if (failed || !reply || reply->body.isEmpty())
            benchload::fail(QStringLiteral("no chunk reply from the service"));
        ++requests;
        bytes += reply->body.toUtf8().size();
        record.XMLFile.LoadFromXML(reply->body);
        record.rowsInReply = exchange::confirmedRows(reply->header(rowsHeader.toLatin1()), rowsPerRequest);
        walkChunkRows(record, sink);
    }
    std::printf("bytes=%lld requests=%d rows=%d\n", static_cast<long long>(bytes), requests,
                record.AnzahlDatensaetzeGelesen);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    platform::setMessagePresenter(
        [](const platform::ShownMessage &m) { benchload::fail(QStringLiteral("message box: ") + m.text); });
    const QStringList args = app.arguments().mid(1);
    bool ok1 = false, ok2 = false;
    if (args.size() == 5 && args[0] == QLatin1String("load")) {
        const int sheet = args[3].toInt(&ok1);
        const int rows = args[4].toInt(&ok2);
        if (!ok1 || !ok2 || sheet < 0 || sheet > 2 || rows < 10 || rows > 5000)
            return usage();
        return load(args[1], args[2], sheet, rows);
    }
    if (args.size() == 4 && args[0] == QLatin1String("fetch")) {
        const qint64 bytes = args[3].toLongLong(&ok1);
        if (!ok1 || bytes < 1)
            return usage();
        return fetch(args[1], args[2], bytes);
    }
    if (args.size() == 4 && args[0] == QLatin1String("textbytes")) {
        const int rows = args[3].toInt(&ok1);
        if (!ok1 || rows < 10 || rows > 5000)
            return usage();
        return textBytes(args[1], args[2], rows);
    }
    return usage();
}
