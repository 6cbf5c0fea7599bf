#include "service/CsvImport.h"

#include "contract/ListContract.h"
#include "service/DayDate.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <map>

namespace service {

namespace {

// The export writes the grid: its header row holds the list's column captions,
// each line the cells in the grid's column order.
struct CsvColumn
{
    std::size_t index;
    std::string_view caption;
};

// A caption the list does not show fails the build.
consteval CsvColumn column(const contract::ListContract &list, std::string_view caption)
{
    for (std::size_t i = 0; i < list.columns.size(); ++i)
        if (list.columns[i].caption == caption)
            return {i, caption};
    throw "the list has no column of this caption";
}

namespace wearerColumn {
constexpr CsvColumn number = column(contract::wearers, "TraegerNr");
constexpr CsvColumn surname = column(contract::wearers, "Name");
constexpr CsvColumn firstName = column(contract::wearers, "Vorname");
constexpr CsvColumn room = column(contract::wearers, "Zimmernummer");
constexpr CsvColumn deliveryAddress = column(contract::wearers, "LieferAdrID");
constexpr CsvColumn livingArea = column(contract::wearers, "Wohnbereich");
} // namespace wearerColumn

// Name, Vorname and LieferAdrID of an item row are its wearer's, imported with the wearers.
namespace itemColumn {
constexpr CsvColumn id = column(contract::items, "WaescheID");
constexpr CsvColumn wearer = column(contract::items, "TraegerNr");
constexpr CsvColumn articleNumber = column(contract::items, "ArtNr");
constexpr CsvColumn article = column(contract::items, "Artikel");
constexpr CsvColumn location = column(contract::items, "Ort");
constexpr CsvColumn receipts = column(contract::items, "AnzEingang");
constexpr CsvColumn created = column(contract::items, "Angelegt");
constexpr CsvColumn received = column(contract::items, "Eingang");
constexpr CsvColumn dispatched = column(contract::items, "Ausgang");
constexpr CsvColumn lastBatch = column(contract::items, "LetzteCharge");
constexpr CsvColumn size = column(contract::items, "Groesse");
constexpr CsvColumn maxWashes = column(contract::items, "MaxWasch");
} // namespace itemColumn

// The other cells of a wash row are the item's and its wearer's, imported with them.
namespace washColumn {
constexpr CsvColumn itemId = column(contract::washes, "WaescheID");
constexpr CsvColumn pass = column(contract::washes, "AnzEingang");
constexpr CsvColumn received = column(contract::washes, "Eingang");
constexpr CsvColumn dispatched = column(contract::washes, "Ausgang");
constexpr CsvColumn batch = column(contract::washes, "Charge");
} // namespace washColumn

// The client's item identifiers start from this key; an identifier that sorts
// before it would never reach the client's first chunk.
constexpr std::string_view itemPagingStart = contract::items.pagingStart;

[[noreturn]] void fail(int line, const std::string &what)
{
    throw EImportError(QStringLiteral("line %1: %2").arg(line).arg(QString::fromStdString(what)));
}

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

struct Utf8Check
{
    std::size_t firstInvalid = std::string::npos; // offset of the first byte that is no UTF-8
    bool multiByte = false; // a valid sequence of two or more bytes was seen
};

// The length of the valid UTF-8 sequence at `i`, 0 when none starts there
// (overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t utf8SequenceAt(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

Utf8Check checkUtf8(std::string_view text)
{
    Utf8Check check;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceAt(text, i);
        if (length == 0) {
            if (check.firstInvalid == std::string::npos)
                check.firstInvalid = i;
            ++i;
            continue;
        }
        check.multiByte = check.multiByte || length > 1;
        i += length;
    }
    return check;
}

int lineAt(std::string_view text, std::size_t offset)
{
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The file's text as UTF-8: a byte-order mark or bytes that are valid UTF-8
// mean UTF-8, anything else is the client's ANSI code page, windows-1252. A
// file with valid multi-byte UTF-8 and invalid bytes is damaged, not ANSI:
// read as windows-1252 every umlaut of it would turn into two wrong letters.
std::string utf8Text(const std::string &bytes)
{
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    const bool marked = std::string_view(bytes).substr(0, bom.size()) == bom;
    const Utf8Check check = checkUtf8(bytes);
    if (check.firstInvalid != std::string::npos && (marked || check.multiByte))
        fail(lineAt(bytes, check.firstInvalid),
             "a byte that is not UTF-8 in a file that is UTF-8 elsewhere; the file is damaged");
    if (marked)
        return bytes.substr(bom.size());
    if (check.firstInvalid == std::string::npos)
        return bytes;
    QStringDecoder ansi("windows-1252");
    if (!ansi.isValid())
        throw EImportError(QStringLiteral("no windows-1252 decoder available"));
    const QString text = ansi.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return text.toStdString();
}

// The reader of the export's own format (";" between cells, CR LF after each
// line, a cell with a quote, a semicolon or a control character or blank in
// double quotes with its quotes doubled): no library reads exactly this and
// reports a fault by line. A bare LF ends a line too.
std::vector<CsvRecord> splitRecords(const std::string &text)
{
    std::vector<CsvRecord> records;
    std::size_t i = 0;
    int line = 1;
    const std::size_t n = text.size();
    while (i < n) {
        CsvRecord record;
        record.line = line;
        for (;;) { // one cell
            std::string cell;
            if (i < n && text[i] == '"') {
                const int openedOn = line;
                ++i;
                for (;;) {
                    if (i >= n)
                        fail(openedOn, "a quoted cell is not closed before the end of the file");
                    if (text[i] == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            cell += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n')
                        ++line;
                    cell += text[i++];
                    if (cell.size() > maxCellBytes)
                        fail(openedOn, "a cell longer than " + std::to_string(maxCellBytes) + " bytes");
                }
                if (i < n && text[i] != ';' && text[i] != '\r' && text[i] != '\n')
                    fail(line, "text after the closing quote of a cell");
            } else {
                while (i < n && text[i] != ';' && text[i] != '\r' && text[i] != '\n') {
                    if (text[i] == '"')
                        fail(line, "a double quote in a cell that is not quoted");
                    cell += text[i++];
                    if (cell.size() > maxCellBytes)
                        fail(line, "a cell longer than " + std::to_string(maxCellBytes) + " bytes");
                }
            }
            record.cells.push_back(std::move(cell));
            if (i < n && text[i] == ';') {
                ++i;
                continue;
            }
            break;
        }
        if (i < n && text[i] == '\r') {
            ++i;
            if (i >= n || text[i] != '\n')
                fail(line, "a carriage return without line feed outside quotes");
        }
        if (i < n && text[i] == '\n') {
            ++i;
            ++line;
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::int64_t integerCell(const CsvRecord &r, CsvColumn column, std::int64_t lowest)
{
    const std::string_view caption = column.caption;
    const std::string &text = r.cells[column.index];
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        fail(r.line, std::string(caption) + " is not a whole number: " + quoted(text));
    if (value < lowest)
        fail(r.line, std::string(caption) + " must be at least " + std::to_string(lowest) + ", not " + quoted(text));
    return value;
}

std::optional<std::string> dateCell(const CsvRecord &r, CsvColumn column)
{
    const std::string_view caption = column.caption;
    const std::string &text = r.cells[column.index];
    if (text.empty())
        return std::nullopt;
    auto iso = isoFromGerman(text);
    if (!iso)
        fail(r.line, std::string(caption) + " is not a date written dd.MM.yyyy: " + quoted(text));
    return iso;
}

const std::string &textCell(const CsvRecord &r, CsvColumn column, bool mayBeEmpty = true)
{
    const std::string &text = r.cells[column.index];
    if (!mayBeEmpty && text.empty())
        fail(r.line, std::string(column.caption) + " is empty");
    // No export writes it, and a PostgreSQL text cannot hold it.
    if (text.find('\0') != std::string::npos)
        fail(r.line, std::string(column.caption) + " holds the byte 0");
    return text;
}

// Remembers each key's line; a key seen before is an error naming both lines.
template <typename Key>
class KeysSeen
{
public:
    explicit KeysSeen(std::string_view what) : m_what(what) { }
    void add(const Key &key, const std::string &shown, int line)
    {
        const auto [it, added] = m_lines.emplace(key, line);
        if (!added)
            fail(line, std::string(m_what) + " " + shown + " is on line " + std::to_string(it->second) + " already");
    }

private:
    std::string_view m_what;
    std::map<Key, int> m_lines;
};

std::vector<ImportedWearer> wearers(const std::vector<CsvRecord> &records)
{
    std::vector<ImportedWearer> out;
    KeysSeen<std::int64_t> seen("TraegerNr");
    for (const CsvRecord &r : records) {
        ImportedWearer w;
        w.line = r.line;
        w.number = integerCell(r, wearerColumn::number, 1);
        w.surname = textCell(r, wearerColumn::surname);
        w.firstName = textCell(r, wearerColumn::firstName);
        w.room = textCell(r, wearerColumn::room);
        w.deliveryAddress = integerCell(r, wearerColumn::deliveryAddress, 0);
        w.livingArea = textCell(r, wearerColumn::livingArea);
        seen.add(w.number, std::to_string(w.number), r.line);
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<ImportedItem> items(const std::vector<CsvRecord> &records)
{
    std::vector<ImportedItem> out;
    KeysSeen<std::string> seen("WaescheID");
    for (const CsvRecord &r : records) {
        ImportedItem it;
        it.line = r.line;
        it.id = textCell(r, itemColumn::id, false);
        if (it.id <= itemPagingStart)
            fail(r.line, "WaescheID " + quoted(it.id) + " must sort after " + quoted(itemPagingStart)
                             + ", as \"S\" and six digits do");
        it.wearer = integerCell(r, itemColumn::wearer, 1);
        it.articleNumber = textCell(r, itemColumn::articleNumber);
        it.article = textCell(r, itemColumn::article);
        it.location = textCell(r, itemColumn::location);
        it.receipts = integerCell(r, itemColumn::receipts, 0);
        it.created = dateCell(r, itemColumn::created);
        it.received = dateCell(r, itemColumn::received);
        it.dispatched = dateCell(r, itemColumn::dispatched);
        it.lastBatch = textCell(r, itemColumn::lastBatch);
        it.size = textCell(r, itemColumn::size);
        it.maxWashes = integerCell(r, itemColumn::maxWashes, 0);
        seen.add(it.id, quoted(it.id), r.line);
        out.push_back(std::move(it));
    }
    return out;
}

std::vector<ImportedWash> washes(const std::vector<CsvRecord> &records)
{
    std::vector<ImportedWash> out;
    KeysSeen<std::pair<std::string, std::int64_t>> seen("the pass of WaescheID and AnzEingang");
    for (const CsvRecord &r : records) {
        ImportedWash w;
        w.line = r.line;
        w.itemId = textCell(r, washColumn::itemId, false);
        w.pass = integerCell(r, washColumn::pass, 1);
        w.received = dateCell(r, washColumn::received);
        w.dispatched = dateCell(r, washColumn::dispatched);
        w.batch = textCell(r, washColumn::batch);
        seen.add({w.itemId, w.pass}, quoted(w.itemId) + " " + std::to_string(w.pass), r.line);
        out.push_back(std::move(w));
    }
    return out;
}

} // namespace

std::optional<ImportKind> importKindFromName(std::string_view name)
{
    for (ImportKind kind : {ImportKind::Wearers, ImportKind::Items, ImportKind::Washes})
        if (name == importKindName(kind))
            return kind;
    return std::nullopt;
}

const char *importKindName(ImportKind kind)
{
    switch (kind) {
    case ImportKind::Wearers: return "wearers";
    case ImportKind::Items: return "items";
    case ImportKind::Washes: return "washes";
    }
    return "";
}

std::vector<std::string_view> exportHeader(ImportKind kind)
{
    std::vector<std::string_view> header;
    for (const contract::Column &column : contract::contractOf(kind).columns)
        header.push_back(column.caption);
    return header;
}

namespace {

// The records and the line after the last one, or nullopt when the file ends
// with the export's closing line.
struct ExportRecords
{
    std::vector<CsvRecord> records;
    std::optional<int> missingClosingLine;
};

ExportRecords readRecords(ImportKind kind, const std::string &fileBytes)
{
    std::vector<CsvRecord> records = splitRecords(utf8Text(fileBytes));
    const std::vector<std::string_view> header = exportHeader(kind);
    if (records.empty())
        fail(1, "the file is empty; the export's header line is missing");
    const CsvRecord &first = records.front();
    if (!std::equal(first.cells.begin(), first.cells.end(), header.begin(), header.end())) {
        std::string expected;
        for (std::string_view caption : header)
            expected += (expected.empty() ? "" : ";") + std::string(caption);
        fail(1, "not the header of the " + std::string(importKindName(kind)) + " export; expected " + quoted(expected));
    }
    const auto allEmpty = [](const CsvRecord &r) {
        return std::all_of(r.cells.begin(), r.cells.end(), [](const std::string &c) { return c.empty(); });
    };
    std::optional<int> missing;
    if (records.size() > 1 && records.back().cells.size() == header.size() && allEmpty(records.back()))
        records.pop_back(); // the grid's trailing row
    else
        missing = records.back().line + 1;
    records.erase(records.begin());
    for (const CsvRecord &r : records)
        if (r.cells.size() != header.size())
            fail(r.line, std::to_string(r.cells.size()) + " cells; the " + importKindName(kind) + " export has "
                             + std::to_string(header.size()));
    return {std::move(records), missing};
}

// The export always ends with the grid's empty trailing row: a file without it was cut short.
void requireClosingLine(const ExportRecords &file)
{
    if (file.missingClosingLine)
        fail(*file.missingClosingLine, "the export's closing line of empty cells is missing; the file is cut short");
}

} // namespace

std::string readImportBytes(std::istream &in, std::size_t limit)
{
    std::string bytes;
    char block[64 * 1024];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        if (bytes.size() + static_cast<std::size_t>(in.gcount()) > limit)
            throw EImportError(
                QStringLiteral("the file is larger than %1 MiB; no export of a list is that large").arg(limit >> 20));
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
    }
    return bytes;
}

std::vector<CsvRecord> readExportCsv(ImportKind kind, const std::string &fileBytes)
{
    ExportRecords file = readRecords(kind, fileBytes);
    requireClosingLine(file);
    return std::move(file.records);
}

ImportRecords parseImport(ImportKind kind, const std::string &fileBytes)
{
    const ExportRecords file = readRecords(kind, fileBytes);
    // The cells' own faults first: they name the line more exactly than the missing end does.
    ImportRecords records;
    switch (kind) {
    case ImportKind::Wearers: records = wearers(file.records); break;
    case ImportKind::Items: records = items(file.records); break;
    case ImportKind::Washes: records = washes(file.records); break;
    }
    requireClosingLine(file);
    return records;
}

} // namespace service
