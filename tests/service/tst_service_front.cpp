// plivora-service behind a load balancer and under its operator: the PROXY
// protocol from trusted proxies only, limits and logs keyed by the client it
// names, a login lock-out that stops the guesser but not the clients that logged
// in before, metrics and health on their own port, the drain on SIGTERM and the
// readiness reported to systemd.

#include "net/TIdHTTP.h"
#include "support/PgTestDatabase.h"
#include "support/ProxyHeaders.h"
#include "support/TlsTestClient.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <optional>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const std::string login = "/Login?USER=1001&PW=Waesche2026";

std::string loginOf(const std::string &customer, const std::string &password)
{
    return "/Login?USER=" + customer + "&PW=" + password;
}

std::string v1Header(const std::string &client)
{
    return "PROXY TCP4 " + client + " 127.0.0.1 40000 443\r\n";
}

// A request as the desktop client sends it, with the cookie it keeps.
std::optional<TestReply> getWithCookie(TlsTestClient &client, unsigned short port, const std::string &target,
                                       const std::string &cookie)
{
    std::string request = TlsTestClient::clientRequest(target, port);
    if (!cookie.empty())
        request.insert(request.size() - 2, "Cookie: " + cookie + "\r\n");
    if (!client.sendRaw(request))
        return std::nullopt;
    return client.readReply();
}

// The name=value of a reply's Set-Cookie; empty when it sets none.
std::string cookieOf(const TestReply &reply)
{
    const auto it = reply.headers.find("set-cookie");
    return it == reply.headers.end() ? std::string() : it->second.substr(0, it->second.find(';'));
}

// Logs in as 1001 from `source` and returns the device cookie it was given.
std::string loggedIn(unsigned short port, const std::string &source)
{
    TlsTestClient client(port);
    client.setSourceAddress(source);
    if (!client.connect())
        return {};
    const auto reply = client.get(login);
    return reply && reply->status == 200 ? cookieOf(*reply) : std::string();
}

int statusOf(const std::optional<TestReply> &reply)
{
    return reply ? reply->status : -1;
}

// A plain HTTP GET on the metrics port: status and body.
std::pair<int, QString> plainGet(unsigned short port, const std::string &path)
{
    const auto raw =
        plainExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", std::chrono::seconds(10));
    if (!raw)
        return {-1, {}};
    const QString text = QString::fromStdString(*raw);
    const auto status = QRegularExpression(QStringLiteral("^HTTP/1\\.1 (\\d{3}) ")).match(text);
    const qsizetype bodyStart = text.indexOf(QStringLiteral("\r\n\r\n"));
    return {status.hasMatch() ? status.captured(1).toInt() : 0, bodyStart < 0 ? QString() : text.mid(bodyStart + 4)};
}

// The samples of a Prometheus text page by series ("name{labels}"); empty when
// a line breaks the format.
QMap<QString, double> samples(const QString &page)
{
    static const QRegularExpression comment(
        QStringLiteral("^# (HELP [a-z_]+ .+|TYPE [a-z_]+ (counter|gauge|histogram))$"));
    static const QRegularExpression sample(
        QStringLiteral("^([a-z_]+(?:\\{[a-z_]+=\"[^\"]*\"(?:,[a-z_]+=\"[^\"]*\")*\\})?) (\\S+)$"));
    QMap<QString, double> out;
    for (const QString &line : page.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (comment.match(line).hasMatch())
            continue;
        const auto m = sample.match(line);
        bool ok = false;
        const double value = m.hasMatch() ? m.captured(2).toDouble(&ok) : 0;
        if (!ok) {
            qWarning() << "not in the text format:" << line;
            return {};
        }
        out.insert(m.captured(1), value);
    }
    return out;
}

// A datagram socket standing for systemd's notification socket.
class NotifySocket
{
public:
    explicit NotifySocket(const QString &path) : m_path(path.toStdString())
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    bool isValid() const { return m_fd >= 0; }
    // Waits up to five seconds for a message holding `line` (messages are lines of KEY=VALUE).
    bool receives(const QString &line)
    {
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0)
                m_seen << QString::fromUtf8(buffer, int(n)).split(QLatin1Char('\n'));
            if (m_seen.contains(line))
                return true;
        }
        qWarning() << "notifications:" << m_seen;
        return m_seen.contains(line);
    }

