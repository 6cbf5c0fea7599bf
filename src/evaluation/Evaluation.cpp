/*
 * Turns the raw grid rows of the item list and the wearer list into typed records, then builds one
 * of four tables from them, and prepares those tables for filtering and printing. readLists runs
 * first: it looks up cells by the caption names of the list contract and collects each non-empty
 * number or date it cannot read into Lists::unreadable, while still keeping the item. The item
 * predicates (at the laundry, overdue, worn, not seen) decide which items each view holds. compute
 * turns every selected item or wearer into a Row whose cells follow the view's column list. The
 * rows are then split into the parallel lists of a Table, which filtered, settingsText,
 * reportFields and reportRecord read afterwards.
 */
#include "evaluation/Evaluation.h"

#include "contract/ListContract.h"
#include "platform/DateText.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace evaluation {

namespace {

// The grid column of a caption in a list's contract; every caption read here is there.
int columnOf(const contract::ListContract &list, std::string_view caption)
{
    // A linear search by exact caption; -1 tells cellOf that the caption has no column.
    for (std::size_t i = 0; i < list.columns.size(); ++i)
        if (list.columns[i].caption == caption)
            return static_cast<int>(i);
    return -1;
}

QString cellOf(const QStringList &cells, const contract::ListContract &list, std::string_view caption)
{
    const int column = columnOf(list, caption);
    // A row shorter than the column index, or a missing caption, reads as an empty cell rather
    // than failing.
    return column >= 0 && column < cells.size() ? cells.at(column).trimmed() : QString();
}

// Reads one item row by the captions of contract::items and appends each unreadable non-empty cell
// to the shared list; it holds references, so the cells and that list must outlive it.
class ItemReader
{
public:
    ItemReader(const QStringList &cells, QList<Unreadable> &unreadable) : m_cells(cells), m_unreadable(unreadable) { }

    QString text(std::string_view caption) const { return cellOf(m_cells, contract::items, caption); }

    // An empty cell means no value and is not reported; text that is not a whole number, or a
    // negative number such as "-3", is reported under the item id and caption and also yields no
    // value.
    std::optional<int> number(const QString &id, std::string_view caption) const
    {
        const QString t = text(caption);
        if (t.isEmpty())
            return std::nullopt;
        bool ok = false;
        const int value = t.toInt(&ok);
        if (!ok || value < 0) {
            m_unreadable.append({id, QString::fromUtf8(caption.data(), qsizetype(caption.size())), t});
            return std::nullopt;
        }
        return value;
    }

    // Same rule as number: only non-empty text that readDateText rejects is reported.
    std::optional<QDate> date(const QString &id, std::string_view caption) const
    {
        const QString t = text(caption);
        if (t.isEmpty())
            return std::nullopt;
        const std::optional<QDate> value = platform::readDateText(t);
        if (!value)
            m_unreadable.append({id, QString::fromUtf8(caption.data(), qsizetype(caption.size())), t});
        return value;
    }

private:
    const QStringList &m_cells;
    QList<Unreadable> &m_unreadable;
};

// Wearer numbers sort as numbers where they are numbers.
bool wearerBefore(const QString &a, const QString &b)
{
    // Two numbers compare as numbers, so "9" sorts before "10", which plain text comparison would
    // reverse; a number sorts before any non-number; two non-numbers compare as text.
    bool okA = false, okB = false;
    const qlonglong na = a.toLongLong(&okA);
    const qlonglong nb = b.toLongLong(&okB);
    if (okA && okB)
        return na < nb;
    if (okA != okB)
        return okA;
    return a < b;
}

// The later of receipt and dispatch; with only one of them that one, and with neither no value.
std::optional<QDate> lastSeen(const Item &item)
{
    if (item.received && item.dispatched)
        return std::max(*item.received, *item.dispatched);
    return item.received ? item.received : item.dispatched;
}

QString number(int n)
{
    return QString::number(n);
}

// Keeps a row's cells together with its filter keys and mark so that tableOf can spread them into
// the Table's parallel lists.
struct Row
{
    QStringList cells;
    QString livingArea;
    QString wearer;
    bool marked = false;
};

// Each row adds one entry to all four lists, so index i means the same row in each; filtered
// depends on that.
Table tableOf(View view, QList<Column> columns, const QList<Row> &rows)
{
    Table table;
    table.view = view;
    table.columns = std::move(columns);
    for (const Row &row : rows) {
        table.rows.append(row.cells);
        table.livingAreas.append(row.livingArea);
        table.wearers.append(row.wearer);
        table.marked.append(row.marked);
    }
    return table;
}

constexpr ColumnKind T = ColumnKind::Text;
constexpr ColumnKind N = ColumnKind::Number;
constexpr ColumnKind D = ColumnKind::Date;

} // namespace

