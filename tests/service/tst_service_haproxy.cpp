// Two instances of plivora-service on one PostgreSQL database behind Debian's
// HAProxy with the PROXY protocol (send-proxy-v2), as the operator's guide sets
// them up: a client walks every list through the balancer while one instance
// is stopped under it, and both access logs name the client, not the balancer.

#include "support/PgTestDatabase.h"
#include "support/TlsTestClient.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>

#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Appended after "?" to every count and chunk request, so each request carries its own credentials
// and no session is needed across a change of instance.
const std::string credentials = "USER=1001&PW=Waesche2026";
// The client stands for a PC of a home; the balancer and the instances are on 127.0.0.1.
const std::string clientAddress = "127.0.0.2";

// One list to walk: a count request, then chunk requests whose key parameter is the first cell of
// the last row received, starting from firstKey; each name in filters is sent with an empty value.
struct ListWalk
{
    const char *countPath;
    const char *chunkPath;
    const char *keyName;
    const char *firstKey;
    QStringList filters;
};

// Walked in this order; the instance stop happens inside the first list's walk, so the later lists
// run entirely on the remaining instance.
const ListWalk lists[] = {
    {"/BewohnerInit", "/BewohnerChunk", "LBWNum", "0", {"BewNum", "Vorname", "Name", "WB"}},
    {"/WaescheInit",
     "/WaescheChunk",
     "LetzteID",
     "S000000",
     {"WaescheID", "BewNum", "Vorname", "Name", "ARTNR", "Artikel", "Charge", "Groesse", "MaxWasch", "AnzWasch",
      "AngVor", "AngNach", "EingVor", "EingNach", "AusgVor", "AusgNach"}},
    {"/WaschInit",
     "/WaschChunk",
     "LetzteID",
     "0",
     {"WaescheID", "BewNum", "Vorname", "Name", "ARTNR", "Artikel", "Charge", "Groesse", "MaxWasch", "AnzWasch",
      "AngVor", "AngNach", "EingVor", "EingNach", "AusgVor", "AusgNach"}},
};

// The first cells of a table reply's rows, in order.
std::optional<QStringList> firstCells(const std::string &body)
{
    // Each child of the root element is taken as a row and each grandchild as a cell; only the
    // first cell's text per row is kept. A row with no cells yields an empty string, which the
    // walk reads as the end row.
    QXmlStreamReader xml(QByteArray::fromStdString(body));
    QStringList cells;
    // An empty or non-XML body has no root element and gives nullopt, which the caller's QVERIFY
    // turns into a failure.
    if (!xml.readNextStartElement())
        return std::nullopt;
    while (xml.readNextStartElement()) {
        QString first;
        bool seen = false;
        while (xml.readNextStartElement()) {
            const QString text = xml.readElementText();
            // std::exchange returns false only on the first cell, so first keeps that text; later
            // cells are still read so the reader moves past them to the next row.
            if (!std::exchange(seen, true))
                first = text;
        }
        cells << first;
    }
    // A parse error after some rows discards them all rather than returning a partial list.
    if (xml.hasError())
        return std::nullopt;
    return cells;
}