private:
    std::string m_path;
    int m_fd = -1;
    QStringList m_seen;
};

// One running service with its access log in a file and its notices collected.
struct Instance
{
    QProcess process;
    QString accessLogPath;
    QByteArray notices;
    unsigned short port = 0;
    unsigned short metricsPort = 0;

    QByteArray accessLog() const
    {
        QFile file(accessLogPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Waits up to five seconds for the text among the notices on standard error.
    bool noticeShows(const QString &text)
    {
        QDeadlineTimer deadline(5000);
        for (;;) {
            notices += process.readAllStandardError();
            if (QString::fromUtf8(notices).contains(text))
                return true;
            if (deadline.hasExpired() || process.state() != QProcess::Running) {
                qWarning() << "notices so far:" << notices;
                return false;
            }
            process.waitForReadyRead(100);
        }
    }
    // Waits for an access-log line of the address, path and status.
    bool accessLogShows(const QString &address, const QString &path, int status)
    {
        const QRegularExpression line(QStringLiteral("^\\S+ %1 GET %2 %3 ")
                                          .arg(QRegularExpression::escape(address), QRegularExpression::escape(path))
                                          .arg(status),
                                      QRegularExpression::MultilineOption);
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            if (line.match(QString::fromUtf8(accessLog())).hasMatch())
                return true;
            QThread::msleep(50);
        }
        qWarning() << "access log:" << accessLog().right(2000);
        return false;
    }
};

} // namespace

class TestServiceFront : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void proxyHeaderNamesTheClient_data();
    void proxyHeaderNamesTheClient();
    void proxyHeaderRefused_data();
    void proxyHeaderRefused();
    void limitsKeyTheClientBehindTheProxy();
    void lockoutSparesClientsThatLoggedIn();
    void lockoutHoldsOnEveryInstance();
    void desktopClientReturnsItsDeviceCookie();
    void metricsCountRequests();
    void healthFollowsTheDatabase();
    void sigtermLetsRequestsInFlightFinish_data();
    void sigtermLetsRequestsInFlightFinish();

private:
    bool start(Instance &instance, const QStringList &extra);
    static bool stop(Instance &instance);

    QTemporaryDir m_dir;
    std::optional<PgTestDatabase> m_pg;
    QString m_db;
    int m_started = 0;
};

bool TestServiceFront::start(Instance &instance, const QStringList &extra)
{
    instance.accessLogPath = m_dir.filePath(QStringLiteral("access-%1.log").arg(++m_started));
    instance.process.setProgram(QStringLiteral(PLIVORA_SERVICE_EXE));
    instance.process.setArguments(QStringList{"--db", m_db, "--port", "0"} + extra);
    instance.process.setWorkingDirectory(m_dir.path());
    instance.process.setStandardOutputFile(instance.accessLogPath, QIODevice::Truncate);
    instance.process.start();
    if (!instance.process.waitForStarted(10000))
        return false;
    const QRegularExpression listening(QStringLiteral("listening on [^\\n]*:(\\d+)\\n"));
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && instance.process.state() == QProcess::Running) {
        const auto match = listening.match(QString::fromUtf8(instance.accessLog()));
        if (match.hasMatch()) {
            instance.port = static_cast<unsigned short>(match.captured(1).toUInt());
            const auto metrics = QRegularExpression(QStringLiteral("metrics on 127\\.0\\.0\\.1:(\\d+)\\n"))
                                     .match(QString::fromUtf8(instance.accessLog()));
            if (metrics.hasMatch())
                instance.metricsPort = static_cast<unsigned short>(metrics.captured(1).toUInt());
            return true;
        }
        QThread::msleep(50);
    }
    qWarning() << "service did not start:" << instance.process.readAllStandardError();
    return false;
}

bool TestServiceFront::stop(Instance &instance)
{
    instance.process.terminate();
    return instance.process.waitForFinished(15000) && instance.process.exitStatus() == QProcess::NormalExit
           && instance.process.exitCode() == 0;
}

void TestServiceFront::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (qgetenv("PLIVORA_TEST_BACKEND") == "postgresql") {
        m_pg.emplace(QStringLiteral("tst_service_front"));
        QVERIFY2(m_pg->isValid(), qPrintable(m_pg->error()));
        m_db = m_pg->uri();
    } else {
        m_db = m_dir.filePath(QStringLiteral("front.db"));
    }
    QProcess init;
    init.start(QStringLiteral(PLIVORA_SERVICE_EXE),
               {"--init-demo", "--db", m_db, "--customers", "2", "--wearers", "25", "--items", "40", "--washes", "60"});
    QVERIFY(init.waitForFinished(60000));
    QVERIFY2(init.exitCode() == 0, init.readAllStandardError().constData());
}

