#include "net/Gzip.h"
#include "net/RequestHead.h"
#include "support/ScriptedHttpsServer.h"
#include "net/TIdHTTP.h"

#include <QtTest>

#include <any>
#include <atomic>
#include <thread>

using testsupport::RecordedRequest;
using testsupport::ScriptedHttpsServer;
using testsupport::ScriptedReply;
using testsupport::Trickle;
using namespace std::chrono_literals;

// Needed so ScriptedReply can be a QTest data column in replies_data and be read back with QFETCH.
Q_DECLARE_METATYPE(ScriptedReply)

class TestChannel : public QObject
{
    Q_OBJECT

private slots:
    void loginRequestOnTheWire();
    void urlSplit_data();
    void urlSplit();
    void contentTypeRule_data();
    void contentTypeRule();
    void nonAsciiAndFragment_data();
    void nonAsciiAndFragment();
    void replies_data();
    void replies();
    void cookieSentBack();
    void keepAliveOneHandshake();
    void newHandshakeAfterClose();
    void failures_data();
    void failures();
    void refusedConnection();
    void silentServerGivesUp();
    void tricklingPeerIsNotCutOff_data();
    void tricklingPeerIsNotCutOff();
    void tricklingPeerMeetsTheLimitInAll_data();
    void tricklingPeerMeetsTheLimitInAll();
    void silentHandshakeGivesUp();
    void headerLimits_data();
    void headerLimits();
    void resendOnClosedKeptConnection_data();
    void resendOnClosedKeptConnection();
    void asyncOutcomesInOrderOnTheCallersThread();
    void stopEndsTheRequestUnderWay_data();
    void stopEndsTheRequestUnderWay();
    void extraHeadersOnTheWire();
    void gzipBodies_data();
    void gzipBodies();
    void replyHeadersReachTheCaller();
    void preparingStepRunsOnTheWorker();
    void requestAheadIsTakenOnlyWhenTheSame();

private:
    static QString url(const ScriptedHttpsServer &server, const QString &pathAndQuery)
    {
        return QStringLiteral("https://127.0.0.1:%1 %2").arg(server.port()).arg(pathAndQuery);
    }
};

// Pins the exact bytes of a plain GET: the header order, the charset that text/html gets added,
// and the query sent unchanged.
void TestChannel::loginRequestOnTheWire()
{
    ScriptedHttpsServer server;
    server.enqueue(ScriptedReply::xml("<table/>"));
    TIdHTTP http;
    http.Request.setContentType(QStringLiteral("text/html"));
    QCOMPARE(http.Get(url(server, "/Login?USER=4711&PW=geheim")), QStringLiteral("<table/>"));
    QCOMPARE(QString::fromStdString(server.requests().at(0).raw),
             QStringLiteral("GET /Login?USER=4711&PW=geheim HTTP/1.1\r\n"
                            "Content-Type: text/html; charset=ISO-8859-1\r\n"
                            "Host: 127.0.0.1:%1\r\n"
                            "Accept: text/html, */*\r\n"
                            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n")
                 .arg(server.port()));
}

// Each row holds the url, the host and numeric port split out of it, the Host line as sent, and
// the request target.
void TestChannel::urlSplit_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("hostHeader");
    QTest::addColumn<QString>("target");
    QTest::newRow("configured port") << "https://waesche.example:8080 /Login?USER=1&PW=2"
                                     << "waesche.example" << 8080 << "Host: waesche.example:8080"
                                     << "/Login?USER=1&PW=2";
    QTest::newRow("port 443 still named") << "https://10.0.0.5:443 /WaschInit?USER=1&PW=2"
                                          << "10.0.0.5" << 443 << "Host: 10.0.0.5:443"
                                          << "/WaschInit?USER=1&PW=2";
    // The port text "80a" yields the number 80, while the Host line repeats the text exactly as
    // written.
    QTest::newRow("port text not a number: port 80") << "https://h:80a /Login?USER=&PW="
                                                     << "h" << 80 << "Host: h:80a"
                                                     << "/Login?USER=&PW=";
    // Everything from '#' onward is dropped from the target, so "&c" never reaches the server.
    QTest::newRow("hash ends the query") << "https://h:1 /Login?USER=1&PW=a#b&c"
                                         << "h" << 1 << "Host: h:1"
                                         << "/Login?USER=1&PW=a";
}

void TestChannel::urlSplit()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, hostHeader);
    QFETCH(QString, target);
    const net::RequestUrl parts = net::splitUrl(url);
    QCOMPARE(parts.host, host);
    QCOMPARE(int(parts.port), port);
    QCOMPARE(parts.target, target);
    TIdHTTPRequest request;
    // The third argument is the cookie text, which shows up as a Cookie line in
    // extraHeadersOnTheWire; here it is empty.
    const QString bytes = QString::fromLatin1(net::requestBytes(parts, request, {}));
    // Matching with CRLF on both sides makes the whole Host line match, not just a prefix of a
    // longer line.
    QVERIFY2(bytes.contains(QStringLiteral("\r\n") + hostHeader + QStringLiteral("\r\n")), qPrintable(bytes));
    // A request whose content type was never set carries no Content-Type line at all.
    QVERIFY(!bytes.contains(QStringLiteral("Content-Type"))); // only sent with a value
}