// A value outside the four views falls through to an empty caption; the two functions below do the
// same.
QString captionOf(View view)
{
    switch (view) {
    case View::Backlog: return QStringLiteral("In der Wäscherei");
    case View::Wear: return QStringLiteral("Verschleiß");
    case View::NotSeen: return QStringLiteral("Lange nicht gesehen");
    case View::Stock: return QStringLiteral("Bestand je Träger");
    }
    return {};
}

QString csvFileOf(View view)
{
    switch (view) {
    case View::Backlog: return QStringLiteral("Rückstände.csv");
    case View::Wear: return QStringLiteral("Verschleiß.csv");
    case View::NotSeen: return QStringLiteral("Nicht gesehen.csv");
    case View::Stock: return QStringLiteral("Bestand.csv");
    }
    return {};
}

QString reportProjectOf(View view)
{
    switch (view) {
    case View::Backlog: return QStringLiteral("XMLRueckstaende.rav");
    case View::Wear: return QStringLiteral("XMLVerschleiss.rav");
    case View::NotSeen: return QStringLiteral("XMLNichtGesehen.rav");
    case View::Stock: return QStringLiteral("XMLBestand.rav");
    }
    return {};
}

// Item rows without WaescheID and wearer rows without TraegerNr are skipped; duplicates are kept
// as they come.
Lists readLists(const QList<QStringList> &itemRows, const QList<QStringList> &wearerRows)
{
    Lists lists;
    for (const QStringList &cells : itemRows) {
        const ItemReader r(cells, lists.unreadable);
        Item item;
        item.id = r.text("WaescheID");
        if (item.id.isEmpty())
            continue; // the grid's trailing row, or an end row
        item.wearer = r.text("TraegerNr");
        item.surname = r.text("Name");
        item.firstName = r.text("Vorname");
        item.article = r.text("Artikel");
        item.location = r.text("Ort");
        item.size = r.text("Groesse");
        item.receipts = r.number(item.id, "AnzEingang");
        item.maxWashes = r.number(item.id, "MaxWasch");
        // The original text is kept next to the parsed date, so the views can still show a date
        // that could not be read.
        item.receivedText = r.text("Eingang");
        item.dispatchedText = r.text("Ausgang");
        item.received = r.date(item.id, "Eingang");
        item.dispatched = r.date(item.id, "Ausgang");
        lists.items.append(item);
    }
    for (const QStringList &cells : wearerRows) {
        Wearer w;
        w.number = cellOf(cells, contract::wearers, "TraegerNr");
        if (w.number.isEmpty())
            continue;
        w.surname = cellOf(cells, contract::wearers, "Name");
        w.firstName = cellOf(cells, contract::wearers, "Vorname");
        w.room = cellOf(cells, contract::wearers, "Zimmernummer");
        w.livingArea = cellOf(cells, contract::wearers, "Wohnbereich");
        lists.wearers.append(w);
    }
    return lists;
}

// Example: received on the 10th and dispatched on the 5th means at the laundry; a dispatch on the
// 10th means the item is not there.
bool atLaundry(const Item &item)
{
    // Received, and not dispatched on that day or later: a dispatch before the
    // receipt belongs to an earlier pass.
    return item.received && (!item.dispatched || *item.dispatched < *item.received);
}

// Example: received on the 1st with today the 15th gives 14. The item is not checked for being at
// the laundry, so callers pair this with atLaundry.
int daysAtLaundry(const Item &item, const QDate &today)
{
    // A receipt dated after today (a clock set wrong somewhere) counts as today's.
    return item.received ? std::max<qint64>(0, item.received->daysTo(today)) : 0;
}

// With overdueDays 14, an item exactly 14 days at the laundry is already overdue.
bool isOverdue(const Item &item, const Settings &settings)
{
    return atLaundry(item) && daysAtLaundry(item, settings.today) >= settings.overdueDays;
}

