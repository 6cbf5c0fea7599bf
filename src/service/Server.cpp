#include "service/Server.h"

#include "service/AddressLimits.h"
#include "service/Certificate.h"
#include "service/ChunkAhead.h"
#include "service/LoginLockout.h"
#include "service/Metrics.h"
#include "service/PgLoginFailures.h"
#include "contract/ChunkSize.h"
#include "contract/ListContract.h"
#include "net/Gzip.h"
#include "service/ProxyHeader.h"
#include "service/QueryString.h"
#include "service/RequestHandler.h"
#include "service/ServiceLog.h"
#include "service/StorePool.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <QString>

#include <sys/resource.h>
#include <systemd/sd-daemon.h>

#include <fstream>
#include <sstream>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace service {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::size_t headerLimit = 16 * 1024;
constexpr std::size_t bodyLimit = 16 * 1024;
// The first read of a request takes what has arrived, up to this much; the parser reads on.
constexpr std::size_t firstReadSize = 4 * 1024;
constexpr auto writeTimeout = std::chrono::seconds(30);
constexpr auto shutdownTimeout = std::chrono::seconds(5);
// The TLS handshake and the first request of a connection must be in within this
// time (or the idle timeout, if shorter): a connection that has sent nothing costs little
// but must not be held for long.
constexpr auto firstRequestTimeout = std::chrono::seconds(10);
// Descriptors kept free for the database, the log and the listening socket.
constexpr rlim_t descriptorReserve = 64;
// Out of descriptors and the like: the pause before the next accept.
constexpr auto acceptRetryDelay = std::chrono::milliseconds(50);
// The Retry-After of a request turned away because the password checks are all taken.
constexpr auto checksBusyRetry = std::chrono::seconds(1);
// A metrics or health request must be in within this time; a health check that
// finds the database slower than this answers 503.
constexpr auto metricsRequestTimeout = std::chrono::seconds(5);
// How often a stopping service looks whether the requests in flight are done.
constexpr auto drainPoll = std::chrono::milliseconds(20);

// Every failed socket operation ends here: the line names the operation, the
// peer (when there is one) and the reason. The caller then drops the connection.
void fail(beast::error_code ec, std::string_view what, std::string_view peer = {})
{
    std::string line(peer);
    if (!line.empty())
        line += ": ";
    line += what;
    line += " failed: ";
    line += ec.message();
    logLine(line);
}

// Whether an Accept-Encoding value takes gzip: a "gzip" (or "x-gzip") coding
// whose weight is not zero. "*" is not taken as gzip: only a client that names
// it gets it.
bool acceptsGzip(std::string_view value)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        std::string_view coding = item.substr(0, semicolon);
        std::string_view parameters =
            semicolon == std::string_view::npos ? std::string_view{} : item.substr(semicolon + 1);
        auto trim = [](std::string_view t) {
            while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
                t.remove_prefix(1);
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
                t.remove_suffix(1);
            return t;
        };
        coding = trim(coding);
        if (!beast::iequals(coding, "gzip") && !beast::iequals(coding, "x-gzip"))
            continue;
        parameters = trim(parameters);
        if (parameters.size() >= 2 && (parameters[0] == 'q' || parameters[0] == 'Q') && parameters[1] == '=') {
            const std::string_view weight = trim(parameters.substr(2));
            if (weight.find_first_not_of("0.") == std::string_view::npos)
                return false; // q=0, q=0.0, ...: not wanted
        }
        return true;
    }
    return false;
}

// Bodies smaller than this go out as they are: gzip would save too little.
constexpr std::size_t gzipFromBytes = 1024;

// The peer ended the connection between requests (with or without a TLS
// close_notify): the normal end of a kept-alive connection, not a failure.
bool peerLeft(beast::error_code ec)
{
    return ec == net::error::eof || ec == ssl::error::stream_truncated || ec == http::error::end_of_stream;
}

std::string peerText(const tcp::endpoint &endpoint)
{
    const std::string address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// Raises the descriptors the process may open to the most it is allowed, and
// returns how many connections that have not sent a request can be held beside
// the served ones.
std::size_t waitingConnectionsLimit(const ServerSettings &settings)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    const rlim_t served = rlim_t(std::max(0, settings.maxConnections));
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::size_t(1) << 20;
    if (limit.rlim_cur <= served + descriptorReserve)
        return 1;
    return std::size_t(limit.rlim_cur - served - descriptorReserve);
}

