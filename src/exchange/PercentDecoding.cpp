/*
 * Decodes URL-style reply cells. A first scan decides whether the text can be returned untouched
 * or only needs each '+' made a blank. Any other text is rebuilt as bytes, with each "%XX" as one
 * byte and other characters as their UTF-8, and those bytes are read back as UTF-8. The QString
 * overload wraps the view overload and returns its input when nothing changed.
 */
#include "exchange/PercentDecoding.h"

#include <QByteArray>

#include <algorithm>

namespace exchange {

namespace {

// Gives the value of one hex digit in either case, and -1 for any other character, which the
// caller turns into EConvertError.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

} // namespace

QStringView percentDecode(QStringView text, QString &decoded)
{
    // Most cells are ASCII without an escape: nothing to turn into UTF-8 and back.
    bool plain = true;
    bool blanks = false;
    for (const QChar c : text) {
        plain = plain && c.unicode() < 128 && c != QLatin1Char('%');
        blanks = blanks || c == QLatin1Char('+');
    }
    if (plain && !blanks)
        return text;
    // ASCII text without '%' but with '+' keeps its length, so each '+' is replaced in place;
    // "a+b" gives "a b".
    if (plain) {
        decoded.resize(text.size());
        std::replace_copy(text.begin(), text.end(), decoded.begin(), QLatin1Char('+'), QLatin1Char(' '));
        return decoded;
    }

    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('+')) {
            bytes += ' ';
            ++i;
        } else if (c == QLatin1Char('%')) {
            // "%%" is tested before the two-digit rule, so "50%%" decodes to "50%".
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('%')) {
                bytes += '%';
                i += 2;
                continue;
            }
            // With fewer than two characters after the '%' it throws: for "ab%4", i is 2 and n is
            // 4, so the message names position 3.
            if (i + 2 >= n) {
                throw EHTTPException(QStringLiteral("Fehler beim Decodieren eines im URL-Stil (%XX) "
                                                    "codierten Strings bei Position %1")
                                         .arg(i + 1));
            }
            const int high = hexValue(text.at(i + 1));
            const int low = hexValue(text.at(i + 2));
            if (high < 0 || low < 0) {
                throw EConvertError(QStringLiteral("Ungültiges URL-codiertes Zeichen (%1) an Position %2")
                                        .arg(text.mid(i, 3), QString::number(i + 1)));
            }
            // Escapes can build a multi-byte UTF-8 character: "%C3%A4" adds the bytes C3 and A4,
            // which are read back as one character.
            bytes += static_cast<char>(high * 16 + low);
            i += 3;
        } else if (c.unicode() < 128) {
            bytes += static_cast<char>(c.unicode());
            ++i;
        } else {
            // Take a surrogate pair whole so the code point's UTF-8 form comes out.
            const qsizetype len = (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
            bytes += text.mid(i, len).toUtf8();
            i += len;
        }
    }
    decoded = QString::fromUtf8(bytes);
    return decoded;
}

QString percentDecode(const QString &text)
{
    QString decoded;
    const QStringView result = percentDecode(QStringView(text), decoded);
    // The view overload hands back the input's own data when nothing changed, and comparing the
    // pointers tells that case from a decoded result.
    return result.data() == text.data() ? text : decoded;
}

} // namespace exchange