// A port free just now, for HAProxy's front (it takes no port 0 from a test).
unsigned short freePort()
{
    // The socket is bound to port 0 on loopback so the kernel picks a port, which getsockname
    // reads back before the socket is closed; any failed step leaves 0, which initTestCase
    // rejects.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned short port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// One service process, whose standard output file is both its access log and its start-up
// announcement, with the two ports parsed from that announcement.
struct Instance
{
    QProcess process;
    QString accessLogPath;
    unsigned short port = 0;
    unsigned short metricsPort = 0;

    // The whole file is reread on each call; an empty string comes back when it cannot be opened.
    QString accessLog() const
    {
        QFile file(accessLogPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

} // namespace

class TestServiceHaproxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void walkSurvivesAnInstanceStopping();

private:
    bool start(Instance &instance, const QString &name);
    // One request through the balancer; on a connection cut under it (an
    // instance stopping) once more on a new connection, as the desktop client does.
    std::optional<TestReply> get(const std::string &target);
    // The instance that answered the latest request.
    Instance *lastServer();

    // Holds the logs, error files and the HAProxy configuration, and is the instances' working
    // directory.
    QTemporaryDir m_dir;
    std::optional<PgTestDatabase> m_pg;
    // Index i becomes HAProxy's server s<i>.
    Instance m_instances[2];
    QProcess m_haproxy;
    unsigned short m_port = 0;
    std::optional<TlsTestClient> m_client;
    // One per call of get, a retried request not counted again; lastServer waits until the logs
    // show this many client lines.
    int m_requests = 0;
};

// Both listeners are started on port 0 so the service chooses them; the stdout file is then polled
// every 50 ms until the ready announcement appears, for at most 30 s or until the process exits,
// and on failure the .err file is printed.
bool TestServiceHaproxy::start(Instance &instance, const QString &name)
{
    instance.accessLogPath = m_dir.filePath(name + QStringLiteral(".log"));
    instance.process.setProgram(QStringLiteral(PLIVORA_SERVICE_EXE));
    instance.process.setArguments({"--db", m_pg->uri(), "--port", "0", "--metrics-port", "0", "--proxy-protocol",
                                   "--trusted-proxy", "127.0.0.1", "--db-connections", "2"});
    instance.process.setWorkingDirectory(m_dir.path());
    // Truncate keeps the ready pattern from matching output of an earlier process writing to the
    // same name.
    instance.process.setStandardOutputFile(instance.accessLogPath, QIODevice::Truncate);
    instance.process.setStandardErrorFile(m_dir.filePath(name + QStringLiteral(".err")));
    instance.process.start();
    QDeadlineTimer deadline(30000);
    const QRegularExpression ready(QStringLiteral("metrics on 127\\.0\\.0\\.1:(\\d+)\nlistening on [^\n]*:(\\d+)\n"));
    while (!deadline.hasExpired() && instance.process.state() != QProcess::NotRunning) {
        const auto match = ready.match(instance.accessLog());
        if (match.hasMatch()) {
            instance.metricsPort = static_cast<unsigned short>(match.captured(1).toUInt());
            instance.port = static_cast<unsigned short>(match.captured(2).toUInt());
            return true;
        }
        QThread::msleep(50);
    }
    QFile err(m_dir.filePath(name + QStringLiteral(".err")));
    err.open(QIODevice::ReadOnly);
    qWarning() << name << "did not start:" << err.readAll();
    return false;
}

void TestServiceHaproxy::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Only these two directories are searched, not PATH.
    const QString haproxy = QStandardPaths::findExecutable(QStringLiteral("haproxy"), {"/usr/sbin", "/usr/bin"});
    QVERIFY2(!haproxy.isEmpty(), "HAProxy is not installed: scripts/setup.sh test installs the package haproxy");
    m_pg.emplace(QStringLiteral("tst_service_haproxy"));
    QVERIFY2(m_pg->isValid(), qPrintable(m_pg->error()));
    // The demo data must give every list more than 30 rows, which the walk checks before relying
    // on several chunks.
    QProcess init;
    init.start(QStringLiteral(PLIVORA_SERVICE_EXE),
               {"--init-demo", "--db", m_pg->uri(), "--wearers", "40", "--items", "60", "--washes", "250"});
    QVERIFY(init.waitForFinished(60000));
    QVERIFY2(init.exitCode() == 0, init.readAllStandardError().constData());
    // One after the other: the first makes the certificate both use.
    QVERIFY(start(m_instances[0], QStringLiteral("one")));
    QVERIFY(start(m_instances[1], QStringLiteral("two")));

    m_port = freePort();
    QVERIFY(m_port != 0);
    // The configuration of the operator's guide, with the test's ports and quicker checks.
    QString config = QStringLiteral("global\n"
                                    "    log stderr format short local0\n"
                                    "defaults\n"
                                    "    mode tcp\n"
                                    "    timeout connect 2s\n"
                                    "    timeout client 60s\n"
                                    "    timeout server 60s\n"
                                    "    option redispatch\n"
                                    "    retries 3\n"
                                    "frontend plivora\n"
                                    "    bind 127.0.0.1:%1\n"
                                    "    default_backend plivora-instances\n"
                                    "backend plivora-instances\n"
                                    "    balance roundrobin\n"
                                    "    option httpchk GET /healthz\n")
                         .arg(m_port);
    // Each server gets a PROXY v2 header and a health check on its metrics port every 200 ms; with
    // fall 1 a single failed check takes it out, and redispatch with retries 3 sends a failed
    // connection to the other server.
    for (int i = 0; i < 2; ++i)
        config += QStringLiteral("    server s%1 127.0.0.1:%2 send-proxy-v2 check port %3 inter 200ms fall 1 rise 1\n")
                      .arg(i)
                      .arg(m_instances[i].port)
                      .arg(m_instances[i].metricsPort);
    QFile file(m_dir.filePath(QStringLiteral("haproxy.cfg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config.toUtf8());
    file.close();
    // Merged channels let the failure message below show what HAProxy logged to stderr.
    m_haproxy.setProcessChannelMode(QProcess::MergedChannels);
    // -db keeps HAProxy in the foreground so QProcess can track and stop it.
    m_haproxy.start(haproxy, {"-db", "-f", file.fileName()});
    QVERIFY2(m_haproxy.waitForStarted(10000), "HAProxy did not start");

    m_client.emplace(m_port);
    m_client->setSourceAddress(clientAddress);
    QDeadlineTimer deadline(15000);
    bool connected = false;
    // HAProxy may not listen yet right after starting, so connecting is retried every 100 ms until
    // it succeeds, 15 s pass or HAProxy exits.
    while (!(connected = m_client->connect()) && !deadline.hasExpired() && m_haproxy.state() == QProcess::Running)
        QThread::msleep(100);
    QVERIFY2(connected, m_haproxy.readAll().constData());
}

void TestServiceHaproxy::cleanupTestCase()
{
    // The client goes first so its connection is closed before the servers behind it stop.
    m_client.reset();
    for (Instance &instance : m_instances)
        if (instance.process.state() != QProcess::NotRunning) {
            instance.process.terminate();
            instance.process.waitForFinished(15000);
        }
    if (m_haproxy.state() != QProcess::NotRunning) {
        m_haproxy.terminate();
        if (!m_haproxy.waitForFinished(5000))
            m_haproxy.kill();
        m_haproxy.waitForFinished(5000);
    }
}

std::optional<TestReply> TestServiceHaproxy::get(const std::string &target)
{
    ++m_requests;
    if (auto reply = m_client->get(target))
        return reply;
    m_client.emplace(m_port);
    m_client->setSourceAddress(clientAddress);
    if (!m_client->connect())
        return std::nullopt;
    return m_client->get(target);
}

Instance *TestServiceHaproxy::lastServer()
{
    // A line is written once its reply is out: wait until every request has its line.
    const QString mark = QStringLiteral(" 127.0.0.2 GET ");
    QDeadlineTimer deadline(5000);
    // The wait ends after 5 s even if lines are missing; the choice below then uses whatever is
    // logged.
    while (m_instances[0].accessLog().count(mark) + m_instances[1].accessLog().count(mark) < m_requests
           && !deadline.hasExpired())
        QThread::msleep(20);
    // Then the latest of the two logs' last lines, by its time stamp (ISO 8601 in UTC sorts as text).
    Instance *latest = nullptr;
    QString latestTime;
    for (Instance &instance : m_instances) {
        const QStringList lines = instance.accessLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Only a last line that is a client GET counts, and its first field is compared as text;
        // on equal time stamps the earlier instance in the array is kept. If neither qualifies the
        // result is null.
        if (!lines.isEmpty() && lines.last().contains(mark)
            && lines.last().section(QLatin1Char(' '), 0, 0) > latestTime) {
            latestTime = lines.last().section(QLatin1Char(' '), 0, 0);
            latest = &instance;
        }
    }
    return latest;
}

void TestServiceHaproxy::walkSurvivesAnInstanceStopping()
{
    bool stopped = false;
    for (const ListWalk &list : lists) {
        const auto count = get(std::string(list.countPath) + "?" + credentials);
        QVERIFY(count);
        QCOMPARE(count->status, 200);
        // The count is the text of the first row.
        const auto counted =
            QRegularExpression(QStringLiteral("<tr>(\\d+)</tr>")).match(QString::fromStdString(count->body));
        QVERIFY2(counted.hasMatch(), count->body.c_str());
        const int total = counted.captured(1).toInt();
        QVERIFY(total > 30);

        QStringList keys;
        QString key = QString::fromLatin1(list.firstKey);
        for (int chunk = 0;; ++chunk) {
            // A walk that never meets an empty first cell fails after 1000 chunks instead of
            // looping forever.
            QVERIFY2(chunk < 1000, "no end row");
            std::string target =
                std::string(list.chunkPath) + "?" + credentials + "&" + list.keyName + "=" + key.toStdString();
            for (const QString &filter : list.filters)
                target += "&" + filter.toStdString() + "=";
            const auto reply = get(target);
            QVERIFY2(reply, qPrintable(QStringLiteral("%1 chunk %2 failed").arg(list.chunkPath).arg(chunk)));
            QCOMPARE(reply->status, 200);
            const auto cells = firstCells(reply->body);
            QVERIFY(cells);
            bool ended = false;
            // Rows before the first empty cell are kept: first cells "S000010", "S000011", "" add
            // two keys and end the walk.
            for (const QString &first : *cells) {
                if (first.isEmpty()) {
                    ended = true;
                    break;
                }
                keys << first;
            }
            if (ended)
                break;
            // The next chunk starts after the last key received so far.
            key = keys.last();
            // In the middle of the first walk, the instance serving it stops.
            if (!stopped && chunk == 1) {
                Instance *serving = lastServer();
                QVERIFY(serving);
                serving->process.terminate();
                QVERIFY(serving->process.waitForFinished(15000));
                // Exit code 0 shows the service shut down in order on SIGTERM rather than being
                // killed.
                QCOMPARE(serving->process.exitCode(), 0);
                stopped = true;
            }
        }
        // Matching both the count and the number of distinct keys shows no record was skipped or
        // repeated across the change of instance.
        QCOMPARE(keys.size(), total);
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), total); // each record once
    }
    QVERIFY(stopped);

    // Both instances served the client, and both logged the client's own address.
    for (const Instance &instance : m_instances) {
        const QString log = instance.accessLog();
        QVERIFY2(log.contains(QStringLiteral(" 127.0.0.2 GET /")), qPrintable(log.right(1000)));
        QVERIFY2(!log.contains(QStringLiteral(" 127.0.0.1 GET /")), qPrintable(log.right(1000)));
    }
}

QTEST_GUILESS_MAIN(TestServiceHaproxy)
#include "tst_service_haproxy.moc"