// The charset added to a Content-Type depends on the type: text/html gets ISO-8859-1, while
// text/xml and any "+xml" type get us-ascii. A charset already in the type stays as it is, a later
// setCharSet replaces the default, and a non-text type gets none.
void TestChannel::contentTypeRule_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("laterCharset");
    QTest::addColumn<QString>("header");
    QTest::newRow("html") << "text/html"
                          << ""
                          << "text/html; charset=ISO-8859-1";
    QTest::newRow("xml") << "text/xml"
                         << ""
                         << "text/xml; charset=us-ascii";
    QTest::newRow("xml suffix") << "text/svg+xml"
                                << ""
                                << "text/svg+xml; charset=us-ascii";
    QTest::newRow("charset set afterwards") << "text/html"
                                            << "UTF-8"
                                            << "text/html; charset=UTF-8";
    QTest::newRow("charset parameter") << "text/plain; charset=koi8-r"
                                       << ""
                                       << "text/plain; charset=koi8-r";
    QTest::newRow("not text: no charset") << "application/json"
                                          << ""
                                          << "application/json";
}

void TestChannel::contentTypeRule()
{
    QFETCH(QString, type);
    QFETCH(QString, laterCharset);
    QFETCH(QString, header);
    TIdHTTPRequest request;
    request.setContentType(type);
    if (!laterCharset.isEmpty())
        request.setCharSet(laterCharset);
    // The url does not matter here; only the Content-Type line is checked.
    const QByteArray bytes = net::requestBytes(net::splitUrl("https://h:1 /x?a=b"), request, {});
    QVERIFY2(bytes.contains("\r\nContent-Type: " + header.toLatin1() + "\r\n"), bytes.constData());
}

// The query goes out without percent-encoding. A character outside ASCII becomes '?', and '#' cuts
// off the rest.
void TestChannel::nonAsciiAndFragment_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("sent");
    QTest::newRow("umlaut as ?") << "USER=1&PW=K\u00e4se"
                                 << "USER=1&PW=K?se";
    QTest::newRow("hash cuts") << "USER=1&PW=ab#cd&x=y"
                               << "USER=1&PW=ab";
    QTest::newRow("blank, plus, percent sent as they are") << "USER=a+b%&PW=c"
                                                           << "USER=a+b%&PW=c";
}

void TestChannel::nonAsciiAndFragment()
{
    QFETCH(QString, query);
    QFETCH(QString, sent);
    ScriptedHttpsServer server;
    server.enqueue(ScriptedReply::xml("<table/>"));
    TIdHTTP http;
    http.Get(url(server, "/Login?" + query));
    // The recorded query is the part after '?', as the server received it.
    QCOMPARE(QString::fromStdString(server.requests().at(0).query), sent);
}

void TestChannel::replies_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("text");
    // Builds a reply with the given status, body and transfer mode. An empty type leaves out the
    // Content-Type header, as the 204 row needs.
    auto with = [](int status, std::string type, std::string body,
                   ScriptedReply::Mode mode = ScriptedReply::Mode::Normal) {
        ScriptedReply r;
        r.status = status;
        if (!type.empty())
            r.headers = {{"Content-Type", type}};
        r.body = std::move(body);
        r.mode = mode;
        return r;
    };
    QTest::newRow("200 utf-8") << with(200, "text/xml; charset=UTF-8",
                                       "<a>Gr\xC3\xBC\xC3\x9F"
                                       "e</a>")
                               << "<a>Grüße</a>";
    // Two bytes in give two replacement characters out, so without a charset those bytes are not
    // joined as UTF-8.
    QTest::newRow("text/xml without charset: U+FFFD per byte")
        << with(200, "text/xml", "\xC3\xBC") << QString(2, QChar::ReplacementCharacter);
    // A charset named in a meta tag in the body outranks the default for text/html, so the UTF-8
    // pair decodes to one letter.
    QTest::newRow("text/html: meta charset wins")
        << with(200, "text/html", "<meta charset=\"utf-8\"><p>\xC3\xA4</p>") << "<meta charset=\"utf-8\"><p>ä</p>";
    QTest::newRow("text/plain: ISO-8859-1") << with(200, "text/plain", "\xE4") << "ä";
    // An unknown charset makes the client map each byte to one character, so the single byte 0xE4
    // gives one character.
    QTest::newRow("unknown charset: byte for byte") << with(200, "text/xml; charset=x-nowhere", "\xE4") << "ä";
    QTest::newRow("chunked body") << with(200, "text/xml; charset=UTF-8", "<table><tr>1234567890</tr></table>",
                                          ScriptedReply::Mode::Chunked)
                                  << "<table><tr>1234567890</tr></table>";
    // An empty body and the 204, 302, 404 and 500 replies all give an empty string and no
    // exception; the redirect is not followed.
    QTest::newRow("empty 200") << with(200, "text/xml", "") << "";
    QTest::newRow("204") << with(204, "", "") << "";
    QTest::newRow("302") << with(302, "text/html", "<a href=x>moved</a>") << "";
    QTest::newRow("404") << with(404, "text/html", "not found") << "";
    QTest::newRow("500") << with(500, "text/html", "boom") << "";
}

// The "<next/>" reply queued behind each case shows that the connection stays in step after every
// kind of reply.
void TestChannel::replies()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, text);
    ScriptedHttpsServer server;
    server.enqueue(reply);
    server.enqueue(ScriptedReply::xml("<next/>"));
    TIdHTTP http;
    QCOMPARE(http.Get(url(server, "/WaschInit?USER=1&PW=2")), text);
    QCOMPARE(http.Get(url(server, "/WaschInit?USER=1&PW=2")), QStringLiteral("<next/>")); // still usable
    // A single connection for both requests means that no reply, including the error statuses,
    // made the client reconnect.
    QCOMPARE(server.connections(), 1);
}