void TestServiceFront::proxyHeaderNamesTheClient_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("client"); // as the access log names it
    const std::string four("\xC0\x00\x02\x07\x7F\x00\x00\x01\x9C\x40\x01\xBB", 12);
    std::string six(36, '\0');
    six[0] = '\x20', six[1] = '\x01', six[2] = '\x0d', six[3] = '\xb8', six[15] = '\x09';
    QTest::newRow("v1 IPv4") << QByteArray::fromStdString(v1Header("198.51.100.4")) << "198.51.100.4";
    QTest::newRow("v1 IPv6") << QByteArray("PROXY TCP6 2001:db8::5 ::1 40000 443\r\n") << "2001:db8::5";
    QTest::newRow("v2 IPv4") << QByteArray::fromStdString(testsupport::proxyV2Header(1, 0x11, four)) << "192.0.2.7";
    QTest::newRow("v2 IPv6") << QByteArray::fromStdString(testsupport::proxyV2Header(1, 0x21, six)) << "2001:db8::9";
    // The balancer's own check: the connection stands for the balancer itself.
    QTest::newRow("v2 LOCAL") << QByteArray::fromStdString(testsupport::proxyV2Header(0, 0x00, "")) << "127.0.0.1";
}

void TestServiceFront::proxyHeaderNamesTheClient()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, client);
    Instance service;
    QVERIFY(start(service, {"--proxy-protocol", "--trusted-proxy", "127.0.0.1"}));
    TlsTestClient proxied(service.port);
    proxied.setPreamble(header.toStdString());
    QVERIFY(proxied.connect());
    // Two requests on the one connection: the header comes once, before the handshake.
    for (const std::string &path : {login, std::string("/WaschInit?USER=1001&PW=Waesche2026")}) {
        const auto reply = proxied.get(path);
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
    }
    QVERIFY(service.accessLogShows(client, QStringLiteral("/Login"), 200));
    QVERIFY(service.accessLogShows(client, QStringLiteral("/WaschInit"), 200));
    // A client that is no proxy is served as it is, under its own address.
    TlsTestClient direct(service.port);
    direct.setSourceAddress("127.0.0.2");
    QVERIFY(direct.connect());
    const auto reply = direct.get(login);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QVERIFY(service.accessLogShows(QStringLiteral("127.0.0.2"), QStringLiteral("/Login"), 200));
    QVERIFY(stop(service));
}

void TestServiceFront::proxyHeaderRefused_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("preamble");
    QTest::addColumn<QString>("notice");
    QTest::newRow("untrusted sender, v1") << "127.0.0.2" << QByteArray::fromStdString(v1Header("192.0.2.7"))
                                          << "127.0.0.2:\\d+: connection refused: a PROXY header from an address "
                                             "that is no trusted proxy";
    QTest::newRow("untrusted sender, v2")
        << "127.0.0.2" << QByteArray::fromStdString(testsupport::proxyV2Header(0, 0x00, ""))
        << "127.0.0.2:\\d+: connection refused: a PROXY header from an address that is no trusted proxy";
    QTest::newRow("trusted, no header") << "127.0.0.1" << QByteArray()
                                        << "127.0.0.1:\\d+: connection refused: a trusted proxy sent no valid PROXY "
                                           "header \\(no PROXY header\\)";
    QTest::newRow("trusted, garbage") << "127.0.0.1" << QByteArray("PROXY TCP4 nonsense\r\n")
                                      << "connection refused: a trusted proxy sent no valid PROXY header \\(version 1";
    QTest::newRow("trusted, v2 too long")
        << "127.0.0.1" << QByteArray::fromStdString(testsupport::proxyV2Header(1, 0x11, std::string(3000, 'x')))
        << "connection refused: a trusted proxy sent no valid PROXY header \\(version 2 header of 3016 bytes";
}