// What every session of one server shares: the request handler and the limits with their bookkeeping.
struct SessionContext
{
    SessionContext(const ServerSettings &settings, VerifiedCredentials &verified)
        : handler(verified, settings.maxChunkRows), idleTimeout(settings.idleTimeout),
          headerTimeout(settings.headerTimeout), maxServed(settings.maxConnections),
          perAddress(settings.maxConnectionsPerAddress), waiting(waitingConnectionsLimit(settings)),
          loginFailureLimit(settings.loginFailureLimit), loginFailureWindow(settings.loginFailureWindow),
          maxPerAddress(settings.maxConnectionsPerAddress), proxyProtocol(settings.proxyProtocol),
          trustedProxies(settings.trustedProxies), metrics(settings.metricsPort >= 0), chunkAhead(settings.chunkAhead)
    {
    }

    // Counts a connection against its client address; false (logged once per episode) when that address holds
    // its most already.
    bool admitAddress(const std::string &address)
    {
        switch (perAddress.admit(address)) {
        case ConnectionsPerAddress::Admission::Admitted: return true;
        case ConnectionsPerAddress::Admission::RefusedFirst:
            logLine(address + " holds " + std::to_string(maxPerAddress)
                    + " connections, the most one address may; more are closed at once");
            return false;
        case ConnectionsPerAddress::Admission::Refused: return false;
        }
        return false;
    }

    RequestHandler handler;
    std::chrono::seconds idleTimeout;
    std::chrono::seconds headerTimeout;
    // Connections that have sent a request count against maxServed; before that they wait.
    const int maxServed;
    std::atomic<int> served{0};
    ConnectionsPerAddress perAddress;
    WaitingConnections waiting;
    const int loginFailureLimit;
    const std::chrono::seconds loginFailureWindow;
    std::unique_ptr<LoginFailures> loginFailures;
    std::unique_ptr<DeviceCookies> deviceCookies;
    const int maxPerAddress;
    const bool proxyProtocol;
    const TrustedProxies &trustedProxies;
    StorePool *pool = nullptr;
    Metrics metrics;
    const bool chunkAhead;
    // Set on SIGTERM: no connection is kept alive after its reply, idle ones are closed.
    std::atomic<bool> draining{false};
    // Every session's way to be closed should it be idle, for the drain.
    std::mutex liveMutex;
    std::unordered_map<const void *, std::function<void()>> live; // runs every database call, off the network threads
};

class Session : public std::enable_shared_from_this<Session>
{
public:
    // A connection from a trusted proxy is counted against the client's address once its PROXY header
    // names it; any other has been counted against its peer's address (`admitted`). The session gives it back.
    Session(tcp::socket &&socket, const tcp::endpoint &remote, bool admitted, ssl::context &tls,
            SessionContext &context)
        : m_stream(std::move(socket), tls), m_context(context), m_address(plainAddress(remote.address()).to_string()),
          m_peer(peerText(remote)), m_admitted(admitted),
          m_fromProxy(context.proxyProtocol && context.trustedProxies.contains(remote.address()))
    {
        m_context.metrics.connectionOpened();
    }
    ~Session()
    {
        m_context.metrics.connectionClosed();
        if (m_inRequest)
            m_context.metrics.requestEnded();
        {
            std::lock_guard lock(m_context.liveMutex);
            m_context.live.erase(this);
        }
        if (m_admitted)
            m_context.perAddress.release(m_address);
        if (m_served)
            --m_context.served;
        else if (m_ticket)
            m_context.waiting.leave(*m_ticket);
    }

    // The session waits for its first request; should it be dropped from the
    // waiting connections for a newer one, its socket is closed on its own strand.
    void start()
    {
        auto [ticket, dropped] = m_context.waiting.enter([weak = weak_from_this(), executor = m_stream.get_executor()] {
            net::post(executor, [weak] {
                if (const auto self = weak.lock()) {
                    beast::error_code ignored;
                    self->lowest().socket().close(ignored);
                }
            });
        });
        m_ticket = ticket;
        if (dropped)
            dropped();
        {
            std::lock_guard lock(m_context.liveMutex);
            m_context.live.emplace(this, [weak = weak_from_this(), executor = m_stream.get_executor()] {
                net::post(executor, [weak] {
                    if (const auto self = weak.lock())
                        self->closeIfIdle();
                });
            });
        }
        using Duration = std::chrono::steady_clock::duration;
        lowest().expires_after(std::min<Duration>(m_context.idleTimeout, firstRequestTimeout));
        if (m_context.proxyProtocol)
            return readPreamble();
        m_stream.async_handshake(ssl::stream_base::server,
                                 beast::bind_front_handler(&Session::onHandshake, shared_from_this()));
    }

private:
    // With the PROXY protocol on, the first bytes of every connection are looked at before the TLS handshake:
    // a trusted proxy's must be a PROXY header, anyone else's must not. What follows the header goes to the
    // handshake as already read.
    void readPreamble()
    {
        lowest().async_read_some(net::buffer(m_preamble.data() + m_preambleSize, m_preamble.size() - m_preambleSize),
                                 beast::bind_front_handler(&Session::onPreamble, shared_from_this()));
    }