// The server sets a cookie with a Path attribute. The next request must send back only the name
// and value, and the first request must carry no cookie.
void TestChannel::cookieSentBack()
{
    ScriptedHttpsServer server;
    ScriptedReply login = ScriptedReply::xml("<table/>");
    login.headers.push_back({"Set-Cookie", "SID=abc123; Path=/"});
    server.enqueue(login);
    server.enqueue(ScriptedReply::xml("<table/>"));
    TIdHTTP http;
    http.Get(url(server, "/Login?USER=1&PW=2"));
    http.Get(url(server, "/BewohnerInit?USER=1&PW=2"));
    const auto requests = server.requests();
    QVERIFY(requests[0].raw.find("Cookie:") == std::string::npos);
    QVERIFY2(requests[1].raw.find("\r\nCookie: SID=abc123\r\n") != std::string::npos, requests[1].raw.c_str());
}

void TestChannel::keepAliveOneHandshake()
{
    ScriptedHttpsServer server;
    // A handler answers every request, so the twenty requests need no queued replies.
    server.setHandler([](const auto &) { return ScriptedReply::xml("<table/>"); });
    TIdHTTP http;
    for (int i = 0; i < 20; ++i)
        http.Get(url(server, "/BewohnerChunk?USER=1"));
    // Both ends count a single TLS handshake, so all twenty requests shared one kept connection.
    QCOMPARE(server.handshakes(), 1);
    QCOMPARE(http.handshakeCount(), 1);
}

// After the server closes the connection following its reply, the next Get must open a new
// connection, which costs a second handshake.
void TestChannel::newHandshakeAfterClose()
{
    ScriptedHttpsServer server;
    ScriptedReply closing = ScriptedReply::xml("<a/>");
    closing.mode = ScriptedReply::Mode::CloseAfterReply;
    server.enqueue(closing);
    server.enqueue(ScriptedReply::xml("<b/>"));
    TIdHTTP http;
    QCOMPARE(http.Get(url(server, "/x?1")), QStringLiteral("<a/>"));
    QCOMPARE(http.Get(url(server, "/x?2")), QStringLiteral("<b/>"));
    QCOMPARE(server.handshakes(), 2);
}

void TestChannel::failures_data()
{
    // 0 closes the connection in the middle of the body, 1 serves plain TCP so the TLS handshake
    // fails, and 2 sends a header line longer than the limit.
    QTest::addColumn<int>("situation");
    QTest::newRow("closed mid-body") << 0;
    QTest::newRow("peer does not speak TLS") << 1;
    QTest::newRow("header line over 16 384 bytes") << 2;
}

void TestChannel::failures()
{
    QFETCH(int, situation);
    ScriptedHttpsServer server(situation == 1 ? ScriptedHttpsServer::Transport::PlainTcp
                                              : ScriptedHttpsServer::Transport::Tls);
    ScriptedReply reply = ScriptedReply::xml("<table><tr>1</tr>");
    if (situation == 0)
        reply.mode = ScriptedReply::Mode::CloseMidBody;
    if (situation == 2)
        reply.headers.push_back({"X-Long", std::string(16400, 'x')});
    server.enqueue(reply);
    TIdHTTP http;
    // Each of the three failures surfaces as EIdException, or as a type derived from it.
    QVERIFY_THROWS_EXCEPTION(EIdException, http.Get(url(server, "/x?1")));
    // The plain TCP server cannot serve a TLS request, so only the other two cases check that the
    // client recovers.
    if (situation != 1) {
        server.enqueue(ScriptedReply::xml("<ok/>"));
        QCOMPARE(http.Get(url(server, "/x?2")), QStringLiteral("<ok/>")); // usable after the error
    }
}

void TestChannel::refusedConnection()
{
    // The inner scope creates a server and destroys it right away, which leaves a port that most
    // likely has no listener any more.
    unsigned short port;
    {
        ScriptedHttpsServer gone;
        port = gone.port();
    }
    TIdHTTP http;
    try {
        http.Get(QStringLiteral("https://127.0.0.1:%1 /Login?USER=1&PW=2").arg(port));
        QFAIL("no error");
    } catch (const EIdSocketError &e) {
        // The refused connection shows up as EIdSocketError, and its message says so in any letter
        // case.
        QVERIFY2(e.message().contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(e.message()));
    }
    // A url with an empty host also fails as a socket error, not with another exception type.
    QVERIFY_THROWS_EXCEPTION(EIdSocketError, http.Get(QStringLiteral("https://:8080 /Login?USER=1&PW=2")));
}

void TestChannel::silentServerGivesUp()
{
    ScriptedHttpsServer server;
    ScriptedReply silent;
    silent.mode = ScriptedReply::Mode::NeverAnswer;
    server.enqueue(silent);
    TIdHTTP http;
    // With a 200 ms progress limit, a server that never answers has to end the request long before
    // the 5 s bound checked below.
    http.setProgressTimeout(std::chrono::milliseconds(200));
    QElapsedTimer timer;
    timer.start();
    QVERIFY_THROWS_EXCEPTION(EIdReadTimeout, http.Get(url(server, "/x?1")));
    QVERIFY(timer.elapsed() < 5000);
    server.enqueue(ScriptedReply::xml("<ok/>"));
    // After the time-out, the same object connects again and gets the next reply.
    QCOMPARE(http.Get(url(server, "/x?2")), QStringLiteral("<ok/>"));
}