void TestServiceFront::proxyHeaderRefused()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, preamble);
    QFETCH(QString, notice);
    Instance service;
    QVERIFY(start(service, {"--proxy-protocol", "--trusted-proxy", "127.0.0.1/32"}));
    TlsTestClient client(service.port);
    client.setSourceAddress(source.toStdString());
    client.setPreamble(preamble.toStdString());
    QVERIFY2(!client.connect(), "the connection was served");
    QDeadlineTimer deadline(5000);
    const QRegularExpression expected(notice);
    while (!expected.match(QString::fromUtf8(service.notices)).hasMatch() && !deadline.hasExpired()) {
        service.notices += service.process.readAllStandardError();
        service.process.waitForReadyRead(100);
    }
    QVERIFY2(expected.match(QString::fromUtf8(service.notices)).hasMatch(), service.notices.constData());
    // Nothing of it reached the access log, and the service serves on.
    QVERIFY(!service.accessLog().contains(" GET "));
    TlsTestClient proxied(service.port);
    proxied.setPreamble(v1Header("192.0.2.1"));
    QVERIFY(proxied.connect());
    const auto reply = proxied.get(login);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QVERIFY(stop(service));
}

// Behind the balancer every connection comes from its address: the connection
// limit and the failed-login throttle must see each client apart.
void TestServiceFront::limitsKeyTheClientBehindTheProxy()
{
    Instance service;
    QVERIFY(start(service, {"--proxy-protocol", "--trusted-proxy", "127.0.0.1", "--max-per-address", "2",
                            "--login-failures", "2"}));
    std::vector<std::unique_ptr<TlsTestClient>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<TlsTestClient>(service.port));
        held.back()->setPreamble(v1Header("192.0.2.7"));
        QVERIFY(held.back()->connect());
    }
    TlsTestClient third(service.port);
    third.setPreamble(v1Header("192.0.2.7"));
    QVERIFY2(!third.connect(), "a third connection of one client was served");
    QVERIFY(service.noticeShows(QStringLiteral("192.0.2.7 holds 2 connections")));
    TlsTestClient other(service.port);
    other.setPreamble(v1Header("192.0.2.8"));
    QVERIFY(other.connect());

    // Two failed logins lock out the guesser's address, not the other client's.
    for (int i = 0; i < 2; ++i) {
        const auto reply = held.front()->get(loginOf("9998", "falsch"));
        QVERIFY(reply);
        QCOMPARE(reply->status, 401);
    }
    QVERIFY(service.noticeShows(QStringLiteral("192.0.2.7: 2 failed logins")));
    auto reply = held.back()->get(loginOf("1002", "Waesche2026"));
    QVERIFY(reply);
    QCOMPARE(reply->status, 429);
    reply = other.get(loginOf("1002", "Waesche2026"));
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QVERIFY(stop(service));
}

void TestServiceFront::lockoutSparesClientsThatLoggedIn()
{
    Instance service;
    QVERIFY(start(service, {"--login-failures", "3", "--login-window", "60"}));
    const unsigned short port = service.port;
    // Two colleagues of one home, one address, one customer number: logged in earlier.
    TlsTestClient loading(port);
    QVERIFY(loading.connect());
    auto reply = loading.get(login);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    const std::string loadingCookie = cookieOf(*reply);
    QVERIFY2(loadingCookie.starts_with("plivora_device=v1."), loadingCookie.c_str());
    const std::string colleagueCookie = loggedIn(port, "127.0.0.1");
    QVERIFY(!colleagueCookie.empty());
    QVERIFY(colleagueCookie != loadingCookie);

    // A third person at the same address types wrong passwords.
    TlsTestClient guesser(port);
    QVERIFY(guesser.connect());
    for (const char *password : {"falsch", "Waesche2025", "waesche2026"})
        QCOMPARE(statusOf(guesser.get(loginOf("1001", password))), 401);
    QVERIFY(service.noticeShows(QStringLiteral("127.0.0.1: 3 failed logins within 60 s")));
    QVERIFY(service.noticeShows(QStringLiteral("customer \"1001\": 3 failed logins within 60 s")));

    // Locked out, even with the right password: its answer must not tell a right guess.
    for (const std::string &path :
         {login, std::string("/WaschInit?USER=1001&PW=Waesche2026"), loginOf("1002", "Waesche2026")}) {
        reply = guesser.get(path);
        QVERIFY(reply);
        QCOMPARE(reply->status, 429);
        QVERIFY(!reply->headers["retry-after"].empty());
        QCOMPARE(cookieOf(*reply), std::string());
    }
    // A cookie of one customer is no pass for another.
    QCOMPARE(statusOf(getWithCookie(guesser, port, loginOf("1002", "Waesche2026"), colleagueCookie)), 429);

    // The list that was loading keeps loading.
    for (const std::string &path : {std::string("/WaschInit?USER=1001&PW=Waesche2026"),
                                    std::string("/BewohnerChunk?USER=1001&PW=Waesche2026&LBWNum=0&BewNum=&Vorname="
                                                "&Name=&WB=")}) {
        reply = getWithCookie(loading, port, path, loadingCookie);
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
    }
    // The colleague logs in anew, on a new connection, and keeps its cookie.
    TlsTestClient colleague(port);
    QVERIFY(colleague.connect());
    reply = getWithCookie(colleague, port, login, colleagueCookie);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QCOMPARE(cookieOf(*reply), std::string());
    // The colleague's own typing error counts against its cookie alone.
    QCOMPARE(statusOf(getWithCookie(colleague, port, loginOf("1001", "tippfehler"), colleagueCookie)), 401);
    QCOMPARE(statusOf(getWithCookie(colleague, port, login, colleagueCookie)), 200);
    QVERIFY(stop(service));
}