    void onPreamble(beast::error_code ec, std::size_t received)
    {
        m_preambleSize += received;
        if (ec == beast::error::timeout || peerLeft(ec))
            return refuse(m_fromProxy ? "no PROXY header in time" : "nothing sent in time");
        if (ec)
            return fail(ec, "reading a PROXY header");
        const std::string_view bytes(m_preamble.data(), m_preambleSize);
        std::size_t headerLength = 0;
        if (m_fromProxy) {
            const ProxyHeader header = parseProxyHeader(bytes);
            if (header.status == ProxyHeader::Status::NeedMore)
                return readPreamble();
            if (header.status == ProxyHeader::Status::Invalid)
                return refuse("a trusted proxy sent no valid PROXY header (" + header.problem + ")");
            headerLength = header.length;
            if (header.source) {
                m_address = plainAddress(*header.source).to_string();
                m_peer = m_address + " via " + m_peer;
            }
            if (!m_context.admitAddress(m_address))
                return; // closed at once, as any connection over the address's limit
            m_admitted = true;
        } else {
            switch (proxySignature(bytes)) {
            case ProxySignature::Maybe: return readPreamble();
            case ProxySignature::Yes: return refuse("a PROXY header from an address that is no trusted proxy");
            case ProxySignature::No: break;
            }
        }
        m_stream.async_handshake(
            ssl::stream_base::server, net::buffer(m_preamble.data() + headerLength, m_preambleSize - headerLength),
            // Callable with and without the bytes used: Beast's check of the
            // handler asks for the one, the handshake calls the other.
            [self = shared_from_this()](beast::error_code ec, std::size_t = 0) { self->onHandshake(ec); });
    }

    // The connection is dropped without a word: the session ends and closes its socket.
    void refuse(const std::string &why) { logLine(m_peer + ": connection refused: " + why); }

    beast::tcp_stream &lowest() { return beast::get_lowest_layer(m_stream); }

    void fail(beast::error_code ec, std::string_view what)
    {
        if (ec == net::error::operation_aborted && m_context.draining)
            return; // closed for the stop, between requests
        service::fail(ec, what, m_peer);
    }

    // While stopping: a connection between requests is closed; one with a request
    // in flight is closed once its reply is out.
    void closeIfIdle()
    {
        if (m_inRequest)
            return;
        beast::error_code ignored;
        lowest().socket().close(ignored);
    }

    void beginRequest()
    {
        if (!std::exchange(m_inRequest, true))
            m_context.metrics.requestBegun();
    }
    void endRequest()
    {
        if (std::exchange(m_inRequest, false))
            m_context.metrics.requestEnded();
    }

    void onHandshake(beast::error_code ec)
    {
        if (ec)
            return fail(ec, "TLS handshake");
        awaitRequest();
    }

    // Between requests a client may stay silent for the idle timeout; the
    // header timeout starts with the first byte of the next request. The first
    // request stays under the limit set at the handshake.
    void awaitRequest()
    {
        if (m_buffer.size() > 0) {
            beginRequest();
            return readRequest(); // the next request came with the last one
        }
        if (m_served)
            lowest().expires_after(m_context.idleTimeout);
        m_stream.async_read_some(m_buffer.prepare(firstReadSize),
                                 beast::bind_front_handler(&Session::onFirstBytes, shared_from_this()));
    }

    void onFirstBytes(beast::error_code ec, std::size_t received)
    {
        m_buffer.commit(received);
        if (ec == net::error::eof)
            return close();
        if (ec == beast::error::timeout || peerLeft(ec))
            return; // silent for the idle timeout, or gone: the connection has ended
        if (ec)
            return fail(ec, "reading a request");
        if (!m_served && !becomeServed())
            return; // dropped for a newer connection, or the served ones are full: closed
        beginRequest();
        readRequest();
    }

    // The first request has begun: the connection leaves the waiting ones and
    // takes one of the served places, if there is one left.
    bool becomeServed()
    {
        const bool waited = m_context.waiting.leave(*m_ticket);
        m_ticket.reset();
        if (!waited)
            return false;
        int served = m_context.served.load();
        do {
            if (served >= m_context.maxServed)
                return false;
        } while (!m_context.served.compare_exchange_weak(served, served + 1));
        m_served = true;
        return true;
    }

