/*
 * Runs a loopback test server that accepts connections on one thread and serves each connection on
 * its own thread. It answers HTTP/1.1 requests from a queue of scripted replies, then a handler,
 * otherwise with 404. Over TLS it presents a self-signed certificate made once per process, and it
 * can slow both the handshake and the replies down to small pieces. Every request's header block
 * is recorded under one mutex, which also guards the queue, the handler, the handshake trickle and
 * the lists of open sockets and threads. The destructor sets stopping, wakes any pauses and shuts
 * down sockets so that blocked threads can be joined.
 */
#include "support/ScriptedHttpsServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace testsupport {

ScriptedReply ScriptedReply::xml(std::string body)
{
    ScriptedReply reply;
    // Only a Content-Type header is set; the length or chunking headers are added when the reply
    // is sent.
    reply.headers = {{"Content-Type", "text/xml; charset=UTF-8"}};
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::withStatus(int code)
{
    ScriptedReply reply;
    reply.status = code;
    return reply;
}

namespace {

// One throw-away certificate per test process: an EC key is quick to make.
struct Certificate
{
    std::string certPem;
    std::string keyPem;
};

const Certificate &throwAwayCertificate()
{
    // Made on first use and kept for the life of the process. The certificate is valid from an
    // hour ago for one day and is self-signed, with the issuer equal to the subject "localhost".
    static const Certificate cert = [] {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *x509 = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
        X509_set_pubkey(x509, key);
        X509_NAME *name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"), -1,
                                   -1, 0);
        X509_set_issuer_name(x509, name);
        X509_sign(x509, key, EVP_sha256());
        // Serializes through a memory BIO and copies the PEM text out before the BIO is freed.
        auto toPem = [](auto write) {
            BIO *bio = BIO_new(BIO_s_mem());
            write(bio);
            char *data = nullptr;
            const long size = BIO_get_mem_data(bio, &data);
            std::string pem(data, size_t(size));
            BIO_free(bio);
            return pem;
        };
        Certificate c;
        c.certPem = toPem([&](BIO *b) { PEM_write_bio_X509(b, x509); });
        c.keyPem = toPem([&](BIO *b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
        X509_free(x509);
        EVP_PKEY_free(key);
        return c;
    }();
    return cert;
}

std::string reasonOf(int status)
{
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    // An empty reason from Beast becomes "Status", so the status line always carries a reason
    // phrase.
    return reason.empty() ? std::string("Status") : std::string(reason);
}

std::string toHex(size_t n)
{
    char buf[32];
    // Lower-case hex without a prefix, as chunk sizes need: 7 gives "7" and 26 gives "1a".
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

// The server's socket under TLS; writes a piece at a time when told to trickle.
class TrickleSocket
{
public:
    using lowest_layer_type = tcp::socket::lowest_layer_type;
    using executor_type = tcp::socket::executor_type;

    // Wraps the accepted socket below the TLS stream. pause is how it waits between pieces, so
    // that the destructor can cut a wait short.
    TrickleSocket(tcp::socket socket, Trickle trickle, std::function<void(std::chrono::milliseconds)> pause)
        : m_socket(std::move(socket)), m_trickle(trickle), m_pause(std::move(pause))
    {
    }

    void setTrickle(Trickle trickle) { m_trickle = trickle; }
    lowest_layer_type &lowest_layer() { return m_socket.lowest_layer(); }
    const lowest_layer_type &lowest_layer() const { return m_socket.lowest_layer(); }
    executor_type get_executor() { return m_socket.get_executor(); }

    template <class Buffers>
    size_t read_some(const Buffers &buffers, boost::system::error_code &ec)
    {
        return m_socket.read_some(buffers, ec);
    }

    template <class Buffers>
    size_t write_some(const Buffers &buffers, boost::system::error_code &ec)
    {
        // A piece of 0 writes normally. Otherwise each call waits for gap and writes at most piece
        // bytes of the first buffer, and the TLS layer calls again for the rest; a 300-byte
        // handshake flight with a piece of 100 goes out in three waits and writes.
        if (m_trickle.piece == 0)
            return m_socket.write_some(buffers, ec);
        m_pause(m_trickle.gap);
        return m_socket.write_some(asio::buffer(*asio::buffer_sequence_begin(buffers), m_trickle.piece), ec);
    }

private:
    tcp::socket m_socket;
    Trickle m_trickle;
    std::function<void(std::chrono::milliseconds)> m_pause;
};

} // namespace

class ScriptedHttpsServer::Impl
{
public:
    // Binding to port 0 lets the system pick a free port, which port() reads back. The accept
    // thread starts only after the TLS context holds the certificate and key.
    explicit Impl(Transport t)
        : transport(t), ctx(ssl::context::tls_server),
          acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        const Certificate &cert = throwAwayCertificate();
        ctx.use_certificate_chain(asio::buffer(cert.certPem));
        ctx.use_private_key(asio::buffer(cert.keyPem), ssl::context::pem);
        // Security level 0 removes OpenSSL's minimum strength checks on keys and ciphers for this
        // context.
        SSL_CTX_set_security_level(ctx.native_handle(), 0);
        acceptThread = std::thread([this] { acceptLoop(); });
    }

    ~Impl()
    {
        {
            // stopping is set under the mutex so that a pause waiting on wake cannot miss the
            // notification.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        // Joined before walking connectionThreads, because acceptLoop appends to that list; after
        // the join no new connection can be added.
        acceptThread.join();
        {
            std::lock_guard lock(mutex);
            for (int fd : openSockets)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto &t : connectionThreads)
            t.join();
    }

    void acceptLoop()
    {
        while (!stopping) {
            boost::system::error_code ec;
            tcp::socket socket(io);
            acceptor.accept(socket, ec);
            // stopping is checked again so that a connection accepted during shutdown is not
            // served.
            if (ec || stopping)
                return;
            // Counted for every accepted connection, whether or not TLS follows.
            ++connectionCount;
            std::lock_guard lock(mutex);
            // The descriptor is listed before the thread starts, so the destructor can shut the
            // connection down even if serve has not begun.
            openSockets.push_back(socket.native_handle());
            connectionThreads.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    void serve(tcp::socket socket)
    {
        const int fd = socket.native_handle();
        try {
            // With PlainTcp the fixed 400 reply goes out without reading anything from the client.
            if (transport == Transport::PlainTcp) {
                // A peer that does not speak TLS: plain bytes at once, then goodbye.
                const std::string plain = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                asio::write(socket, asio::buffer(plain));
                boost::system::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_both, ignored);
            } else {
                Trickle handshakeTrickle;
                {
                    std::lock_guard lock(mutex);
                    // Read once per connection, so a later setHandshakeTrickle affects only
                    // connections accepted after it.
                    handshakeTrickle = handshakeTrickling;
                }
                ssl::stream<TrickleSocket> stream(TrickleSocket(std::move(socket), handshakeTrickle,
                                                                [this](std::chrono::milliseconds gap) { pause(gap); }),
                                                  ctx);
                stream.handshake(ssl::stream_base::server);
                // Trickling stops once the handshake is done; reply bytes are paced by each
                // reply's own Trickle in send instead.
                stream.next_layer().setTrickle({});
                // Counts only handshakes that succeed; a failed handshake throws past this into
                // the catch below.
                ++handshakeCount;
                serveStream(stream);
                boost::system::error_code ignored;
                stream.lowest_layer().close(ignored);
            }
        } catch (const std::exception &) {
            // a client that went away or never spoke TLS ends its connection
        }
        std::lock_guard lock(mutex);
        // Reached on every path, exceptions included, so the destructor never shuts down a
        // descriptor this thread has finished with.
        openSockets.remove(fd);
    }

    template <class Stream>
    void serveStream(Stream &stream)
    {
        asio::streambuf buffer;
        for (;;) {
            boost::system::error_code ec;
            // Blocks until a full header block arrives; a read error or a closed connection ends
            // the connection. The buffer may hold bytes past the blank line, and these stay for
            // the next round.
            const size_t headerEnd = asio::read_until(stream, buffer, "\r\n\r\n", ec);
            if (ec)
                return;
            RecordedRequest request;
            // raw gets exactly the header bytes up to and including the blank line; any request
            // body is not part of it.
            request.raw.assign(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + headerEnd);
            buffer.consume(headerEnd);
            http::request_parser<http::empty_body> parser;
            parser.eager(true);
            parser.put(asio::buffer(request.raw), ec);
            // When the header does not parse, target stays empty, and so do path and query.
            if (!ec) {
                const auto target = parser.get().target();
                request.target.assign(target.data(), target.size());
            }
            // For "/Login?USER=1&PW=2" the path is "/Login" and the query "USER=1&PW=2"; without a
            // '?' the whole target is the path and the query is empty.
            const auto question = request.target.find('?');
            request.path = request.target.substr(0, question);
            request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);

            const ScriptedReply reply = answerFor(request);
            if (reply.mode == ScriptedReply::Mode::NeverAnswer) {
                waitForClose(stream);
                return;
            }
            if (reply.mode == ScriptedReply::Mode::CloseOnRequest)
                return;
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
            for (const auto &[name, value] : reply.headers)
                out += name + ": " + value + "\r\n";
            const bool close =
                reply.mode == ScriptedReply::Mode::CloseAfterReply || reply.mode == ScriptedReply::Mode::CloseMidBody;
            if (reply.mode == ScriptedReply::Mode::Chunked) {
                out += "Transfer-Encoding: chunked\r\n\r\n";
                // The body goes out in chunks of at most 7 bytes: a 16-byte body is sent as chunks
                // of 7, 7 and 2 bytes, then the zero-size last chunk.
                for (size_t at = 0; at < reply.body.size(); at += 7) {
                    const std::string piece = reply.body.substr(at, 7);
                    out += toHex(piece.size()) + "\r\n" + piece + "\r\n";
                }
                out += "0\r\n\r\n";
            } else if (reply.mode == ScriptedReply::Mode::CloseMidBody) {
                // Announces 100 bytes more than the body holds. The connection then closes, so the
                // client sees the body cut short.
                out += "Content-Length: " + std::to_string(reply.body.size() + 100) + "\r\n\r\n" + reply.body;
            } else {
                out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
                if (close)
                    out += "Connection: close\r\n";
                out += "\r\n" + reply.body;
            }
            if (!reply.raw.empty())
                out = reply.raw;
            send(stream, out, reply.trickle, ec);
            if (reply.mode == ScriptedReply::Mode::SendThenHold)
                waitForClose(stream);
            // A write error, a closing mode or a held connection ends the loop; otherwise the next
            // request is read from the same connection.
            if (ec || close || reply.mode == ScriptedReply::Mode::SendThenHold)
                return;
        }
    }

    template <class Stream>
    void send(Stream &stream, const std::string &out, Trickle trickle, boost::system::error_code &ec)
    {
        if (trickle.piece == 0) {
            asio::write(stream, asio::buffer(out), ec);
            return;
        }
        // Each piece is written separately through the TLS stream, so each becomes its own record.
        // Ten bytes with a piece of 4 go out as 4, 4 and 2 bytes, each after gap. A write error
        // stops the loop and stays in ec.
        for (size_t at = 0; at < out.size() && !ec; at += trickle.piece) {
            pause(trickle.gap);
            asio::write(stream, asio::buffer(out.data() + at, std::min(trickle.piece, out.size() - at)), ec);
        }
    }

    template <class Stream>
    void waitForClose(Stream &stream)
    {
        char byte;
        boost::system::error_code ignored;
        asio::read(stream, asio::buffer(&byte, 1), ignored); // until the client or the destructor closes it
    }

    // A pause the destructor cuts short.
    void pause(std::chrono::milliseconds gap)
    {
        std::unique_lock lock(mutex);
        // Returns after gap, or at once when stopping is set and wake is notified.
        wake.wait_for(lock, gap, [this] { return stopping.load(); });
    }

    ScriptedReply answerFor(const RecordedRequest &request)
    {
        std::function<ScriptedReply(const RecordedRequest &)> handlerCopy;
        {
            std::lock_guard lock(mutex);
            // Every request is recorded, even one answered by CloseOnRequest or NeverAnswer.
            recorded.push_back(request);
            if (!queue.empty()) {
                ScriptedReply reply = std::move(queue.front());
                queue.pop_front();
                return reply;
            }
            // The handler is copied and then run outside the lock, so it may call requests() or
            // enqueue() without deadlocking on the mutex.
            handlerCopy = handler;
        }
        return handlerCopy ? handlerCopy(request) : ScriptedReply::withStatus(404);
    }

    Transport transport;
    asio::io_context io;
    ssl::context ctx;
    tcp::acceptor acceptor;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};
    std::atomic<int> handshakeCount{0};
    std::atomic<int> connectionCount{0};

    mutable std::mutex mutex;
    // Descriptors of the connections still being served; serve removes its own descriptor when it
    // finishes.
    std::list<int> openSockets;
    std::vector<std::thread> connectionThreads;
    std::condition_variable wake;
    Trickle handshakeTrickling;
    std::deque<ScriptedReply> queue;
    std::function<ScriptedReply(const RecordedRequest &)> handler;
    std::vector<RecordedRequest> recorded;
};

ScriptedHttpsServer::ScriptedHttpsServer(Transport transport) : d(std::make_unique<Impl>(transport))
{
}

// Destroying Impl stops the accept thread and joins every connection thread before the server is
// gone.
ScriptedHttpsServer::~ScriptedHttpsServer() = default;

unsigned short ScriptedHttpsServer::port() const
{
    // The port the system chose when the acceptor bound to port 0.
    return d->acceptor.local_endpoint().port();
}

void ScriptedHttpsServer::enqueue(ScriptedReply reply)
{
    std::lock_guard lock(d->mutex);
    d->queue.push_back(std::move(reply));
}

void ScriptedHttpsServer::setHandler(std::function<ScriptedReply(const RecordedRequest &)> handler)
{
    std::lock_guard lock(d->mutex);
    d->handler = std::move(handler);
}

std::vector<RecordedRequest> ScriptedHttpsServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->recorded;
}

void ScriptedHttpsServer::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->recorded.clear();
}

void ScriptedHttpsServer::setHandshakeTrickle(Trickle trickle)
{
    std::lock_guard lock(d->mutex);
    d->handshakeTrickling = trickle;
}

int ScriptedHttpsServer::handshakes() const
{
    // Read without the mutex because the counters are atomic.
    return d->handshakeCount;
}

int ScriptedHttpsServer::connections() const
{
    return d->connectionCount;
}

} // namespace testsupport
