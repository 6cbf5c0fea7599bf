/*
 * Encodes free text for a URL query value. A fixed set of ASCII characters is kept as it is, a
 * blank becomes "+", and every other character becomes its UTF-8 bytes, each written as "%XX".
 */
#include "platform/PercentCoding.h"

namespace platform {

bool staysAsIsInPercentCoding(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'!' || c == u'$'
           || c == u'\'' || c == u'(' || c == u')' || c == u'*' || c == u'-' || c == u'.' || c == u'@' || c == u'_';
}

QString percentEncode(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size() * 3);
    qsizetype runStart = -1;
    // Converts the pending run of other characters to UTF-8 in one piece, so a surrogate pair is
    // never split; "ä" alone gives "%C3%A4".
    auto flushRun = [&](qsizetype end) {
        if (runStart < 0)
            return;
        const QByteArray bytes = text.mid(runStart, end - runStart).toUtf8();
        for (const char byte : bytes) {
            const auto b = static_cast<unsigned char>(byte);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0x0F]);
        }
        runStart = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (staysAsIsInPercentCoding(c) || c == u' ') {
            // A kept character ends the run, and the run's escapes are written before it.
            flushRun(i);
            out += c == u' ' ? QLatin1Char('+') : QChar(c);
        } else if (runStart < 0) {
            runStart = i; // encode whole runs so surrogate pairs stay together
        }
    }
    flushRun(text.size());
    return out;
}

} // namespace platform