    void readRequest()
    {
        m_parser.emplace();
        m_parser->header_limit(headerLimit);
        m_parser->body_limit(bodyLimit);
        lowest().expires_after(m_context.headerTimeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         beast::bind_front_handler(&Session::onRead, shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t)
    {
        m_requestStart = std::chrono::steady_clock::now();
        if (ec == http::error::end_of_stream)
            return close();
        if (ec == http::error::header_limit)
            return respond(http::status::request_header_fields_too_large, false);
        if (ec == http::error::body_limit)
            return respond(http::status::payload_too_large, false);
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category()
            && ec != http::error::partial_message)
            return respond(http::status::bad_request, false);
        if (ec)
            return fail(ec, "reading a request"); // timed out, truncated or broken
        serve(m_parser->get());
    }

    void serve(const http::request<http::string_body> &request)
    {
        const bool keepAlive = request.keep_alive();
        if (request.method() != http::verb::get)
            return respond(http::status::method_not_allowed, keepAlive);

        // The request runs on a worker of the pool (the password check and the
        // query); the reply comes back on this session's strand. A session reads
        // its next request only after that, so the pool's queue never holds more
        // jobs than there are connections (--max-connections).
        const auto rowsField = request.find(std::string_view(contract::rowsHeader));
        std::string rowsHeader;
        if (rowsField != request.end())
            rowsHeader = std::string(rowsField->value().data(), rowsField->value().size());
        const auto encodings = request[http::field::accept_encoding];
        const bool gzip = acceptsGzip(std::string_view(encodings.data(), encodings.size()));
        std::string target(request.target().data(), request.target().size());
        const bool vouched = m_context.handler.vouchedFor(target);
        const std::string_view path = std::string_view(target).substr(0, target.find('?'));
        const bool isLogin = path == contract::loginPath;
        std::string cookies;
        if (const auto field = request.find(http::field::cookie); field != request.end())
            cookies = std::string(field->value().data(), field->value().size());
        auto job = [self = shared_from_this(), keepAlive, gzip, vouched, isLogin, rowsHeader = std::move(rowsHeader),
                    target = std::move(target), cookies = std::move(cookies),
                    queued = std::chrono::steady_clock::now()](Store &store) {
            self->m_context.metrics.queueWait(std::chrono::steady_clock::now() - queued);
            Reply reply =
                self->work(store, target, rowsHeader, vouched, isLogin, cookies, aheadKey(target, rowsHeader, gzip));
            packed(reply, gzip);
            // A full larger chunk: the next one is made now, while this one travels.
            std::optional<std::string> next;
            if (self->m_context.chunkAhead && vouched && reply.status == unsigned(http::status::ok)
                && !reply.lastKey.empty())
                next = self->m_context.handler.aheadTarget(target, reply.lastKey);
            const std::string nextKey = next ? aheadKey(*next, rowsHeader, gzip) : std::string();
            if (next)
                self->m_ahead.start(nextKey);
            net::post(self->m_stream.get_executor(), [self, keepAlive, reply = std::move(reply)]() mutable {
                self->answer(std::move(reply), keepAlive);
            });
            if (next) {
                Reply made = self->m_context.handler.handle(store, *next, rowsHeader);
                packed(made, gzip);
                self->m_ahead.finish(nextKey, std::move(made));
            }
        };
        if (vouched)
            return m_context.pool->post(std::move(job));
        if (!m_context.pool->postCheck(std::move(job)))
            respond(Reply{unsigned(http::status::service_unavailable), {}}, keepAlive, checksBusyRetry);
    }

    // Packed on the pool's thread, so that the network threads never wait for it.
    static void packed(Reply &reply, bool gzip)
    {
        if (gzip && !reply.gzipped && reply.status == unsigned(http::status::ok)
            && reply.body.size() >= gzipFromBytes) {
            reply.body = ::net::gzipCompress(reply.body, ::net::fastGzipLevel);
            reply.gzipped = true;
        }
    }

    static std::string aheadKey(const std::string &target, const std::string &rowsHeader, bool gzip)
    {
        return target + '\n' + rowsHeader + (gzip ? "\ngzip" : "\n");
    }

    // On a worker of the pool: the failed-login counts may sit in the database.
    // A client that has logged in before shows it with its device cookie and is
    // counted on its own; every other request meets the lock-out of its address and
    // customer number, also one whose password is right: else a locked-out guesser
    // would tell a right guess by its answer.
    Reply work(Store &store, const std::string &target, const std::string &rowsHeader, bool vouched, bool isLogin,
               const std::string &cookies, const std::string &aheadKey)
    {
        // Taken (or dropped) by every request, so a reply made ahead never outlives the next one.
        std::optional<Reply> madeAhead = m_ahead.take(aheadKey);
        LoginAttempt attempt{m_address, {}, {}};
        const auto query = QueryParameters::fromTarget(target);
        if (const std::string *customer = query ? query->value(contract::param::user.name) : nullptr)
            attempt.customer = *customer;
        if (!cookies.empty())
            attempt.device = m_context.deviceCookies->deviceOf(cookies, attempt.customer);
        try {
            if (!vouched || !attempt.device) {
                if (const auto wait = m_context.loginFailures->refusedFor(attempt.keys())) {
                    m_context.metrics.lockedOut();
                    Reply refused{unsigned(http::status::too_many_requests), {}};
                    refused.retryAfter = *wait;
                    return refused;
                }
            }
            // Made ahead for this very request of credentials checked before, after the
            // same lock-out check; the credentials were checked again while it was made.
            Reply reply =
                madeAhead && vouched ? std::move(*madeAhead) : m_context.handler.handle(store, target, rowsHeader);
            if (reply.status == unsigned(http::status::internal_server_error)
                || reply.status == unsigned(http::status::service_unavailable))
                m_context.metrics.databaseError();
            if (reply.status == unsigned(http::status::unauthorized)) {
                m_context.metrics.wrongCredentials();
                for (const std::string &key : m_context.loginFailures->recordFailure(attempt.keys()))
                    logLine(lockoutNotice(key, m_context.loginFailureLimit, m_context.loginFailureWindow));
            }
            if (isLogin && reply.status == unsigned(http::status::ok) && !attempt.device) {
                const std::string cookie = m_context.deviceCookies->issue(attempt.customer);
                if (!cookie.empty())
                    reply.setCookie = DeviceCookies::setCookie(cookie);
            }
            return reply;
        } catch (const std::exception &error) {
            logLine(std::string("request failed: ") + error.what());
            m_context.metrics.databaseError();
            return {unsigned(http::status::service_unavailable), {}};
        }
    }

    void answer(Reply reply, bool keepAlive)
    {
        // The parser still holds the request: the next one is read only after this reply.
        if (reply.status == unsigned(http::status::unauthorized))
            warnFailedLogin(m_parser->get().target());
        respond(std::move(reply), keepAlive);
    }

    void warnFailedLogin(beast::string_view target)
    {
        const auto query = QueryParameters::fromTarget(std::string_view(target.data(), target.size()));
        const std::string *customer = query ? query->value("USER") : nullptr;
        logLine("warning: failed login for customer \"" + loggable(customer ? *customer : std::string_view{}, 64)
                + "\" from " + m_address);
    }

    // Method and path of the request being answered, "-" for what was not read;
    // the query stays out of the log, as it holds the password.
    void noteRequestForLog()
    {
        m_logMethod = m_logPath = "-";
        if (!m_parser || !m_parser->is_header_done())
            return;
        const auto &request = m_parser->get();
        const auto method = request.method_string();
        m_logMethod = loggable(std::string_view(method.data(), method.size()), 16);
        const std::string_view target(request.target().data(), request.target().size());
        m_logPath = loggable(target.substr(0, target.find('?')));
    }

    // Time, client address, method, path, status, body bytes, microseconds.
    void writeAccessLog(std::size_t bodyBytes)
    {
        const auto took = std::chrono::steady_clock::now() - m_requestStart;
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
        m_context.metrics.request(m_logPath, m_response.result_int(), took);
        accessLogLine(isoUtcTime(std::chrono::system_clock::now()) + " " + m_address + " " + m_logMethod + " "
                      + m_logPath + " " + std::to_string(m_response.result_int()) + " " + std::to_string(bodyBytes)
                      + " " + std::to_string(micros));
    }

    // The one place a response is made, so every status goes out with the same fields.
    void respond(Reply reply, bool keepAlive, std::optional<std::chrono::seconds> retryAfter = std::nullopt)
    {
        noteRequestForLog();
        m_response = {};
        m_response.result(reply.status);
        m_response.version(11);
        m_response.set(http::field::server, "plivora-service");
        if (reply.status == unsigned(http::status::method_not_allowed))
            m_response.set(http::field::allow, "GET");
        if (!retryAfter)
            retryAfter = reply.retryAfter;
        if (retryAfter)
            m_response.set(http::field::retry_after, std::to_string(retryAfter->count()));
        if (!reply.setCookie.empty())
            m_response.set(http::field::set_cookie, reply.setCookie);
        if (!reply.body.empty())
            m_response.set(http::field::content_type, "text/xml; charset=UTF-8");
        if (reply.chunkRows > 0)
            m_response.set(std::string_view(contract::rowsHeader), std::to_string(reply.chunkRows));
        if (!reply.lastKey.empty())
            m_response.set(std::string_view(contract::lastKeyHeader), reply.lastKey);
        if (reply.gzipped)
            m_response.set(http::field::content_encoding, "gzip");
        m_response.body() = std::move(reply.body);
        m_response.keep_alive(keepAlive && !m_context.draining);
        m_response.prepare_payload();

        lowest().expires_after(writeTimeout);
        http::async_write(m_stream, m_response, beast::bind_front_handler(&Session::onWrite, shared_from_this()));
    }

    void respond(http::status status, bool keepAlive) { respond(Reply{unsigned(status), {}}, keepAlive); }

    void onWrite(beast::error_code ec, std::size_t)
    {
        endRequest();
        writeAccessLog(ec ? 0 : m_response.body().size());
        if (ec)
            return fail(ec, "writing a response");
        if (!m_response.keep_alive())
            return close();
        awaitRequest();
    }

    void close()
    {
        lowest().expires_after(shutdownTimeout);
        m_stream.async_shutdown([self = shared_from_this()](beast::error_code ec) {
            if (ec && !peerLeft(ec))
                self->fail(ec, "TLS shutdown");
        });
    }

    beast::ssl_stream<beast::tcp_stream> m_stream;
    SessionContext &m_context;
    std::string m_address; // the key of the per-address limits: the client's, also behind a proxy
    std::string m_peer; // address and port (and the proxy's), for the log
    bool m_admitted; // counted against m_address
    const bool m_fromProxy; // its first bytes must be a PROXY header
    std::array<char, maxProxyHeaderBytes> m_preamble{};
    std::size_t m_preambleSize = 0;
    beast::flat_buffer m_buffer{headerLimit + bodyLimit};
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_response;
    std::chrono::steady_clock::time_point m_requestStart;
    std::string m_logMethod, m_logPath;
    ChunkAhead m_ahead; // the chunk after the last full larger one, made while it travelled
    std::optional<WaitingConnections::Ticket> m_ticket; // while waiting for the first request
    bool m_served = false;
    bool m_inRequest = false; // from a request's first byte to its reply written
};

// One request on the metrics port, plain HTTP, then the connection is closed:
// a scraper or a balancer's health check, from the operator's network only.
class MetricsSession : public std::enable_shared_from_this<MetricsSession>
{
public:
    // Asks the database and calls back, from any thread, whether it answered.
    using DatabaseCheck = std::function<void(std::function<void(bool)>)>;