// On PostgreSQL the counts and the cookies' key are in the database: a guesser
// that moves to another instance stays locked out there, and a cookie of one
// instance is good on the other.
void TestServiceFront::lockoutHoldsOnEveryInstance()
{
    if (!m_pg)
        QSKIP("instances share counts through PostgreSQL: checked in the PostgreSQL run");
    Instance first, second;
    // A window of its own: on PostgreSQL the counts of the tests before are still in it.
    QVERIFY(start(first, {"--login-failures", "3", "--login-window", "50"}));
    QVERIFY(start(second, {"--login-failures", "3", "--login-window", "50"}));
    const std::string cookie = loggedIn(first.port, "127.0.0.3");
    QVERIFY(!cookie.empty());

    TlsTestClient guesser(first.port);
    guesser.setSourceAddress("127.0.0.4");
    QVERIFY(guesser.connect());
    for (const char *password : {"falsch", "Waesche2025", "waesche2026"})
        QCOMPARE(statusOf(guesser.get(loginOf("1002", password))), 401);
    QCOMPARE(statusOf(guesser.get(loginOf("1002", "nochmal"))), 429);

    TlsTestClient moved(second.port);
    moved.setSourceAddress("127.0.0.4");
    QVERIFY(moved.connect());
    QCOMPARE(statusOf(moved.get(loginOf("1002", "Waesche2026"))), 429);
    QCOMPARE(statusOf(moved.get(loginOf("1001", "falsch"))), 429);
    // The customer number is locked for clients without a cookie, from any address.
    TlsTestClient stranger(second.port);
    stranger.setSourceAddress("127.0.0.5");
    QVERIFY(stranger.connect());
    QCOMPARE(statusOf(stranger.get(loginOf("1002", "Waesche2026"))), 429);
    QCOMPARE(statusOf(stranger.get(login)), 200);

    // The first instance's cookie for 1001 lets its holder in on the second, from the locked address.
    TlsTestClient holder(second.port);
    holder.setSourceAddress("127.0.0.4");
    QVERIFY(holder.connect());
    const auto reply = getWithCookie(holder, second.port, login, cookie);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QCOMPARE(cookieOf(*reply), std::string()); // accepted as it is, not replaced
    QVERIFY(stop(first));
    QVERIFY(stop(second));
}

// The desktop client's own channel keeps the cookie of its login and returns
// it: its lists keep loading while a guesser at its address is locked out.
void TestServiceFront::desktopClientReturnsItsDeviceCookie()
{
    Instance service;
    QVERIFY(start(service, {"--login-failures", "2", "--login-window", "30"}));
    const QString base = QStringLiteral("https://127.0.0.1:%1 ").arg(service.port);
    const QString query = QStringLiteral("?USER=1001&PW=Waesche2026");
    TIdHTTP desktop;
    QVERIFY(!desktop.Get(base + QStringLiteral("/Login") + query).isEmpty());

    TlsTestClient guesser(service.port);
    QVERIFY(guesser.connect());
    for (int i = 0; i < 2; ++i)
        QCOMPARE(statusOf(guesser.get(loginOf("1001", "falsch"))), 401);
    QCOMPARE(statusOf(guesser.get("/WaschInit" + query.toStdString())), 429);

    const QString count = desktop.Get(base + QStringLiteral("/WaschInit") + query);
    QVERIFY2(count.contains(QStringLiteral("<tr>")), qPrintable(count));
    QVERIFY(stop(service));
}

