#pragma once

#include "platform/Exception.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <any>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QObject;

// Failures below HTTP: no TLS libraries, no connection, a failed handshake, a
// broken or silent connection, an oversized header. A reply status is never one of them.
PLIVORA_DECLARE_EXCEPTION(EIdException, Exception)
PLIVORA_DECLARE_EXCEPTION(EIdSocketError, EIdException)
PLIVORA_DECLARE_EXCEPTION(EIdConnClosedGracefully, EIdException)
PLIVORA_DECLARE_EXCEPTION(EIdOSSLConnectError, EIdException)
PLIVORA_DECLARE_EXCEPTION(EIdOSSLCouldNotLoadSSLLibrary, EIdException)
PLIVORA_DECLARE_EXCEPTION(EIdReadTimeout, EIdException)
PLIVORA_DECLARE_EXCEPTION(EIdHTTPProtocolError, EIdException)
// A compressed body the channel asked for that cannot be unpacked.
PLIVORA_DECLARE_EXCEPTION(EIdDecompressionError, EIdException)

// The request settings a caller sets before each Get.
class TIdHTTPRequest
{
public:
    QString ContentType() const { return m_contentType; }
    // A type without a "charset" parameter also sets the charset: "us-ascii"
    // for text/xml, text/xml-external-parsed-entity and text/*+xml, "ISO-8859-1"
    // for every other text type; a charset parameter sets it to that value.
    void setContentType(const QString &type);
    QString CharSet() const { return m_charSet; }
    void setCharSet(const QString &charset) { m_charSet = charset; }

    // "gzip" asks for gzip bodies and has the channel unpack them; empty, the
    // header is not sent and no body is unpacked.
    QString AcceptEncoding;
    // Further header lines, sent in this order after the standard ones.
    QList<QPair<QString, QString>> CustomHeaders;

private:
    QString m_contentType;
    QString m_charSet;
};

// A 2xx reply's body as text with the header lines it came with; the empty
// body and no headers for any other status. Either way the reply's status.
struct TIdHTTPReply
{
    int status = 0;
    QString body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // What the request's preparing step made of the reply on the worker, if it had one.
    std::any prepared;
    // The wait this reply asked for with "Retry-After" (delay seconds), whatever its status.
    std::optional<std::chrono::seconds> retryAfter;

    // The value of the first header line of that name (any case), if any.
    std::optional<QByteArray> header(const QByteArray &name) const;
};

// The HTTPS client every request of the program goes through: one kept-alive
// TLS connection, cookies held in memory, the reply body as text. Requests run
// one at a time, in the order asked, on a worker thread of the client's own,
// so the thread that asks never waits for the network.
class TIdHTTP
{
public:
    TIdHTTP();
    ~TIdHTTP();
    TIdHTTP(const TIdHTTP &) = delete;
    TIdHTTP &operator=(const TIdHTTP &) = delete;

    TIdHTTPRequest Request;

    // Sends one GET for "https://host:port <path>?<query>" and returns the body
    // of a 2xx reply as text; the empty text for any other status.
    // Blocks the calling thread until the outcome is in; errors are thrown here.
    QString Get(const QString &url);

    // The body (or the error Get would throw) of a 2xx reply, the empty text otherwise.
    using Outcome = std::function<void(const QString &body, std::exception_ptr error)>;
    // Sends the GET with the content type and charset Request holds now and
    // returns at once; the outcome is handed to `done` on the thread that
    // created the client, unless `context` has been destroyed by then.
    void GetAsync(const QString &url, QObject *context, Outcome done);
    // The same with the reply's header lines as well.
    using ReplyOutcome = std::function<void(const TIdHTTPReply &reply, std::exception_ptr error)>;
    void GetReplyAsync(const QString &url, QObject *context, ReplyOutcome done);
    // The same with a step that runs on the worker with each reply that came
    // without error, before it is handed on: the costly reading of a large
    // reply then keeps neither the asking thread nor the next request waiting.
    // What it returns is the reply's `prepared`; it must not throw.
    using Prepare = std::function<std::any(const TIdHTTPReply &reply)>;
    void GetReplyAsync(const QString &url, QObject *context, ReplyOutcome done, Prepare prepare);

    // Reading ahead. A list walked chunk by chunk asks for each chunk with the
    // key of the last row before, so every request waits until the reply
    // before has been read. When a reply already names the request that will
    // follow it (FollowUp, from its headers), the worker sends that request at
    // once, with the same settings, and keeps its outcome until exactly that
    // request is asked for with claimAhead: the server's work and the round
    // trip then overlap the reading of the reply before. One request at most
    // is kept ahead; the follow-up of a kept reply is sent when it is claimed.
    using FollowUp = std::function<std::optional<QString>(const TIdHTTPReply &reply)>;
    void GetReplyAsync(const QString &url, QObject *context, ReplyOutcome done, Prepare prepare, FollowUp followUp);
    // Hands `done` the outcome of the request sent ahead, as GetReplyAsync
    // would, when it was for this url with the settings Request holds now, and
    // returns true. Otherwise returns false (the request ahead, if any, is
    // forgotten and its outcome dropped): the caller sends the request itself.
    bool claimAhead(const QString &url, QObject *context, ReplyOutcome done);

    // Connecting, sending and reading give up after this long without a byte
    // moving (60 s); the TLS handshake after its own limit (30 s).
    void setProgressTimeout(std::chrono::milliseconds limit);
    void setHandshakeTimeout(std::chrono::milliseconds limit);
    // A request gives up after this long in all, however steadily bytes come
    // (net::maxRequestTime, 5 minutes), with EIdReadTimeout.
    void setRequestTimeout(std::chrono::milliseconds limit);
    // The TLS module to open at the first request instead of the standard places.
    void setTlsModulePath(const QString &path);
    int handshakeCount() const;
    // The wait a server asked for with "Retry-After" (delay seconds) in the
    // last reply handed on; nothing when it asked for none. Read it in the
    // outcome of that request, before the next one is sent.
    std::optional<std::chrono::seconds> lastRetryAfter() const;

    // Ends the request under way at once and every later one with an error;
    // the destructor does this, so ending the program never waits for the server.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> d;
};