    MetricsSession(tcp::socket &&socket, SessionContext &context, DatabaseCheck check)
        : m_stream(std::move(socket)), m_context(context), m_check(std::move(check)), m_timer(m_stream.get_executor())
    {
    }

    void start()
    {
        m_stream.expires_after(metricsRequestTimeout);
        m_parser.header_limit(headerLimit);
        m_parser.body_limit(bodyLimit);
        http::async_read(m_stream, m_buffer, m_parser,
                         beast::bind_front_handler(&MetricsSession::onRead, shared_from_this()));
    }

private:
    void onRead(beast::error_code ec, std::size_t)
    {
        if (ec)
            return; // gone, slow or not HTTP: nothing to answer
        const auto &request = m_parser.get();
        const std::string_view target(request.target().data(), request.target().size());
        const std::string_view path = target.substr(0, target.find('?'));
        if (request.method() != http::verb::get)
            return respond(http::status::method_not_allowed, "");
        if (path == "/metrics")
            return respond(http::status::ok, m_context.metrics.text(), "text/plain; version=0.0.4; charset=utf-8");
        if (path != "/healthz")
            return respond(http::status::not_found, "");
        // A stopping instance takes no new work: the balancer should look elsewhere.
        if (m_context.draining)
            return respond(http::status::service_unavailable, "stopping\n");
        m_timer.expires_after(metricsRequestTimeout);
        m_timer.async_wait([self = shared_from_this()](beast::error_code timerError) {
            if (!timerError)
                self->answerHealth(false);
        });
        m_check([weak = weak_from_this(), executor = m_stream.get_executor()](bool answered) {
            net::post(executor, [weak, answered] {
                if (const auto self = weak.lock())
                    self->answerHealth(answered);
            });
        });
    }

