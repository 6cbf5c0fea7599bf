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

using Deliver = std::function<void(const TIdHTTPReply &, std::exception_ptr)>;

bool sameSettings(const TIdHTTPRequest &a, const TIdHTTPRequest &b)
{
    return a.ContentType() == b.ContentType() && a.CharSet() == b.CharSet() && a.AcceptEncoding == b.AcceptEncoding
           && a.CustomHeaders == b.CustomHeaders;
}

// A request sent ahead of its asking. Guarded by the client's ahead mutex.
struct Ahead
{
    QString url;
    TIdHTTPRequest request;
    net::TransportLimits limits;
    QString modulePath;
    TIdHTTP::Prepare prepare;
    TIdHTTP::FollowUp followUp;
    bool read = false; // the worker has its outcome
    bool prepared = false; // and the preparing step has run over it
    TIdHTTPReply reply;
    std::exception_ptr error;
    Deliver deliver; // set when claimed
    bool delivered = false;
    bool dropped = false;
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

    // Outcomes are handed on in the order their requests ended, each after
    // its preparing step, on a thread of their own so that the worker goes
    // on with the next request meanwhile.
    void handOn(std::function<void()> step)
    {
        {
            // Not the worker's mutex: stop() holds that while the worker, in here, ends.
            std::lock_guard lock(preparerMutex);
            if (!preparer.joinable() && !preparerStopped)
                preparer = std::thread([this] {
                    while (std::optional<std::function<void()>> next = preparing.wait())
                        (*next)();
                });
        }
        std::function<void()> refused = step;
        if (!preparing.push(std::move(step)))
            refused(); // stopped: handed on here, as a refused job always was
    }

    static TIdHTTPReply preparedReply(const TIdHTTPReply &reply, std::exception_ptr error,
                                      const TIdHTTP::Prepare &prepare)
    {
        TIdHTTPReply handed = reply;
        if (prepare && !error)
            handed.prepared = prepare(handed);
        return handed;
    }

    // The finish of a request asked for: its follow-up goes out before the
    // reply is prepared and handed on.
    void submitAsked(Job job, Deliver deliver, TIdHTTP::Prepare prepare, TIdHTTP::FollowUp followUp)
    {
        auto shape = std::make_shared<Ahead>(); // what a follow-up is sent with
        shape->request = job.request;
        shape->limits = job.limits;
        shape->modulePath = job.modulePath;
        shape->prepare = std::move(prepare);
        shape->followUp = std::move(followUp);
        job.finish = [this, deliver = std::move(deliver), shape](const TIdHTTPReply &reply, std::exception_ptr error) {
            if (shape->followUp && !error)
                sendAhead(shape->followUp(reply), *shape);
            handOn([deliver, reply, error, shape] { deliver(preparedReply(reply, error, shape->prepare), error); });
        };
        submit(std::move(job));
    }

    void sendAhead(const std::optional<QString> &url, const Ahead &shape)
    {
        if (!url)
            return;
        auto ahead = std::make_shared<Ahead>();
        ahead->url = *url;
        ahead->request = shape.request;
        ahead->limits = shape.limits;
        ahead->modulePath = shape.modulePath;
        ahead->prepare = shape.prepare;
        ahead->followUp = shape.followUp;
        {
            std::lock_guard lock(aheadMutex);
            if (current)
                current->dropped = true;
            current = ahead;
        }
        Job job{*url, ahead->request, ahead->limits, ahead->modulePath,
                [this, ahead](const TIdHTTPReply &reply, std::exception_ptr error) { aheadRead(ahead, reply, error); }};
        if (!jobs.push(std::move(job))) {
            std::lock_guard lock(aheadMutex);
            if (current == ahead)
                current.reset();
        }
    }

    TIdHTTPReply replyOf(const std::shared_ptr<Ahead> &ahead)
    {
        std::lock_guard lock(aheadMutex);
        return ahead->reply;
    }

