#include "net/TIdHTTP.h"

#include "net/BodyDecoding.h"
#include "net/Gzip.h"
#include "net/RequestHead.h"
#include "net/RequestUrl.h"
#include "net/TlsModule.h"
#include "platform/WorkQueue.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using net::TransportReply;

namespace {

// One request as its caller asked for it: the settings are taken at the call,
// the Cookie header when it goes out.
struct Job
{
    QString url;
    TIdHTTPRequest request;
    net::TransportLimits limits;
    QString modulePath;
    std::function<void(const TIdHTTPReply &, std::exception_ptr)>
        finish; // runs on the worker (on the caller for a job refused or left at stop)
};

} // namespace

class TIdHTTP::Impl
{
public:
    Impl() : receiver(std::make_unique<QObject>()) { }

    ~Impl() { stop(); }

    net::TransportLimits limits;
    QString modulePath;
    std::atomic<int> handshakes{0};
    std::atomic<long long> retryAfter{-1}; // seconds; -1: none
    // Lives on the creating thread; outcomes are queued to it.
    std::unique_ptr<QObject> receiver;

    void submit(Job job)
    {
        {
            std::lock_guard lock(workerMutex);
            if (jobs.push(std::move(job))) {
                if (!worker.joinable())
                    worker = std::thread([this] { run(); });
                return;
            }
        }
        closed(job);
    }

    void stop()
    {
        std::deque<Job> left = jobs.stop();
        {
            std::lock_guard lock(mutex);
            stopped = true;
            if (transport)
                transport->cancel();
        }
        {
            std::lock_guard lock(workerMutex);
            if (worker.joinable())
                worker.join();
        }
        for (Job &job : left)
            closed(job);
    }

private:
    platform::WorkQueue<Job> jobs;
    std::mutex workerMutex; // starting and joining the worker
    std::thread worker;
    // Worker state: the cookie jar and the transport are used by the worker alone.
    std::mutex mutex;
    bool stopped = false;
    std::unique_ptr<net::TlsTransport> transport; // set under the mutex, so stop() can cancel it
    QNetworkCookieJar cookies;

    static void closed(Job &job)
    {
        job.finish({}, std::make_exception_ptr(EIdSocketError(QStringLiteral("The connection has been closed"))));
    }

    void run()
    {
        while (std::optional<Job> job = jobs.wait()) {
            // No lock is held while the request runs: stop() must get in to cancel it.
            TIdHTTPReply reply;
            std::exception_ptr error;
            try {
                reply = get(*job);
            } catch (...) {
                error = std::current_exception();
            }
            job->finish(reply, error);
        }
    }

    // The TLS module is opened at the first request, so that a missing OpenSSL
    // fails that request rather than the program's start; until it opens, every
    // request tries again.
    net::TlsTransport &tls(const QString &path)
    {
        std::lock_guard lock(mutex);
        if (!transport) {
            transport = net::openTlsTransport(path);
            if (stopped)
                transport->cancel();
        }
        return *transport;
    }

