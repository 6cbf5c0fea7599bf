/*
 * Reads the rows of a chunk reply document and the small numbers that steer paging. walkRows hands
 * each row and its cells to a RowSink, percent-decoding the cells the list contract marks, and
 * counts the rows that carry a key. The three walkChunkRows overloads run it on a transfer record,
 * which supplies the document, list and row limit, and then store the last row's key as that
 * record's paging key. confirmedRows sets the row limit from the reply header, and replyCount
 * reads the number of a count reply.
 */
#include "exchange/ChunkRows.h"

#include "exchange/PercentDecoding.h"

#include <algorithm>

namespace exchange {

// Builds the value in 64 bits and stops once it passes INT32_MAX + 1, which "-2147483648" needs;
// "2147483648" passes that test but is rejected below, and a bare sign is rejected as empty.
std::optional<std::int32_t> readTrimmedSignedInt32(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+'))) {
        negative = t.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == t.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > std::int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t wearerKey(const QString &keyText)
{
    // Empty or non-integer key text falls back to 100000.
    return readTrimmedSignedInt32(keyText).value_or(100000);
}

std::int32_t replyCount(const XmlDocument &document)
{
    XmlNode root = document.DocumentElement();
    if (root.isNull())
        throw ECountReplyError(QStringLiteral("Die Antwort des Servers enthält keine Anzahl"));
    // Unreadable text counts as 0; only a reply without a document element throws.
    return readTrimmedSignedInt32(root.ChildNodes(QStringLiteral("tr")).Text()).value_or(0);
}

int confirmedRows(const std::optional<QByteArray> &header, int asked)
{
    // Asked 50: header "30" gives 30, "80" gives 50, "8" or "3x" gives 10. More than nine digits
    // are not passed to toInt but taken as the asked count.
    constexpr int standard = contract::standardChunkRows;
    if (!header || asked <= standard)
        return standard;
    const QByteArray text = header->trimmed();
    if (text.isEmpty())
        return standard;
    for (const char c : text)
        if (c < '0' || c > '9')
            return standard;
    const int confirmed = text.size() > 9 ? asked : text.toInt();
    return confirmed <= standard ? standard : std::min(confirmed, asked);
}

std::optional<QString> walkRows(const XmlDocument &document, const contract::ListContract &list, XmlNode &rootNode,
                                std::int32_t &readCount, const RowSink &sink, int maxRows)
{
    // rootNode is set before anything else; without a document element, readCount and the caller's
    // key stay unchanged.
    rootNode = document.DocumentElement();
    if (rootNode.isNull())
        return std::nullopt;

    const int cellCount = list.cellCount();
    // Cells are handed on as views into the document's text, which stays in place
    // while the walk runs (the nodes it may add hold no text); a decoded cell is
    // a view into `decoded`, good until the next cell.
    QStringView key;
    QString decoded;
    XmlNode row = rootNode.ChildNodes(QStringLiteral("tr"));
    // Every node after the first "tr" counts as a row, and after the first "td" as a cell.
    for (int rowNumber = 1; !row.isNull() && rowNumber <= maxRows; ++rowNumber) {
        XmlNode cell = row.ChildNodes(QStringLiteral("td"));
        const bool endRow = cell.textView().isEmpty();
        if (sink.rowStarts)
            sink.rowStarts(endRow);
        QStringView rowKey;
        for (int cellNumber = 1; cellNumber <= cellCount && !cell.isNull(); ++cellNumber) {
            QStringView value = cell.textView();
            // The raw key text is taken before any decoding, so the paging key is never the
            // decoded form.
            if (cellNumber == contract::keyCell)
                rowKey = value;
            if (list.isEncodedCell(cellNumber))
                value = percentDecode(value, decoded);
            if (sink.cell)
                sink.cell(cellNumber, value);
            cell.toNextSibling();
        }
        if (!rowKey.isEmpty())
            ++readCount;
        // Overwritten on every row, even by an empty key, so the returned key is the last row's,
        // and is empty after a trailing end row.
        key = rowKey;
        row.toNextSibling();
    }
    return key.toString();
}

} // namespace exchange

void walkChunkRows(TBWKom &record, const RowSink &sink)
{
    // The wearer key is stored as an integer through wearerKey; the two overloads below keep the
    // key text as it is.
    if (const auto key = exchange::walkRows(record.XMLFile, contract::wearers, record.RootNode,
                                            record.AnzahlDatensaetzeGelesen, sink, record.rowsInReply))
        record.LetzteBewNummer = exchange::wearerKey(*key);
}

void walkChunkRows(TWaeKom &record, const RowSink &sink)
{
    if (const auto key = exchange::walkRows(record.XMLFile, contract::items, record.RootNode,
                                            record.AnzahlDatensaetzeGelesen, sink, record.rowsInReply))
        record.LetzteIDNummer = *key;
}

void walkChunkRows(TWaschKom &record, const RowSink &sink)
{
    if (const auto key = exchange::walkRows(record.XMLFile, contract::washes, record.RootNode,
                                            record.AnzahlDatensaetzeGelesen, sink, record.rowsInReply))
        record.LetzteIDNummer = *key;
}