// Each piece arrives well within the limit; with at least a dozen pieces 200 ms
// apart, all of them together come well after it.
void TestChannel::tricklingPeerIsNotCutOff_data()
{
    QTest::addColumn<bool>("handshake");
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("bodySize"); // letters between the tags
    // Handshake bytes go out in 48-byte pieces, with a pause between pieces.
    QTest::newRow("handshake") << true << 48 << 0;
    // The reply header trickles out 8 bytes at a time, so even a short header takes many pieces.
    QTest::newRow("reply header") << false << 8 << 0;
    // The body "<a>" plus 2400 letters plus "</a>" is 2407 bytes. In 150-byte pieces that is about
    // 17 pieces, or 3.2 s or more at 200 ms each, which exceeds the 2 s limit.
    QTest::newRow("reply body") << false << 150 << 2400;
}

void TestChannel::tricklingPeerIsNotCutOff()
{
    QFETCH(bool, handshake);
    QFETCH(int, piece);
    QFETCH(int, bodySize);
    // The Trickle holds the piece size in bytes and the pause between pieces.
    const Trickle slow{size_t(piece), 200ms};
    ScriptedHttpsServer server;
    const std::string body = "<a>" + std::string(size_t(bodySize), 'x') + "</a>";
    ScriptedReply reply = ScriptedReply::xml(body);
    if (handshake)
        server.setHandshakeTrickle(slow);
    else
        reply.trickle = slow;
    server.enqueue(reply);
    TIdHTTP http;
    // Both limits are 2 s. Every 200 ms gap is far below that while the total is above it, so the
    // request succeeds only if each arriving piece restarts the clock.
    http.setProgressTimeout(2s);
    http.setHandshakeTimeout(2s);
    QCOMPARE(http.Get(url(server, "/x?1")), QString::fromStdString(body));
}

// A peer that keeps every stage alive, a piece well within the progress limit,
// still cannot hold a request beyond the limit in all; the channel then works on.
void TestChannel::tricklingPeerMeetsTheLimitInAll_data()
{
    QTest::addColumn<bool>("handshake");
    QTest::newRow("handshake") << true;
    QTest::newRow("reply") << false;
}

void TestChannel::tricklingPeerMeetsTheLimitInAll()
{
    QFETCH(bool, handshake);
    // The pieces are small and 100 ms apart, so each stage keeps making progress, well within the
    // 2 s progress limit.
    const Trickle slow{handshake ? size_t(16) : size_t(40), 100ms};
    ScriptedHttpsServer server;
    if (handshake) {
        server.setHandshakeTrickle(slow); // a few kilobytes of certificate: many seconds at that pace
    } else {
        ScriptedReply reply = ScriptedReply::xml("<a>" + std::string(2400, 'x') + "</a>"); // 6 s at that pace
        reply.trickle = slow;
        server.enqueue(reply);
    }
    TIdHTTP http;
    http.setProgressTimeout(2s);
    http.setHandshakeTimeout(2s);
    // The 1 s limit covers the whole request, whatever progress the peer keeps making.
    http.setRequestTimeout(1s);
    QElapsedTimer timer;
    timer.start();
    try {
        http.Get(url(server, "/x?1"));
        QFAIL("the trickling peer held the request to its end");
    } catch (const EIdReadTimeout &e) {
        QVERIFY2(e.message().contains(QStringLiteral("took longer than 1 s in all")), qPrintable(e.message()));
    }
    // Staying under 1.9 s, which is below the 2 s progress limit, shows that the 1 s limit on the
    // whole request ended the request.
    QVERIFY2(timer.elapsed() < 1900, qPrintable(QString::number(timer.elapsed())));

    // An empty Trickle turns the slow handshake off again, so the next request can show that the
    // channel is still usable.
    server.setHandshakeTrickle({});
    server.enqueue(ScriptedReply::xml("<ok/>"));
    QCOMPARE(http.Get(url(server, "/x?2")), QStringLiteral("<ok/>"));
}

void TestChannel::silentHandshakeGivesUp()
{
    ScriptedHttpsServer server;
    // After its first 48 bytes, the server waits an hour before the next piece.
    server.setHandshakeTrickle({48, 1h}); // the server never gets to say a word
    TIdHTTP http;
    // The 200 ms handshake limit ends the wait, and the message names the TLS handshake as the
    // stage that timed out.
    http.setHandshakeTimeout(200ms);
    try {
        http.Get(url(server, "/x?1"));
        QFAIL("no error");
    } catch (const EIdReadTimeout &e) {
        QVERIFY2(e.message().contains(QStringLiteral("TLS handshake")), qPrintable(e.message()));
    }
}

