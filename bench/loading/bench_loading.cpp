// Loading a whole list, timed side by side in one run:
//  1. the demo database's wash list (15 000 rows) through the real data window,
//     exchange and loader at LadeIntervall=0, against the same chunk GETs issued
//     back to back by the channel alone;
//  2. how late a 10 ms probe timer fires on the window's thread meanwhile, and
//     while loading from a server that takes 2 s for every reply.
#include "WindowLoad.h"
#include "contract/ListContract.h"
#include "exchange/ChunkRows.h"
#include "exchange/ContractText.h"
#include "exchange/LoginData.h"
#include "exchange/UPlivoraCom.h"
#include "platform/ErrorBox.h"
#include "support/ScriptedHttpsServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString customer = QStringLiteral("1001");
const QString password = QStringLiteral("Waesche2026");

using benchload::fail;
using benchload::throughTheWindow;
using benchload::WindowRun;

struct ChannelRun
{
    double seconds = 0;
    int requests = 0;
    int rows = 0;
};

// The same GETs, one after the other on the calling thread, each key taken
// from the reply before (the one part of the row walk the next request needs).
ChannelRun channelAlone(LoginData &login)
{
    TFPlivoraCom defaults(login);
    TWaschKom &record = defaults.WASCHTransfer;
    TIdHTTP http;
    http.Request.setContentType(QStringLiteral("text/html"));
    http.Request.setCharSet(QStringLiteral("UTF-8"));
    http.Get(login.loginUrl()); // the connection is open before the clock starts, as after the login
    ChannelRun run;
    bool ended = false;
    const RowSink sink{[&](bool endRow) {
                           ended = ended || endRow;
                           run.rows += endRow ? 0 : 1;
                       },
                       {}};
    QElapsedTimer clock;
    clock.start();
    while (!ended) {
        const QString reply = http.Get(login.requestUrl(contract::washes.chunkPath, chunkQueryOf(login, record)));
        ++run.requests;
        if (reply.isEmpty())
            fail(QStringLiteral("empty chunk reply from the service"));
        record.XMLFile.LoadFromXML(reply);
        walkChunkRows(record, sink);
    }
    run.seconds = clock.nsecsElapsed() / 1e9;
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    platform::setMessagePresenter(
        [](const platform::ShownMessage &m) { fail(QStringLiteral("message box: ") + m.text); });
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const QString db = dir.filePath(QStringLiteral("demo.db"));

    QProcess demo;
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(PLIVORA_SERVICE_EXE), {QStringLiteral("--init-demo"), QStringLiteral("--db"), db});
    if (!demo.waitForFinished(300000) || demo.exitCode() != 0)
        fail(QStringLiteral("--init-demo failed: ") + QString::fromLocal8Bit(demo.readAll()));

    // The access log, a line per request, goes into a file: a pipe nobody
    // reads (the channel's run blocks this thread) would stall the service.
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString serviceOutput = dir.filePath(QStringLiteral("service.out"));
    service.setStandardOutputFile(serviceOutput);
    service.start(QStringLiteral(PLIVORA_SERVICE_EXE),
                  {QStringLiteral("--db"), db, QStringLiteral("--port"), QStringLiteral("0")});
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)\n"));
    QRegularExpressionMatch match;
    for (int waited = 0; waited < 600 && !match.hasMatch(); ++waited) {
        service.waitForFinished(100); // a pause that ends early if the service fails
        QFile file(serviceOutput);
        match = listening.match(QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()));
    }
    if (!match.hasMatch())
        fail(QStringLiteral("the service did not start"));

    LoginData login;
    login.IPWebServer = QStringLiteral("127.0.0.1");
    login.PortWebServer = match.captured(1);
    login.KDNummerPub = customer;
    login.PWPub = password;

    // The machine may be shared: the two runs take turns, and each one's best
    // and median of three rounds are compared.
    std::vector<ChannelRun> channels;
    std::vector<WindowRun> windows;
    for (int round = 0; round < 3; ++round) {
        channels.push_back(channelAlone(login));
        windows.push_back(throughTheWindow(login, 0, 2, 600000));
    }
    service.terminate();
    service.waitForFinished(30000);
    std::vector<double> c, w, late;
    for (const ChannelRun &r : channels)
        c.push_back(r.seconds);
    for (const WindowRun &r : windows) {
        w.push_back(r.seconds);
        late.push_back(r.worstLateMs);
    }
    std::sort(c.begin(), c.end());
    std::sort(w.begin(), w.end());
    std::sort(late.begin(), late.end());

    std::printf("Whole wash list of the demo database (--init-demo), reference service on loopback, 3 rounds\n");
    std::printf("  channel alone, GETs back to back: best %.3f s, median %.3f s (%d requests, %d rows)\n", c[0], c[1],
                channels[0].requests, channels[0].rows);
    std::printf("  data window at LadeIntervall=0:   best %.3f s, median %.3f s (%d rows, counter \"%s\")\n", w[0],
                w[1], windows[0].rows, qPrintable(windows[0].counter));
    std::printf("  ratio window / channel: best %.2f, median %.2f\n", w[0] / c[0], w[1] / c[1]);
    std::printf("  worst lateness of a 10 ms probe timer (show and loading) per round, sorted: %.1f, %.1f, %.1f ms\n",
                late[0], late[1], late[2]);

    // A server that takes 2 s for every reply, at the standard pace: the window keeps answering.
    testsupport::ScriptedHttpsServer slow;
    std::string rows;
    for (int r = 0; r < 10; ++r)
        rows += "<tr><td>" + std::to_string(1000 + r)
                + "</td><td>Name</td><td>Vorname</td><td>1</td><td>2</td>"
                  "<td>WB</td></tr>";
    slow.setHandler([&](const testsupport::RecordedRequest &request) {
        testsupport::ScriptedReply reply = request.path.find("Init") != std::string::npos
                                               ? testsupport::ScriptedReply::xml("<table><tr>999</tr></table>")
                                               : testsupport::ScriptedReply::xml("<table>" + rows + "</table>");
        reply.trickle = {1 << 20, std::chrono::milliseconds(2000)}; // everything in one piece, after 2 s
        return reply;
    });
    LoginData slowLogin;
    slowLogin.IPWebServer = QStringLiteral("127.0.0.1");
    slowLogin.PortWebServer = QString::number(slow.port());
    slowLogin.KDNummerPub = customer;
    slowLogin.PWPub = password;
    QElapsedTimer showClock;
    showClock.start();
    const WindowRun slowRun = throughTheWindow(slowLogin, 500, 0, 9000);
    std::printf("Server delaying every reply by 2 s, LadeIntervall 500 (show with three counts: %.1f s)\n",
                showClock.nsecsElapsed() / 1e9 - slowRun.seconds);
    std::printf("  %.1f s of loading, %d rows, worst lateness of a 10 ms probe timer: %.1f ms\n", slowRun.seconds,
                slowRun.rows, slowRun.worstLateMs);
    return 0;
}