    TIdHTTPReply get(const Job &job)
    {
        retryAfter = -1;
        const QString &urlText = job.url;
        const TIdHTTPRequest &request = job.request;
        const net::TransportLimits &limits = job.limits;
        net::TlsTransport &channel = tls(job.modulePath);
        const net::RequestUrl url = net::splitUrl(urlText);
        const QUrl cookieUrl(QStringLiteral("https://%1:%2%3").arg(url.host).arg(url.port).arg(url.target));
        QStringList pairs;
        for (const QNetworkCookie &cookie : cookies.cookiesForUrl(cookieUrl))
            pairs << QString::fromLatin1(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
        const QByteArray wire = net::requestBytes(url, request, pairs.join(QStringLiteral("; ")));

        const std::string host = url.host.toStdString();
        const std::string bytes = wire.toStdString();
        TransportReply reply = channel.exchange(host, url.port, bytes, limits);
        // A server may close a kept connection just as the next request goes
        // out; no poll before reuse can see that. HTTP/1.1 lets a client send an
        // idempotent request once more then, and only then: on a new connection,
        // the same bytes, when not one byte of the reply had come.
        if (reply.failure != TransportReply::Failure::None && reply.reusedConnection && reply.peerEnded
            && !reply.replyStarted)
            reply = channel.exchange(host, url.port, bytes, limits);
        handshakes = channel.handshakeCount();

        TIdHTTPReply result;
        long long waitSeconds = -1;
        for (const auto &[name, value] : reply.headers) {
            const QByteArray fieldName = QByteArray::fromStdString(name);
            const QByteArray fieldValue(value.data(), qsizetype(value.size()));
            if (fieldName.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                cookies.setCookiesFromUrl(QNetworkCookie::parseCookies(fieldValue), cookieUrl);
            else if (fieldName.compare("Retry-After", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                const long long seconds = fieldValue.trimmed().toLongLong(&ok);
                if (ok && seconds >= 0)
                    waitSeconds = seconds;
            }
            result.headers.append({fieldName, fieldValue});
        }
        retryAfter = waitSeconds;
        if (reply.failure != TransportReply::Failure::None)
            raise(reply);
        if (reply.status < 200 || reply.status > 299) {
            TIdHTTPReply refused;
            refused.status = reply.status;
            return refused;
        }
        result.status = reply.status;
        const QByteArray body = unpacked(reply.body, result, request);
        result.body = net::decodeBody(body, result.header("Content-Type").value_or(QByteArray()));
        return result;
    }

    // A body is unpacked only when this request asked for gzip: a server that
    // sends gzip unasked gets its bytes read as they are, as always.
    static QByteArray unpacked(const std::string &body, const TIdHTTPReply &reply, const TIdHTTPRequest &request)
    {
        const QByteArray coding = reply.header("Content-Encoding").value_or(QByteArray()).trimmed().toLower();
        if (!request.AcceptEncoding.contains(QLatin1String("gzip"), Qt::CaseInsensitive) || coding.isEmpty()
            || coding == "identity")
            return QByteArray::fromStdString(body);
        if (coding != "gzip" && coding != "x-gzip")
            throw EIdDecompressionError(QStringLiteral("The reply is encoded as \"%1\", which was not asked for")
                                            .arg(QString::fromLatin1(coding)));
        std::string why;
        const auto data = net::gzipDecompress(body, maxUnpackedBody, &why);
        if (!data)
            throw EIdDecompressionError(
                QStringLiteral("The reply's gzip body cannot be unpacked: %1").arg(QString::fromStdString(why)));
        return QByteArray::fromStdString(*data);
    }

    // As much as the transport takes unpacked, so a small body cannot swell past it.
    static constexpr std::size_t maxUnpackedBody = 256u * 1024 * 1024;

    [[noreturn]] static void raise(const TransportReply &reply)
    {
        const QString message = QString::fromStdString(reply.message);
        switch (reply.failure) {
        case TransportReply::Failure::Closed: throw EIdConnClosedGracefully(message);
        case TransportReply::Failure::Handshake: throw EIdOSSLConnectError(message);
        case TransportReply::Failure::TimedOut: throw EIdReadTimeout(message);
        case TransportReply::Failure::HeaderLine: throw EIdHTTPProtocolError(message);
        case TransportReply::Failure::Socket:
        case TransportReply::Failure::None: break;
        }
        throw EIdSocketError(message);
    }
};

std::optional<QByteArray> TIdHTTPReply::header(const QByteArray &name) const
{
    for (const auto &[fieldName, value] : headers)
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

TIdHTTP::TIdHTTP() : d(std::make_unique<Impl>())
{
}

TIdHTTP::~TIdHTTP() = default;

QString TIdHTTP::Get(const QString &url)
{
    auto outcome = std::make_shared<std::promise<QString>>();
    std::future<QString> result = outcome->get_future();
    d->submit({url, Request, d->limits, d->modulePath, [outcome](const TIdHTTPReply &reply, std::exception_ptr error) {
                   if (error)
                       outcome->set_exception(error);
                   else
                       outcome->set_value(reply.body);
               }});
    return result.get();
}

void TIdHTTP::GetAsync(const QString &url, QObject *context, Outcome done)
{
    GetReplyAsync(url, context, [done = std::move(done)](const TIdHTTPReply &reply, std::exception_ptr error) {
        done(reply.body, error);
    });
}

void TIdHTTP::GetReplyAsync(const QString &url, QObject *context, ReplyOutcome done)
{
    GetReplyAsync(url, context, std::move(done), Prepare());
}

void TIdHTTP::GetReplyAsync(const QString &url, QObject *context, ReplyOutcome done, Prepare prepare)
{
    QPointer<QObject> target(context); // read on the creating thread only
    QObject *receiver = d->receiver.get();
    d->submit({url, Request, d->limits, d->modulePath,
               [receiver, target, done = std::move(done), prepare = std::move(prepare)](const TIdHTTPReply &reply,
                                                                                        std::exception_ptr error) {
                   TIdHTTPReply handed = reply;
                   if (prepare && !error)
                       handed.prepared = prepare(handed);
                   QMetaObject::invokeMethod(
                       receiver,
                       [target, done, handed = std::move(handed), error] {
                           if (target)
                               done(handed, error);
                       },
                       Qt::QueuedConnection);
               }});
}

void TIdHTTP::stop()
{
    d->stop();
}

void TIdHTTP::setProgressTimeout(std::chrono::milliseconds limit)
{
    d->limits.transfer = limit;
}

void TIdHTTP::setHandshakeTimeout(std::chrono::milliseconds limit)
{
    d->limits.handshake = limit;
}

void TIdHTTP::setRequestTimeout(std::chrono::milliseconds limit)
{
    d->limits.whole = limit;
}

void TIdHTTP::setTlsModulePath(const QString &path)
{
    d->modulePath = path;
}

int TIdHTTP::handshakeCount() const
{
    return d->handshakes;
}

std::optional<std::chrono::seconds> TIdHTTP::lastRetryAfter() const
{
    const long long seconds = d->retryAfter;
    if (seconds < 0)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}