// Header lines counted as sent, without their line end; the whole header bounded.
void TestChannel::headerLimits_data()
{
    QTest::addColumn<QByteArray>("header"); // up to, not including, the empty line
    QTest::addColumn<bool>("complete"); // false: the peer then says nothing more
    QTest::addColumn<bool>("accepted");
    // "type" adds the headers for a 5-byte body, which fits the "<ok/>" body that headerLimits
    // appends to complete rows.
    const QByteArray status = "HTTP/1.1 200 OK\r\n";
    const QByteArray type = "Content-Type: text/xml; charset=UTF-8\r\nContent-Length: 5\r\n";
    // Pads "start" with "fill" to exactly "length" bytes before the CRLF. For example, "X-Long:"
    // is 7 bytes, so a length of 16 384 adds 16 377 letters.
    auto line = [](const QByteArray &start, qsizetype length, char fill) {
        return start + QByteArray(length - start.size(), fill) + "\r\n";
    };
    QTest::newRow("16 384-byte line, no blank after the colon")
        << status + line("X-Long:", 16384, 'x') + type << true << true;
    // The extra blank after the colon makes the line one byte longer than in the row before, which
    // is over the limit.
    QTest::newRow("16 385-byte line") << status + line("X-Long: ", 16385, 'x') + type << true << false;
    // The line is 20 005 bytes of name and blanks, and the inserted 'v' makes it 20 006 bytes
    // before the CRLF. Blanks still count toward the limit.
    QTest::newRow("20 006-byte line padded with blanks")
        << status + line("X-Pad:", 20005, ' ').insert(20005, 'v') + type << true << false;
    // The status line itself is bound by the same 16 384-byte limit.
    QTest::newRow("16 384-byte status line") << line("HTTP/1.1 200 ", 16384, 'O') + type << true << true;
    QTest::newRow("16 385-byte status line") << line("HTTP/1.1 200 ", 16385, 'O') + type << true << false;
    // No line end ever comes and the peer then holds the connection open. The test expects a
    // protocol error, not a time-out, so an unfinished line must be rejected once it grows too
    // long.
    QTest::newRow("endless line") << status + "X-Endless: " + QByteArray(100000, 'x') << false << false;
    QByteArray many = status + type;
    for (int i = 0; i < 1000; ++i)
        many += line("X-Line: ", 1000, 'y');
    // About 1 000 080 header bytes in all are accepted when the header ends properly.
    QTest::newRow("1 000 lines of 1 000 bytes") << many << true << true;
    for (int i = 0; i < 100; ++i)
        many += line("X-Line: ", 1000, 'y');
    // With 100 more lines and no blank line, the header passes 1.1 MB and has to be rejected as
    // too large, without waiting for the time-out.
    QTest::newRow("1 100 lines of 1 000 bytes, endless") << many << false << false;
}

void TestChannel::headerLimits()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, complete);
    QFETCH(bool, accepted);
    ScriptedHttpsServer server;
    ScriptedReply reply;
    // A complete header gets its blank line and the 5-byte body. An incomplete one is sent as it
    // is, and SendThenHold keeps the connection open after it.
    reply.raw = (complete ? header + "\r\n<ok/>" : header).toStdString();
    if (!complete)
        reply.mode = ScriptedReply::Mode::SendThenHold;
    server.enqueue(reply);
    TIdHTTP http;
    http.setProgressTimeout(5s); // a channel that kept waiting would fail with a time-out
    if (accepted) {
        QCOMPARE(http.Get(url(server, "/x?1")), QStringLiteral("<ok/>"));
    } else {
        try {
            http.Get(url(server, "/x?1"));
            QFAIL("no error");
        } catch (const EIdHTTPProtocolError &e) {
            // Every rejected case must report a reply header error, whichever rule it broke.
            QVERIFY2(e.message().startsWith(QStringLiteral("Reply header")), qPrintable(e.message()));
        }
    }
    server.enqueue(ScriptedReply::xml("<next/>"));
    // After a rejected header, the next request gets its reply again.
    QCOMPARE(http.Get(url(server, "/x?2")), QStringLiteral("<next/>"));
}

// What the server does with each request after the login on the kept connection:
// 0 answers "<b/>", 1 closes the connection as the request arrives, 2 closes it mid-body.
void TestChannel::resendOnClosedKeptConnection_data()
{
    QTest::addColumn<bool>("kept");
    // Each entry in the script queues one reply, played in that order by the connections that
    // follow.
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("sent"); // times the request went out
    // The kept connection closes as the request arrives, so the client sends the request once more
    // on a new connection, and that one is answered.
    QTest::newRow("closed as the request arrives: sent once more") << true << QList<int>{1, 0} << true << 2;
    // The new connection also closes as the request arrives. The client does not try a third time
    // and reports the graceful close.
    QTest::newRow("closed again on the new connection") << true << QList<int>{1, 1, 0} << false << 2;
    // Once reply bytes have arrived, the request is not sent again, even though the connection was
    // a kept one.
    QTest::newRow("closed after reply bytes") << true << QList<int>{2, 0} << false << 1;
    // Without a login first, the request goes out on a fresh connection, and a close there is
    // reported without a resend.
    QTest::newRow("closed on a fresh connection") << false << QList<int>{1, 0} << false << 1;
}