    void answerHealth(bool databaseAnswers)
    {
        if (std::exchange(m_answered, true))
            return;
        m_timer.cancel();
        if (databaseAnswers)
            respond(http::status::ok, "ok\n");
        else
            respond(http::status::service_unavailable, "database unreachable\n");
    }

    void respond(http::status status, std::string body, std::string_view type = "text/plain; charset=utf-8")
    {
        m_answered = true;
        m_response.result(status);
        m_response.version(11);
        m_response.set(http::field::server, "plivora-service");
        if (status == http::status::method_not_allowed)
            m_response.set(http::field::allow, "GET");
        if (!body.empty())
            m_response.set(http::field::content_type, type);
        m_response.body() = std::move(body);
        m_response.keep_alive(false);
        m_response.prepare_payload();
        m_stream.expires_after(writeTimeout);
        http::async_write(m_stream, m_response, [self = shared_from_this()](beast::error_code, std::size_t) {
            beast::error_code ignored;
            self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    beast::tcp_stream m_stream;
    SessionContext &m_context;
    DatabaseCheck m_check;
    net::steady_timer m_timer;
    beast::flat_buffer m_buffer;
    http::request_parser<http::empty_body> m_parser;
    http::response<http::string_body> m_response;
    bool m_answered = false;
};

// Readiness and stopping for systemd (Type=notify); nothing without NOTIFY_SOCKET.
void notifySystemd(const char *state)
{
    sd_notify(0, state);
}

} // namespace

struct Server::Impl
{
    explicit Impl(ServerSettings s) : settings(std::move(s)), context(settings, verified) { }

    void accept()
    {
        acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            // Closed for the stop (the handler may run on another thread while the close is under way).
            if (!acceptor.is_open() || ec == net::error::operation_aborted)
                return;
            if (ec) {
                fail(ec, "accepting a connection");
                retry.expires_after(acceptRetryDelay);
                retry.async_wait([this](beast::error_code) { accept(); });
                return;
            }
            admit(std::move(socket));
            accept();
        });
    }

