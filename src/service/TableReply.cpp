/*
 * Builds the XML reply bodies: fixed ones for a login and a count, and chunk replies that wrap
 * rows in tr/td. Each cell is either XML-escaped or percent-encoded, as the list's contract marks
 * it. keyCellText codes the first cell the same way, so a header can carry exactly the text a
 * client reads from the reply.
 */
#include "service/TableReply.h"

#include "platform/PercentCoding.h"

#include <QString>

namespace service {

namespace {

const char *const declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

} // namespace

bool isEncodedCell(ListKind list, std::size_t cell)
{
    // The contract numbers cells from 1, so 0-based cell c is asked about as c + 1.
    return contract::contractOf(list).isEncodedCell(static_cast<int>(cell) + 1);
}

void appendXmlEscaped(std::string &out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters other than tab, CR and LF cannot appear in XML 1.0 at all.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += ' ';
            else
                out += c;
        }
    }
}

std::string loginReply()
{
    return std::string(declaration) + "<table/>";
}

std::string countReply(std::int64_t count)
{
    return std::string(declaration) + "<table><tr>" + std::to_string(count) + "</tr></table>";
}

namespace {

// Most cells are ASCII: coded straight from their bytes, as percentEncode
// codes their text. The others take the text's way.
void appendPercentEncoded(std::string &out, const std::string &cell)
{
    static const char hex[] = "0123456789ABCDEF";
    // One byte at or above 0x80 sends the whole cell through percentEncode as UTF-8 text, so
    // multi-byte characters are coded as text and not byte by byte.
    for (const char byte : cell)
        if (static_cast<unsigned char>(byte) >= 0x80) {
            out += platform::percentEncode(QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size())))
                       .toStdString();
            return;
        }
    for (const char byte : cell) {
        const auto b = static_cast<unsigned char>(byte);
        if (platform::staysAsIsInPercentCoding(char16_t(b))) {
            out += byte;
        } else if (byte == ' ') {
            // A space becomes + rather than %20; for example "a b" becomes "a+b".
            out += '+';
        } else {
            out += '%';
            // The high and low nibbles index the hex digits, so a byte 0x3C coded here becomes
            // %3C.
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
}

} // namespace

std::string chunkReply(ListKind list, const std::vector<Row> &rows, bool ended)
{
    std::string out(declaration);
    out += "<table>";
    for (const Row &row : rows) {
        out += "<tr>";
        for (std::size_t c = 0; c < row.size(); ++c) {
            out += "<td>";
            if (isEncodedCell(list, c))
                appendPercentEncoded(out, row[c]);
            else
                appendXmlEscaped(out, row[c]);
            out += "</td>";
        }
        out += "</tr>";
    }
    if (ended)
        out += "<tr><td></td></tr>";
    out += "</table>";
    return out;
}

std::string keyCellText(ListKind list, const Row &row)
{
    if (row.empty())
        return {};
    std::string text;
    // Only an encoded key cell is coded; a plain one is taken byte for byte.
    if (isEncodedCell(list, 0))
        appendPercentEncoded(text, row[0]);
    else
        text = row[0];
    // Checked after coding. An encoded cell's space has become + and passes. A plain cell holding
    // a space, a control byte or any byte outside printable ASCII yields an empty string, whether
    // char is signed or not.
    for (const char c : text)
        if (c < 0x21 || c > 0x7e)
            return {};
    return text;
}

} // namespace service