void TestChannel::resendOnClosedKeptConnection()
{
    QFETCH(bool, kept);
    QFETCH(QList<int>, script);
    QFETCH(bool, answered);
    QFETCH(int, sent);
    ScriptedHttpsServer server;
    TIdHTTP http;
    if (kept) {
        ScriptedReply login = ScriptedReply::xml("<a/>");
        login.headers.push_back({"Set-Cookie", "SID=abc123; Path=/"});
        server.enqueue(login);
        QCOMPARE(http.Get(url(server, "/Login?USER=1&PW=2")), QStringLiteral("<a/>"));
    }
    for (int step : script) {
        ScriptedReply reply = ScriptedReply::xml("<b/>");
        reply.mode = step == 1   ? ScriptedReply::Mode::CloseOnRequest
                     : step == 2 ? ScriptedReply::Mode::CloseMidBody
                                 : ScriptedReply::Mode::Normal;
        server.enqueue(reply);
    }
    // Clearing the recorded requests and counting connections only after the login keeps the login
    // out of the counts below.
    server.clearRequests();
    const int connectionsBefore = server.connections();
    if (answered)
        QCOMPARE(http.Get(url(server, "/BewohnerChunk?USER=1&PW=2&LBWNum=0")), QStringLiteral("<b/>"));
    else
        QVERIFY_THROWS_EXCEPTION(EIdConnClosedGracefully, http.Get(url(server, "/BewohnerChunk?USER=1&PW=2&LBWNum=0")));
    const auto requests = server.requests();
    QCOMPARE(int(requests.size()), sent);
    // On a kept connection, the first send reuses the open connection and only the resend opens a
    // new one. On a fresh start, every send opens its own connection.
    QCOMPARE(server.connections() - connectionsBefore, sent - (kept ? 1 : 0));
    for (const auto &request : requests)
        QCOMPARE(request.raw, requests.front().raw); // the same bytes, the cookie included
    if (kept)
        QVERIFY(requests.front().raw.find("\r\nCookie: SID=abc123\r\n") != std::string::npos);
}

