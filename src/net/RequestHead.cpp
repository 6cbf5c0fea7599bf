/*
 * Builds a GET request's head from a split URL, the request's settings and a cookie string. The
 * head is assembled as a QString and then narrowed to 7-bit bytes. TIdHTTPRequest::setContentType
 * splits a Content-Type value into media type and charset, or picks a default charset for text
 * types.
 */
#include "net/RequestHead.h"

#include "net/TIdHTTP.h"

#include <QStringList>

namespace net {

namespace {

QByteArray sevenBit(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text)
        bytes += ch.unicode() < 0x80 ? char(ch.unicode()) : '?';
    return bytes;
}

} // namespace

QByteArray requestBytes(const RequestUrl &url, const TIdHTTPRequest &request, const QString &cookies)
{
    QString head = QStringLiteral("GET ") + url.target + QStringLiteral(" HTTP/1.1\r\n");
    if (!request.ContentType().isEmpty()) {
        head += QStringLiteral("Content-Type: ") + request.ContentType();
        if (!request.CharSet().isEmpty())
            head += QStringLiteral("; charset=") + request.CharSet();
        head += QStringLiteral("\r\n");
    }
    // The port text can end in the blank before the path, which is chopped here.
    QString host = QStringLiteral("Host: ") + url.host + QLatin1Char(':') + url.portText;
    while (host.endsWith(QLatin1Char(' ')))
        host.chop(1);
    head += host + QStringLiteral("\r\n");
    head += QStringLiteral("Accept: text/html, */*\r\n");
    if (!request.AcceptEncoding.isEmpty())
        head += QStringLiteral("Accept-Encoding: ") + request.AcceptEncoding + QStringLiteral("\r\n");
    head += QStringLiteral("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n");
    // Custom headers go out in their stored order, with no merging of repeated names.
    for (const auto &[name, value] : request.CustomHeaders)
        head += name + QStringLiteral(": ") + value + QStringLiteral("\r\n");
    if (!cookies.isEmpty())
        head += QStringLiteral("Cookie: ") + cookies + QStringLiteral("\r\n");
    // The empty line ends the head; no body follows.
    head += QStringLiteral("\r\n");
    return sevenBit(head);
}

} // namespace net

// Example: "text/plain; charset=utf-8" stores "text/plain" and "utf-8". "text/xml" is kept whole
// with "us-ascii". A non-text type without a charset leaves the stored charset as it was.
void TIdHTTPRequest::setContentType(const QString &type)
{
    m_contentType = type;
    const QStringList parts = type.split(QLatin1Char(';'));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts[i].trimmed();
        // The parameter must read "charset=" with no blank before "="; its value is taken as
        // written, quotes included.
        if (param.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            m_contentType = parts[0].trimmed();
            m_charSet = param.mid(8).trimmed();
            return;
        }
    }
    const QString media = parts[0].trimmed().toLower();
    if (!media.startsWith(QLatin1String("text/")))
        return;
    const QString subtype = media.mid(5);
    m_charSet = (subtype == QLatin1String("xml") || subtype == QLatin1String("xml-external-parsed-entity")
                 || subtype.endsWith(QLatin1String("+xml")))
                    ? QStringLiteral("us-ascii")
                    : QStringLiteral("ISO-8859-1");
}