    void aheadRead(const std::shared_ptr<Ahead> &ahead, const TIdHTTPReply &reply, std::exception_ptr error)
    {
        bool follow = false;
        {
            std::lock_guard lock(aheadMutex);
            if (ahead->dropped)
                return;
            ahead->read = true;
            ahead->reply = reply;
            ahead->error = error;
            follow = ahead->deliver && !error; // claimed while out: its follow-up goes now
        }
        if (follow && ahead->followUp)
            sendAhead(ahead->followUp(reply), *ahead);
        handOn([this, ahead] {
            // Prepared outside the lock: claims meanwhile only find it not ready.
            TIdHTTPReply handed = preparedReply(replyOf(ahead), ahead->error, ahead->prepare);
            std::lock_guard lock(aheadMutex);
            if (ahead->dropped)
                return;
            ahead->reply = std::move(handed);
            ahead->prepared = true;
            if (ahead->deliver && !ahead->delivered) {
                ahead->delivered = true;
                ahead->deliver(ahead->reply, ahead->error);
            }
        });
    }

    bool claim(const QString &url, const TIdHTTPRequest &request, Deliver deliver)
    {
        std::shared_ptr<Ahead> ahead;
        {
            std::lock_guard lock(aheadMutex);
            ahead.swap(current);
            if (!ahead)
                return false;
            if (ahead->url != url || !sameSettings(ahead->request, request)) {
                ahead->dropped = true;
                return false;
            }
            ahead->deliver = deliver;
            if (!ahead->read)
                return true; // handed on when it has been read and prepared
        }
        // Read while unclaimed: its follow-up goes out now, and a prepared reply is handed on.
        if (ahead->followUp && !ahead->error)
            sendAhead(ahead->followUp(replyOf(ahead)), *ahead);
        std::lock_guard lock(aheadMutex);
        if (ahead->prepared && !ahead->delivered) {
            ahead->delivered = true;
            deliver(ahead->reply, ahead->error);
        }
        return true;
    }

    void stop()
    {
        {
            std::lock_guard lock(aheadMutex);
            if (current)
                current->dropped = true;
            current.reset();
        }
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
        std::deque<std::function<void()>> unprepared = preparing.stop();
        {
            std::lock_guard lock(preparerMutex);
            preparerStopped = true;
            if (preparer.joinable())
                preparer.join();
        }
        for (auto &step : unprepared)
            step();
    }

private:
    platform::WorkQueue<std::function<void()>> preparing;
    std::mutex preparerMutex; // starting and joining the preparer
    bool preparerStopped = false;
    std::thread preparer;
    std::mutex aheadMutex;
    std::shared_ptr<Ahead> current; // the request sent ahead and not yet claimed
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
        if (waitSeconds >= 0)
            result.retryAfter = std::chrono::seconds(waitSeconds);
        if (reply.failure != TransportReply::Failure::None)
            raise(reply);
        if (reply.status < 200 || reply.status > 299) {
            TIdHTTPReply refused;
            refused.status = reply.status;
            refused.retryAfter = result.retryAfter;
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
    GetReplyAsync(url, context, std::move(done), std::move(prepare), FollowUp());
}

namespace {

// Hands an outcome to `done` on the client's thread, unless `context` is gone by then.
Deliver queuedTo(QObject *receiver, QObject *context, TIdHTTP::ReplyOutcome done)
{
    QPointer<QObject> target(context); // read on the creating thread only
    return [receiver, target, done = std::move(done)](const TIdHTTPReply &reply, std::exception_ptr error) {
        QMetaObject::invokeMethod(
            receiver,
            [target, done, reply, error] {
                if (target)
                    done(reply, error);
            },
            Qt::QueuedConnection);
    };
}

} // namespace

void TIdHTTP::GetReplyAsync(const QString &url, QObject *context, ReplyOutcome done, Prepare prepare, FollowUp followUp)
{
    d->submitAsked({url, Request, d->limits, d->modulePath, {}}, queuedTo(d->receiver.get(), context, std::move(done)),
                   std::move(prepare), std::move(followUp));
}

bool TIdHTTP::claimAhead(const QString &url, QObject *context, ReplyOutcome done)
{
    return d->claim(url, Request, queuedTo(d->receiver.get(), context, std::move(done)));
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