void TestChannel::asyncOutcomesInOrderOnTheCallersThread()
{
    ScriptedHttpsServer server;
    server.enqueue(ScriptedReply::xml("<a/>"));
    server.enqueue(ScriptedReply::withStatus(404));
    server.enqueue(ScriptedReply::xml("<c/>"));
    TIdHTTP http;
    QObject context;
    QStringList outcomes;
    auto record = [&](const QString &body, std::exception_ptr error) {
        // Every outcome has to arrive on the thread that owns "context", which is the test's own
        // thread here.
        QCOMPARE(QThread::currentThread(), context.thread());
        // A failed request is recorded as "error"; any other request is recorded by its body.
        outcomes << (error ? QStringLiteral("error") : body);
    };
    // Each request keeps the content type set at its call, whatever is set later.
    http.Request.setContentType(QStringLiteral("text/xml"));
    http.GetAsync(url(server, "/WaschInit?USER=1&PW=2"), &context, record);
    http.Request.setContentType(QStringLiteral("text/html"));
    http.Request.setCharSet(QStringLiteral("UTF-8"));
    http.GetAsync(url(server, "/WaschChunk?USER=1&PW=2&LetzteID=0"), &context, record);
    http.GetAsync(url(server, "/WaschChunk?USER=1&PW=2&LetzteID=9"), &context, record);
    QVERIFY(outcomes.isEmpty()); // nothing comes back inside the call
    // The 404 arrives as an empty body, not as an error, and the three outcomes keep the order of
    // the calls.
    QTRY_COMPARE(outcomes, (QStringList{"<a/>", "", "<c/>"}));

    const auto requests = server.requests();
    QCOMPARE(requests.size(), std::size_t(3));
    QVERIFY(requests[0].raw.find("\r\nContent-Type: text/xml; charset=us-ascii\r\n") != std::string::npos);
    QVERIFY(requests[1].raw.find("\r\nContent-Type: text/html; charset=UTF-8\r\n") != std::string::npos);
    QCOMPARE(requests[2].target, std::string("/WaschChunk?USER=1&PW=2&LetzteID=9"));
    // All three async requests went over a single connection.
    QCOMPARE(server.handshakes(), 1);

    // A caller that is gone gets nothing, and nothing breaks.
    server.enqueue(ScriptedReply::xml("<d/>"));
    bool called = false;
    {
        // "gone" is destroyed as soon as the request is queued, so the callback tied to it must
        // never run.
        QObject gone;
        http.GetAsync(url(server, "/x?4"), &gone, [&](const QString &, std::exception_ptr) { called = true; });
    }
    // Waits until the server has seen the request for /x?4.
    QTRY_COMPARE(server.requests().size(), std::size_t(4));
    QCOMPARE(http.Get(url(server, "/x?5")), QString()); // 404: the outcome of /x?4 is delivered by now
    // Runs any posted deliveries so that a callback wrongly queued for the destroyed object would
    // have run before the check below.
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

void TestChannel::stopEndsTheRequestUnderWay_data()
{
    QTest::addColumn<bool>("silentHandshake"); // stuck in the handshake rather than waiting for the reply
    QTest::newRow("waiting for the reply") << false;
    QTest::newRow("in the handshake") << true;
}

void TestChannel::stopEndsTheRequestUnderWay()
{
    QFETCH(bool, silentHandshake);
    ScriptedHttpsServer server;
    ScriptedReply silent;
    silent.mode = ScriptedReply::Mode::NeverAnswer;
    server.enqueue(silent);
    if (silentHandshake)
        server.setHandshakeTrickle({1, 60s});
    TIdHTTP http;
    QObject context;
    std::optional<std::exception_ptr> outcome;
    http.GetAsync(url(server, "/BewohnerChunk?USER=1&PW=2&LBWNum=0"), &context,
                  [&](const QString &, std::exception_ptr error) { outcome = error; });
    // Waits until the request is really stuck: in the handshake once the connection is open, or
    // waiting for the reply once the server has the request.
    if (silentHandshake)
        QTRY_COMPARE(server.connections(), 1);
    else
        QTRY_COMPARE(server.requests().size(), std::size_t(1));

    QElapsedTimer timer;
    timer.start();
    // stop has to break the blocking wait right away and must not wait for the request to time
    // out.
    http.stop();
    // Generous: the limits it must not wait for are 30 s and 60 s.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QTRY_VERIFY(outcome.has_value()); // ended with an error, never answered
    QVERIFY(*outcome);
    // The outcome holds an exception from the EIdException family.
    QVERIFY_THROWS_EXCEPTION(EIdException, std::rethrow_exception(*outcome));
    // A stopped channel does not come back: the next Get fails as a socket error.
    QVERIFY_THROWS_EXCEPTION(EIdSocketError, http.Get(url(server, "/x?2")));
}

// Accept-Encoding follows Accept, custom headers follow User-Agent in the order given, and the
// cookie text from the third argument comes last.
void TestChannel::extraHeadersOnTheWire()
{
    TIdHTTPRequest request;
    request.setContentType(QStringLiteral("text/html"));
    request.setCharSet(QStringLiteral("UTF-8"));
    request.AcceptEncoding = QStringLiteral("gzip");
    request.CustomHeaders = {{QStringLiteral("X-Plivora-Rows"), QStringLiteral("1000")}};
    QCOMPARE(net::requestBytes(net::splitUrl("https://h:1 /WaschChunk?a=b"), request, QStringLiteral("SID=1")),
             QByteArray("GET /WaschChunk?a=b HTTP/1.1\r\n"
                        "Content-Type: text/html; charset=UTF-8\r\n"
                        "Host: h:1\r\n"
                        "Accept: text/html, */*\r\n"
                        "Accept-Encoding: gzip\r\n"
                        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                        "X-Plivora-Rows: 1000\r\n"
                        "Cookie: SID=1\r\n\r\n"));
}

void TestChannel::gzipBodies_data()
{
    QTest::addColumn<bool>("asked");
    // Each damage kind breaks the packed bytes in its own way before the server sends them.
    QTest::addColumn<QString>("damage"); // "", "bit", "cut", "trailing"
    QTest::addColumn<QString>("outcome"); // "unpacked", "packed" or "error"
    QTest::newRow("asked: unpacked") << true << ""
                                     << "unpacked";
    QTest::newRow("not asked: left as it is") << false << ""
                                              << "packed";
    QTest::newRow("a flipped byte") << true << "bit"
                                    << "error";
    QTest::newRow("cut short") << true << "cut"
                               << "error";
    QTest::newRow("bytes after the gzip member") << true << "trailing"
                                                 << "error";
}

void TestChannel::gzipBodies()
{
    QFETCH(bool, asked);
    QFETCH(QString, damage);
    QFETCH(QString, outcome);
    const std::string text = "<table><tr><td>Gr\xC3\xBC\xC3\x9F"
                             "e</td></tr></table>";
    std::string packed = net::gzipCompress(text);
    if (damage == QLatin1String("bit"))
        packed[packed.size() / 2] ^= 0x10;
    else if (damage == QLatin1String("cut"))
        packed.resize(packed.size() - 6);
    else if (damage == QLatin1String("trailing"))
        packed += "garbage";
    ScriptedHttpsServer server;
    ScriptedReply reply = ScriptedReply::xml(packed);
    // The server marks the body as gzip whether or not it was asked. Without an Accept-Encoding
    // request, the client passes the packed bytes through as text.
    reply.headers = {{"Content-Type", "text/xml; charset=ISO-8859-1"}, {"Content-Encoding", "gzip"}};
    server.enqueue(reply);
    server.enqueue(ScriptedReply::xml("<next/>"));
    TIdHTTP http;
    if (asked)
        http.Request.AcceptEncoding = QStringLiteral("gzip");
    if (outcome == QLatin1String("error")) {
        QVERIFY_THROWS_EXCEPTION(EIdDecompressionError, http.Get(url(server, "/x?1")));
    } else {
        // ISO-8859-1 gives every byte back as one character.
        const std::string &bytes = outcome == QLatin1String("packed") ? packed : text;
        QCOMPARE(http.Get(url(server, "/x?1")), QString::fromLatin1(bytes.data(), qsizetype(bytes.size())));
    }
    // A decompression error leaves the channel usable for the next request.
    QCOMPARE(http.Get(url(server, "/x?2")), QStringLiteral("<next/>")); // still usable
}

// Two async requests in a row: the first has a custom reply header, and the second gets a 404.
void TestChannel::replyHeadersReachTheCaller()
{
    ScriptedHttpsServer server;
    ScriptedReply reply = ScriptedReply::xml("<table/>");
    reply.headers.push_back({"X-Plivora-Rows", "1000"});
    server.enqueue(reply);
    server.enqueue(ScriptedReply::withStatus(404));
    TIdHTTP http;
    QObject context;
    QList<TIdHTTPReply> replies;
    for (int i = 0; i < 2; ++i)
        http.GetReplyAsync(url(server, "/x?1"), &context, [&](const TIdHTTPReply &r, std::exception_ptr error) {
            QVERIFY(!error);
            replies << r;
        });
    QVERIFY(QTest::qWaitFor([&] { return replies.size() == 2; }, 20000));
    QCOMPARE(replies[0].body, QStringLiteral("<table/>"));
    // Header lookup ignores letter case, and the value comes back as raw bytes.
    QCOMPARE(replies[0].header("x-plivora-rows"), std::optional<QByteArray>("1000"));
    // A 404 neither raises an error nor exposes its headers.
    QCOMPARE(replies[1].header("X-Plivora-Rows"), std::nullopt); // not a 2xx reply: nothing
}

void TestChannel::preparingStepRunsOnTheWorker()
{
    ScriptedHttpsServer server;
    server.enqueue(ScriptedReply::xml("<table/>"));
    ScriptedReply cut = ScriptedReply::xml("<table><tr><td>1</td></tr></table>");
    cut.mode = ScriptedReply::Mode::CloseMidBody;
    server.enqueue(cut);
    TIdHTTP http;
    QObject context;
    std::atomic<int> prepared{0};
    std::atomic<bool> onCaller{false};
    const std::thread::id caller = std::this_thread::get_id();
    QList<TIdHTTPReply> replies;
    QList<bool> failed;
    for (int i = 0; i < 2; ++i)
        http.GetReplyAsync(
            url(server, "/x?1"), &context,
            [&](const TIdHTTPReply &r, std::exception_ptr error) {
                replies << r;
                failed << bool(error);
            },
            [&](const TIdHTTPReply &r) -> std::any {
                ++prepared;
                onCaller = onCaller || std::this_thread::get_id() == caller;
                return r.body.size();
            });
    QVERIFY(QTest::qWaitFor([&] { return replies.size() == 2; }, 20000));
    // The first reply arrives whole; the second is cut mid-body and arrives as an error.
    QCOMPARE(failed, (QList<bool>{false, true}));
    // The prepared value is QString::size() of "<table/>", so its type is qsizetype and its value
    // is 8.
    QCOMPARE(std::any_cast<qsizetype>(replies[0].prepared), qsizetype(8));
    QVERIFY(!replies[1].prepared.has_value()); // a failed request is not prepared
    QCOMPARE(prepared.load(), 1);
    QVERIFY(!onCaller);
}

// Each reply names the next query; the follow-up turns that into the next url.
void TestChannel::requestAheadIsTakenOnlyWhenTheSame()
{
    ScriptedHttpsServer server;
    // The handler treats the query as a number. It echoes the number in the body and puts the
    // number plus one in X-Next; for example, query "1" gives "<t>1</t>" and X-Next 2.
    server.setHandler([](const RecordedRequest &request) {
        ScriptedReply reply = ScriptedReply::xml("<t>" + request.query + "</t>");
        reply.headers.push_back({"X-Next", std::to_string(std::stoi(request.query) + 1)});
        return reply;
    });
    TIdHTTP http;
    QObject context;
    QStringList bodies;
    const auto collect = [&](const TIdHTTPReply &reply, std::exception_ptr error) {
        QVERIFY(!error);
        bodies << reply.body;
    };
    // Turns the reply's X-Next value into the next url, with "0" as the query when the header is
    // missing.
    const TIdHTTP::FollowUp next = [&server](const TIdHTTPReply &reply) -> std::optional<QString> {
        return url(server, QStringLiteral("/x?") + QString::fromLatin1(reply.header("X-Next").value_or("0")));
    };
    const auto queries = [&server] {
        QStringList sent;
        for (const RecordedRequest &request : server.requests())
            sent << QString::fromStdString(request.query);
        return sent;
    };

    // The empty argument means no preparing step. With the follow-up given, the client sends /x?2
    // by itself as soon as the reply for /x?1 arrives.
    http.GetReplyAsync(url(server, "/x?1"), &context, collect, {}, next);
    QVERIFY(QTest::qWaitFor([&] { return bodies.size() == 1 && queries().size() == 2; }, 20000));
    QCOMPARE(queries(), (QStringList{"1", "2"})); // the second went out unasked

    // The same request takes the reply kept ahead, and its own follow-up goes out.
    QVERIFY(http.claimAhead(url(server, "/x?2"), &context, collect));
    QVERIFY(QTest::qWaitFor([&] { return bodies.size() == 2 && queries().size() == 3; }, 20000));
    QCOMPARE(bodies, (QStringList{"<t>1</t>", "<t>2</t>"}));

    // Other settings make another request: the one ahead is dropped, never handed on.
    http.Request.CustomHeaders = {{QStringLiteral("X-Plivora-Rows"), QStringLiteral("1000")}};
    // Changing the custom headers makes /x?3 a different request, so the claim fails and the
    // fetched reply is thrown away.
    QVERIFY(!http.claimAhead(url(server, "/x?3"), &context, collect));
    QVERIFY(!http.claimAhead(url(server, "/x?3"), &context, collect)); // nothing kept any more
    http.GetReplyAsync(url(server, "/x?7"), &context, collect);
    QVERIFY(QTest::qWaitFor([&] { return bodies.size() == 3; }, 20000));
    // The short wait gives any wrongly delivered reply for /x?3 time to show up in "bodies".
    QTest::qWait(50);
    QCOMPARE(bodies, (QStringList{"<t>1</t>", "<t>2</t>", "<t>7</t>"}));
    // The /x?7 request has no follow-up, so no query 8 is ever sent.
    QCOMPARE(queries(), (QStringList{"1", "2", "3", "7"}));
}

QTEST_GUILESS_MAIN(TestChannel)
#include "tst_channel.moc"