bool isWorn(const Item &item, const Settings &settings)
{
    if (!item.receipts || !item.maxWashes || *item.maxWashes <= 0)
        return false;
    // Compared in whole numbers without dividing: 45 receipts of 50 at 90 % gives 4500 >= 4500, so
    // the item is worn. The 64-bit products cannot overflow int.
    return qint64(*item.receipts) * 100 >= qint64(*item.maxWashes) * settings.wearPercent;
}

bool notSeen(const Item &item, const Settings &settings)
{
    const std::optional<QDate> seen = lastSeen(item);
    // With 8 weeks the cutoff is 56 days before today; an item last seen exactly on the cutoff
    // does not count, and an item with no dates always counts.
    return !seen || *seen < settings.today.addDays(-7 * qint64(settings.notSeenWeeks));
}

Table compute(View view, const Lists &lists, const Settings &settings)
{
    // The pointers refer into lists.wearers, which stays unchanged while compute runs; for a
    // duplicate number, QHash::insert keeps the last wearer.
    QHash<QString, const Wearer *> wearerOf;
    for (const Wearer &w : lists.wearers)
        wearerOf.insert(w.number, &w);
    // A wearer number missing from the wearer list gives an empty living area and an empty room.
    const auto areaOf = [&](const QString &number) {
        const Wearer *w = wearerOf.value(number);
        return w ? w->livingArea : QString();
    };
    const auto roomOf = [&](const QString &number) {
        const Wearer *w = wearerOf.value(number);
        return w ? w->room : QString();
    };

    QList<Row> rows;
    switch (view) {
    case View::Backlog: {
        // Only items at the laundry enter, so every one has a receipt date for the sort to
        // dereference; stable_sort keeps list order among equal dates.
        QList<const Item *> found;
        for (const Item &item : lists.items)
            if (atLaundry(item))
                found.append(&item);
        // The longest at the laundry first.
        std::stable_sort(found.begin(), found.end(),
                         [](const Item *a, const Item *b) { return *a->received < *b->received; });
        for (const Item *item : found) {
            const int days = daysAtLaundry(*item, settings.today);
            // The same test as isOverdue, reusing days already known for an item already known to
            // be at the laundry.
            const bool overdue = days >= settings.overdueDays;
            // The twelve cells must stay in the order of the twelve columns below; the living area
            // serves both as a cell and as the filter key.
            rows.append({{item->id, item->wearer, item->surname, item->firstName, roomOf(item->wearer),
                          areaOf(item->wearer), item->article, item->size, item->location, item->receivedText,
                          number(days), overdue ? QStringLiteral("ja") : QString()},
                         areaOf(item->wearer),
                         item->wearer,
                         overdue});
        }
        return tableOf(view,
                       {{QStringLiteral("WaescheID"), T},
                        {QStringLiteral("TraegerNr"), N},
                        {QStringLiteral("Name"), T},
                        {QStringLiteral("Vorname"), T},
                        {QStringLiteral("Zimmer"), T},
                        {QStringLiteral("Wohnbereich"), T},
                        {QStringLiteral("Artikel"), T},
                        {QStringLiteral("Groesse"), T},
                        {QStringLiteral("Ort"), T},
                        {QStringLiteral("Eingang"), D},
                        {QStringLiteral("Tage"), N},
                        {QStringLiteral("Überfällig"), T}},
                       rows);
    }
    case View::Wear: {
        QList<const Item *> found;
        for (const Item &item : lists.items)
            if (isWorn(item, settings))
                found.append(&item);
        // isWorn let in only items with both counts and a positive maximum, so left and the share
        // below always have their values. Sorting by remaining washes, smallest first, puts items
        // past their maximum (negative) on top.
        const auto left = [](const Item *i) { return *i->maxWashes - *i->receipts; };
        std::stable_sort(found.begin(), found.end(), [&](const Item *a, const Item *b) { return left(a) < left(b); });
        for (const Item *item : found) {
            // Whole percent, truncated: 47 of 50 gives 94. Rest shows 0 once the maximum is
            // reached or passed, and exactly those rows are marked.
            const int share = int(qint64(*item->receipts) * 100 / *item->maxWashes);
            rows.append({{item->id, item->wearer, item->surname, item->firstName, areaOf(item->wearer), item->article,
                          item->size, number(*item->receipts), number(*item->maxWashes), number(share),
                          number(std::max(0, left(item)))},
                         areaOf(item->wearer),
                         item->wearer,
                         left(item) <= 0});
        }
        return tableOf(view,
                       {{QStringLiteral("WaescheID"), T},
                        {QStringLiteral("TraegerNr"), N},
                        {QStringLiteral("Name"), T},
                        {QStringLiteral("Vorname"), T},
                        {QStringLiteral("Wohnbereich"), T},
                        {QStringLiteral("Artikel"), T},
                        {QStringLiteral("Groesse"), T},
                        {QStringLiteral("AnzEingang"), N},
                        {QStringLiteral("MaxWasch"), N},
                        {QStringLiteral("Anteil %"), N},
                        {QStringLiteral("Rest"), N}},
                       rows);
    }
    case View::NotSeen: {
        QList<const Item *> found;
        for (const Item &item : lists.items)
            if (notSeen(item, settings))
                found.append(&item);
        // Never seen first, then the longest unseen.
        std::stable_sort(found.begin(), found.end(), [](const Item *a, const Item *b) {
            // Never-seen items come before dated ones; two never-seen items compare equal, so
            // stable_sort keeps their order.
            const std::optional<QDate> sa = lastSeen(*a), sb = lastSeen(*b);
            if (!sa || !sb)
                return !sa && sb;
            return *sa < *sb;
        });
        for (const Item *item : found) {
            const std::optional<QDate> seen = lastSeen(*item);
            // Days since last seen, empty for never-seen items, which are the only marked rows.
            rows.append({{item->id, item->wearer, item->surname, item->firstName, areaOf(item->wearer), item->article,
                          item->location, item->receivedText, item->dispatchedText,
                          seen ? number(int(seen->daysTo(settings.today))) : QString()},
                         areaOf(item->wearer),
                         item->wearer,
                         !seen});
        }
        return tableOf(view,
                       {{QStringLiteral("WaescheID"), T},
                        {QStringLiteral("TraegerNr"), N},
                        {QStringLiteral("Name"), T},
                        {QStringLiteral("Vorname"), T},
                        {QStringLiteral("Wohnbereich"), T},
                        {QStringLiteral("Artikel"), T},
                        {QStringLiteral("Ort"), T},
                        {QStringLiteral("Eingang"), D},
                        {QStringLiteral("Ausgang"), D},
                        {QStringLiteral("Tage"), N}},
                       rows);
    }
    case View::Stock: {
        // One line per wearer number, holding the wearer's data and its item counts.
        struct Counts
        {
            Wearer wearer;
            int items = 0, atLaundry = 0, overdue = 0, worn = 0;
        };
        QList<Counts> counts;
        QHash<QString, qsizetype> index;
        // The first wearer of a duplicate number is kept; index maps each number to its position
        // in counts.
        for (const Wearer &w : lists.wearers) {
            if (index.contains(w.number))
                continue;
            index.insert(w.number, counts.size());
            counts.append({w});
        }
        for (const Item &item : lists.items) {
            if (!index.contains(item.wearer)) {
                // An item of a wearer the wearer list does not hold still counts, under its own names.
                index.insert(item.wearer, counts.size());
                // Room and living area stay empty, so a filter for a living area leaves these
                // wearers out.
                counts.append({Wearer{item.wearer, item.surname, item.firstName, {}, {}}});
            }
            Counts &c = counts[index.value(item.wearer)];
            ++c.items;
            // Overdue items are also counted as at the laundry, since isOverdue requires
            // atLaundry.
            c.atLaundry += atLaundry(item) ? 1 : 0;
            c.overdue += isOverdue(item, settings) ? 1 : 0;
            c.worn += isWorn(item, settings) ? 1 : 0;
        }
        // Numeric order of wearer numbers; equal numbers keep their order of arrival.
        std::stable_sort(counts.begin(), counts.end(), [](const Counts &a, const Counts &b) {
            return wearerBefore(a.wearer.number, b.wearer.number);
        });
        for (const Counts &c : counts)
            rows.append({{c.wearer.number, c.wearer.surname, c.wearer.firstName, c.wearer.room, c.wearer.livingArea,
                          number(c.items), number(c.atLaundry), number(c.overdue), number(c.worn)},
                         c.wearer.livingArea,
                         c.wearer.number,
                         c.overdue > 0});
        return tableOf(view,
                       {{QStringLiteral("TraegerNr"), N},
                        {QStringLiteral("Name"), T},
                        {QStringLiteral("Vorname"), T},
                        {QStringLiteral("Zimmer"), T},
                        {QStringLiteral("Wohnbereich"), T},
                        {QStringLiteral("Teile"), N},
                        {QStringLiteral("In der Wäscherei"), N},
                        {QStringLiteral("Überfällig"), N},
                        {QStringLiteral("Verschlissen"), N}},
                       rows);
    }
    }
    // Reached only for a value outside the four views; it gives an empty table.
    return {};
}