void TestServiceFront::metricsCountRequests()
{
    Instance service;
    QVERIFY(start(service, {"--metrics-port", "0"}));
    QVERIFY(service.metricsPort != 0);
    TlsTestClient client(service.port);
    QVERIFY(client.connect());
    QCOMPARE(statusOf(client.get(login)), 200);

    auto [status, page] = plainGet(service.metricsPort, "/metrics");
    QCOMPARE(status, 200);
    const auto before = samples(page);
    QVERIFY2(!before.isEmpty(), qPrintable(page));
    QCOMPARE(statusOf(client.get("/WaschInit?USER=1001&PW=Waesche2026")), 200);
    QCOMPARE(statusOf(client.get(loginOf("1001", "falsch"))), 401);
    QCOMPARE(statusOf(client.get("/nirgends")), 404);
    // A request is counted once its reply is out, which its client may see first.
    const QString last = QStringLiteral(R"(plivora_requests_total{path="other",status="404"})");
    QMap<QString, double> after;
    QDeadlineTimer deadline(5000);
    do {
        std::tie(status, page) = plainGet(service.metricsPort, "/metrics");
        QCOMPARE(status, 200);
        after = samples(page);
        QVERIFY2(!after.isEmpty(), qPrintable(page));
    } while (after.value(last) == before.value(last) && !deadline.hasExpired() && (QThread::msleep(20), true));

    const auto grew = [&](const QString &series) { return after.value(series) - before.value(series); };
    QCOMPARE(grew(R"(plivora_requests_total{path="/WaschInit",status="200"})"), 1.0);
    QCOMPARE(grew(R"(plivora_requests_total{path="/Login",status="401"})"), 1.0);
    QCOMPARE(grew(R"(plivora_requests_total{path="other",status="404"})"), 1.0);
    QCOMPARE(grew(R"(plivora_request_duration_seconds_count{path="/WaschInit"})"), 1.0);
    QCOMPARE(grew(R"(plivora_refused_logins_total{reason="wrong_credentials"})"), 1.0);
    QCOMPARE(grew(R"(plivora_refused_logins_total{reason="locked_out"})"), 0.0);
    QCOMPARE(grew("plivora_pool_queue_wait_seconds_count"), 3.0);
    QCOMPARE(after.value("plivora_database_errors_total"), 0.0);
    QCOMPARE(after.value("plivora_open_connections"), 1.0); // the client, still connected
    // Buckets add up: each holds the ones below it, the last all of them.
    double previous = 0;
    for (const double bound : {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0, 10.0}) {
        const double count =
            after.value(QStringLiteral(R"(plivora_request_duration_seconds_bucket{path="/Login",le="%1"})").arg(bound));
        QVERIFY(count >= previous);
        previous = count;
    }
    QCOMPARE(after.value(R"(plivora_request_duration_seconds_bucket{path="/Login",le="+Inf"})"),
             after.value(R"(plivora_request_duration_seconds_count{path="/Login"})"));
    QVERIFY(previous <= after.value(R"(plivora_request_duration_seconds_count{path="/Login"})"));

    QCOMPARE(plainGet(service.metricsPort, "/healthz"), std::make_pair(200, QStringLiteral("ok\n")));
    QCOMPARE(plainGet(service.metricsPort, "/nirgends").first, 404);
    // The metrics port speaks plain HTTP only on its own port: the service's port is still TLS only.
    QVERIFY(plainGet(service.port, "/metrics").first <= 0);
    QVERIFY(stop(service));
}