    void acceptMetrics()
    {
        metricsAcceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (!metricsAcceptor.is_open() || ec == net::error::operation_aborted)
                return;
            if (ec) {
                fail(ec, "accepting a metrics connection");
                metricsRetry.expires_after(acceptRetryDelay);
                metricsRetry.async_wait([this](beast::error_code) { acceptMetrics(); });
                return;
            }
            std::make_shared<MetricsSession>(std::move(socket), context, [this](std::function<void(bool)> done) {
                // On a worker of the pool, behind the requests queued there: what a client would meet.
                pool->post([done](Store &store) {
                    bool answered = true;
                    try {
                        store.count(ListKind::Wearers, "");
                    } catch (const std::exception &) {
                        answered = false;
                    }
                    done(answered);
                });
            })->start();
            acceptMetrics();
        });
    }

    // SIGTERM: no new connections, idle ones closed, the requests in flight
    // answered (within the drain timeout), then run() returns.
    void drain()
    {
        if (context.draining.exchange(true))
            return;
        notifySystemd("STOPPING=1");
        beast::error_code ignored;
        acceptor.close(ignored);
        retry.cancel();
        logLine("stopping: " + std::to_string(context.metrics.inFlight()) + " request(s) in flight get up to "
                + std::to_string(settings.drainTimeout.count()) + " s to finish");
        std::vector<std::function<void()>> closers;
        {
            std::lock_guard lock(context.liveMutex);
            for (const auto &[session, close] : context.live)
                closers.push_back(close);
        }
        for (const auto &close : closers)
            close();
        drainDeadline = std::chrono::steady_clock::now() + settings.drainTimeout;
        awaitDrained();
    }

    void awaitDrained()
    {
        const auto left = context.metrics.inFlight();
        if (left > 0 && std::chrono::steady_clock::now() < drainDeadline) {
            drainTimer.expires_after(drainPoll);
            drainTimer.async_wait([this](beast::error_code) { awaitDrained(); });
            return;
        }
        if (left > 0)
            logLine(std::to_string(left) + " request(s) still in flight after the drain timeout; stopping anyway");
        beast::error_code ignored;
        metricsAcceptor.close(ignored);
        metricsRetry.cancel();
        ioc.stop();
    }

    // A refused connection is closed at once, before the handshake: the socket
    // goes out of scope, and the peer sees its connection closed.
    void admit(tcp::socket socket)
    {
        beast::error_code ec;
        const tcp::endpoint remote = socket.remote_endpoint(ec);
        if (ec)
            return fail(ec, "reading a new connection's address"); // already gone
        // A proxy's connections count against the client its PROXY header names, not against the proxy.
        const bool viaProxy = settings.proxyProtocol && settings.trustedProxies.contains(remote.address());
        if (!viaProxy && !context.admitAddress(plainAddress(remote.address()).to_string()))
            return;
        // A reply goes out as several TLS records; with Nagle's rule the tail
        // of one waits for the client's acknowledgement, a round trip per reply.
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<Session>(std::move(socket), remote, !viaProxy, tls, context)->start();
    }

    ServerSettings settings;
    VerifiedCredentials verified;
    SessionContext context;
    // Declared before the io_context: sessions still queued in it are destroyed with it and use both.
    ssl::context tls{ssl::context::tls_server};
    net::io_context ioc{std::max(1, settings.threads)};
    tcp::acceptor acceptor{ioc};
    net::steady_timer retry{ioc};
    tcp::acceptor metricsAcceptor{ioc};
    net::steady_timer metricsRetry{ioc};
    net::steady_timer drainTimer{ioc};
    std::chrono::steady_clock::time_point drainDeadline;
    unsigned short metricsPort = 0;
    // After the io_context: a job still queued holds a session, which must go before the context.
    std::unique_ptr<StorePool> pool;
};

Server::Server(ServerSettings settings) : d(std::make_unique<Impl>(std::move(settings)))
{
}

Server::~Server() = default;