// An empty area or wearer lets every row through; a given one must match exactly. All four
// parallel lists are copied in step.
Table filtered(const Table &table, const QString &livingArea, const QString &wearer)
{
    Table result;
    result.view = table.view;
    result.columns = table.columns;
    for (qsizetype i = 0; i < table.rows.size(); ++i) {
        if (!livingArea.isEmpty() && table.livingAreas.at(i) != livingArea)
            continue;
        if (!wearer.isEmpty() && table.wearers.at(i) != wearer)
            continue;
        result.rows.append(table.rows.at(i));
        result.livingAreas.append(table.livingAreas.at(i));
        result.wearers.append(table.wearers.at(i));
        result.marked.append(table.marked.at(i));
    }
    return result;
}

// Duplicates are removed in wearer-list order, then the list is sorted by locale-aware comparison;
// empty areas are left out.
QStringList livingAreasOf(const Lists &lists)
{
    QSet<QString> seen;
    QStringList areas;
    for (const Wearer &w : lists.wearers) {
        if (!w.livingArea.isEmpty() && !seen.contains(w.livingArea)) {
            seen.insert(w.livingArea);
            areas.append(w.livingArea);
        }
    }
    std::sort(areas.begin(), areas.end(),
              [](const QString &a, const QString &b) { return a.localeAwareCompare(b) < 0; });
    return areas;
}