// 200 while the database answers, 503 while it does not, 200 again once it is back.
void TestServiceFront::healthFollowsTheDatabase()
{
    if (!m_pg)
        QSKIP("an SQLite file cannot stop answering: checked in the PostgreSQL run");
    PgTestDatabase own(QStringLiteral("tst_service_front_health"));
    QVERIFY2(own.isValid(), qPrintable(own.error()));
    const QString uri = own.uri();
    const QString name = uri.mid(uri.lastIndexOf(QLatin1Char('/')) + 1);
    Instance service;
    const QString saved = m_db;
    m_db = uri;
    const bool started = start(service, {"--metrics-port", "0", "--db-connections", "2"});
    m_db = saved;
    QVERIFY(started);
    QCOMPARE(plainGet(service.metricsPort, "/healthz").first, 200);

    // From the maintenance database: the test database itself is the one that stops answering.
    const auto admin = [&](const QString &sql) {
        QProcess psql;
        psql.start(QStringLiteral("psql"),
                   {uri.left(uri.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("postgres"), "-X", "-q", "-v",
                    "ON_ERROR_STOP=1", "-c", sql});
        return psql.waitForFinished(30000) && psql.exitCode() == 0;
    };
    QVERIFY(admin(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(name)));
    QVERIFY(
        admin(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'").arg(name)));
    QTRY_COMPARE_WITH_TIMEOUT(plainGet(service.metricsPort, "/healthz"),
                              std::make_pair(503, QStringLiteral("database unreachable\n")), 15000);

    QVERIFY(admin(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(name)));
    QTRY_COMPARE_WITH_TIMEOUT(plainGet(service.metricsPort, "/healthz").first, 200, 15000);
    QVERIFY(stop(service));
}

void TestServiceFront::sigtermLetsRequestsInFlightFinish_data()
{
    QTest::addColumn<bool>("finishes"); // the request in flight is completed by its client
    QTest::newRow("request completes") << true;
    QTest::newRow("drain timeout passes") << false;
}

void TestServiceFront::sigtermLetsRequestsInFlightFinish()
{
    QFETCH(bool, finishes);
    NotifySocket notify(m_dir.filePath(QStringLiteral("notify-%1").arg(QTest::currentDataTag()).replace(' ', '-')));
    QVERIFY(notify.isValid());
    Instance service;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"),
                       m_dir.filePath(QStringLiteral("notify-%1").arg(QTest::currentDataTag()).replace(' ', '-')));
    service.process.setProcessEnvironment(environment);
    QVERIFY(start(service, {"--metrics-port", "0", "--drain-timeout", finishes ? "20" : "1"}));
    QVERIFY(notify.receives(QStringLiteral("READY=1")));

    // One client is in the middle of a request, another waits between requests.
    TlsTestClient busy(service.port);
    QVERIFY(busy.connect());
    const std::string request = TlsTestClient::clientRequest("/WaschInit?USER=1001&PW=Waesche2026", service.port);
    QVERIFY(busy.sendRaw(request.substr(0, 20)));
    TlsTestClient idle(service.port);
    QVERIFY(idle.connect());
    QCOMPARE(statusOf(idle.get(login)), 200);
    QTRY_VERIFY(samples(plainGet(service.metricsPort, "/metrics").second).value("plivora_requests_in_flight") == 1);
    QCOMPARE(samples(plainGet(service.metricsPort, "/metrics").second).value("plivora_open_connections"), 2.0);

    QElapsedTimer stopping;
    stopping.start();
    service.process.terminate();
    QVERIFY(notify.receives(QStringLiteral("STOPPING=1")));
    QVERIFY(service.noticeShows(QStringLiteral("stopping: 1 request(s) in flight")));
    QVERIFY2(idle.closedByServer(std::chrono::seconds(5)), "an idle connection was kept open while stopping");
    TlsTestClient late(service.port);
    QVERIFY2(!late.connect(), "a new connection was taken while stopping");
    QCOMPARE(service.process.state(), QProcess::Running);
    QCOMPARE(plainGet(service.metricsPort, "/healthz"), std::make_pair(503, QStringLiteral("stopping\n")));

    if (finishes) {
        QVERIFY(busy.sendRaw(request.substr(20)));
        const auto reply = busy.readReply();
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
        QCOMPARE(reply->headers.at("connection"), std::string("close"));
    } else {
        QVERIFY(service.noticeShows(QStringLiteral("1 request(s) still in flight after the drain timeout")));
    }
    // Reading its last notices may have seen it end already.
    QVERIFY(service.process.state() == QProcess::NotRunning || service.process.waitForFinished(10000));
    QCOMPARE(service.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process.exitCode(), 0);
    if (!finishes)
        QVERIFY2(stopping.elapsed() < 8000, "the drain timeout did not bound the stop");
}

QTEST_GUILESS_MAIN(TestServiceFront)
#include "tst_service_front.moc"