namespace {

// Opens, binds and listens, or says which address and port failed and why.
void listenOn(tcp::acceptor &acceptor, const std::string &host, unsigned short port, const char *addressName,
              const char *listenWhat)
{
    beast::error_code ec;
    const auto address = net::ip::make_address(host, ec);
    if (ec)
        throw Exception(
            QStringLiteral("Invalid %1 \"%2\": %3")
                .arg(QLatin1String(addressName), QString::fromStdString(host), QString::fromStdString(ec.message())));
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw Exception(QStringLiteral("Cannot listen %1 %2:%3: %4")
                            .arg(QLatin1String(listenWhat), QString::fromStdString(host))
                            .arg(port)
                            .arg(QString::fromStdString(ec.message())));
}

} // namespace

unsigned short Server::listen()
{
    const StorePool::Lanes lanes{d->settings.databaseConnections, d->settings.passwordCheckThreads,
                                 d->settings.passwordCheckBacklog};
    d->pool = std::make_unique<StorePool>(lanes, [this] {
        auto store = openStore(d->settings.databasePath, StoreAccess::ReadOnly);
        store->count(ListKind::Wearers, ""); // fails now, not at the first request, on a foreign database
        return store;
    });
    d->context.pool = d->pool.get();

    // Failed logins and the device cookies' key: shared in the database on PostgreSQL, this process's own otherwise.
    std::string cookieKey;
    if (isPostgresUri(d->settings.databasePath)) {
        auto failures = std::make_unique<PgLoginFailures>(d->settings.databasePath, d->settings.loginFailureLimit,
                                                          d->settings.loginFailureWindow);
        if (d->settings.cookieKeyFile.empty())
            cookieKey = failures->sharedCookieKey();
        d->context.loginFailures = std::move(failures);
    } else {
        d->context.loginFailures =
            std::make_unique<MemoryLoginFailures>(d->settings.loginFailureLimit, d->settings.loginFailureWindow);
        if (d->settings.cookieKeyFile.empty())
            cookieKey = DeviceCookies::randomKey();
    }
    if (!d->settings.cookieKeyFile.empty()) {
        std::ifstream file(d->settings.cookieKeyFile, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        cookieKey = bytes.str();
        while (!cookieKey.empty() && (cookieKey.back() == '\n' || cookieKey.back() == '\r'))
            cookieKey.pop_back();
        if (!file || cookieKey.size() < DeviceCookies::keyBytes)
            throw Exception(QStringLiteral("The cookie key file \"%1\" cannot be read or holds fewer than %2 bytes")
                                .arg(QString::fromStdString(d->settings.cookieKeyFile))
                                .arg(DeviceCookies::keyBytes));
    }
    d->context.deviceCookies = std::make_unique<DeviceCookies>(cookieKey);

    d->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                       | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    beast::error_code ec;
    d->tls.use_certificate_chain_file(d->settings.certificatePath, ec);
    if (!ec)
        d->tls.use_private_key_file(d->settings.keyPath, ssl::context::pem, ec);
    if (ec)
        throw ECertificateError(QStringLiteral("Cannot load certificate \"%1\" and key \"%2\": %3")
                                    .arg(QString::fromStdString(d->settings.certificatePath),
                                         QString::fromStdString(d->settings.keyPath),
                                         QString::fromStdString(ec.message())));

    listenOn(d->acceptor, d->settings.host, d->settings.port, "host address", "on");
    if (d->settings.metricsPort >= 0) {
        listenOn(d->metricsAcceptor, d->settings.metricsAddress, static_cast<unsigned short>(d->settings.metricsPort),
                 "metrics address", "for metrics on");
        d->metricsPort = d->metricsAcceptor.local_endpoint().port();
    }
    return d->acceptor.local_endpoint().port();
}

unsigned short Server::metricsPort() const
{
    return d->metricsPort;
}

void Server::run()
{
    net::signal_set stopSignals(d->ioc, SIGINT, SIGTERM);
    stopSignals.async_wait([this](beast::error_code ec, int) {
        if (!ec)
            d->drain();
    });
    d->accept();
    if (d->metricsAcceptor.is_open())
        d->acceptMetrics();
    notifySystemd("READY=1");

    auto serve = [this] {
        for (;;) {
            try {
                d->ioc.run();
                break;
            } catch (const std::exception &error) {
                logLine(error.what());
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < std::max(1, d->settings.threads); ++i)
        helpers.emplace_back(serve);
    serve();
    for (auto &t : helpers)
        t.join();
}

void Server::stop()
{
    net::post(d->ioc, [this] {
        beast::error_code ignored;
        d->acceptor.close(ignored);
        d->metricsAcceptor.close(ignored);
        d->retry.cancel();
        d->ioc.stop();
    });
}

} // namespace service