// Example for the backlog view with no filter: "Stichtag <date> · überfällig ab 14 Tagen · alle
// Wohnbereiche".
QString settingsText(View view, const Settings &settings, const QString &livingArea, const QString &wearer)
{
    QStringList parts{QStringLiteral("Stichtag %1").arg(platform::dateText(settings.today))};
    const QString overdue = QStringLiteral("überfällig ab %1 Tagen").arg(settings.overdueDays);
    const QString worn = QStringLiteral("verschlissen ab %1 %").arg(settings.wearPercent);
    switch (view) {
    case View::Backlog: parts << overdue; break;
    case View::Wear: parts << worn + QStringLiteral(" der max. Wäschen"); break;
    case View::NotSeen:
        // The same cutoff date that notSeen applies.
        parts << QStringLiteral("nicht gesehen seit %1 (%2 Wochen)")
                     .arg(platform::dateText(settings.today.addDays(-7 * qint64(settings.notSeenWeeks))))
                     .arg(settings.notSeenWeeks);
        break;
    case View::Stock: parts << overdue << worn; break;
    }
    // Kept short: a page header has one line for it.
    parts << (livingArea.isEmpty() ? QStringLiteral("alle Wohnbereiche")
                                   : QStringLiteral("Wohnbereich: ") + livingArea);
    if (!wearer.isEmpty())
        parts << QStringLiteral("Träger: ") + wearer;
    return parts.join(QStringLiteral(" · "));
}

// One field more than the table's columns, matching the one cell that reportRecord appends.
QStringList reportFields(const Table &table)
{
    QStringList fields;
    for (const Column &c : table.columns)
        fields << c.caption;
    return fields << QStringLiteral("Träger");
}

QStringList reportRecord(const Table &table, const QStringList &row)
{
    // "Träger" joins surname and first name, so a printout needs one column for both.
    QString surname, firstName;
    // Each of the four views has Name and Vorname columns; row.value gives an empty string when
    // the row is too short.
    for (qsizetype c = 0; c < table.columns.size(); ++c) {
        if (table.columns.at(c).caption == u"Name")
            surname = row.value(c);
        else if (table.columns.at(c).caption == u"Vorname")
            firstName = row.value(c);
    }
    QString wearer = surname;
    // "Meier" and "Anna" give "Meier, Anna"; a lone surname or a lone first name stands alone;
    // both empty give an empty cell.
    if (!firstName.isEmpty())
        wearer += (wearer.isEmpty() ? QString() : QStringLiteral(", ")) + firstName;
    return QStringList(row) << wearer;
}

} // namespace evaluation
