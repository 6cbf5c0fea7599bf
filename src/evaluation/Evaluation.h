#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The four daily views of a care home over the complete item list and the
// wearer list: what is at the laundry and for how long, what is worn out,
// what has not been seen for weeks, and each wearer's stock. Plain data in,
// plain tables out; the data window shows, exports and prints them.
namespace evaluation {

enum class View { Backlog, Wear, NotSeen, Stock };

inline constexpr View views[] = {View::Backlog, View::Wear, View::NotSeen, View::Stock};

// The caption on screen ("In der Wäscherei", ...), the CSV file and the report project of a view.
QString captionOf(View view);
QString csvFileOf(View view);
QString reportProjectOf(View view);

struct Settings
{
    QDate today; // the day the views are computed for
    int overdueDays = 14; // at the laundry this many days or more: overdue
    int wearPercent = 90; // receipts from this share of the maximum washes on: worn
    int notSeenWeeks = 8; // neither receipt nor dispatch for this many weeks: not seen
};

// One row of the item list, read from its grid cells.
struct Item
{
    QString id;
    QString wearer;
    QString surname;
    QString firstName;
    QString article;
    QString location;
    QString size;
    std::optional<int> receipts;
    std::optional<int> maxWashes;
    std::optional<QDate> received;
    std::optional<QDate> dispatched;
    QString receivedText; // as the list sent it
    QString dispatchedText;
};

struct Wearer
{
    QString number;
    QString surname;
    QString firstName;
    QString room;
    QString livingArea;
};

// A cell that could not be read; the item still counts, without that value.
struct Unreadable
{
    QString itemId;
    QString column;
    QString text;
};

// The rows of the item list and the wearer list, in the columns of their
// grids (the list contract's captions), read once for every view.
struct Lists
{
    QList<Item> items;
    QList<Wearer> wearers;
    QList<Unreadable> unreadable;
};

Lists readLists(const QList<QStringList> &itemRows, const QList<QStringList> &wearerRows);

enum class ColumnKind { Text, Number, Date };

struct Column
{
    QString caption;
    ColumnKind kind;
};

// One view, computed: its columns, and its rows with the living area and
// the wearer each belongs to (for the filters).
struct Table
{
    View view{};
    QList<Column> columns;
    QList<QStringList> rows;
    QStringList livingAreas; // per row
    QStringList wearers; // per row
    QList<bool> marked; // per row: overdue, worn
};

Table compute(View view, const Lists &lists, const Settings &settings);

// What an item is, on the day of the settings.
bool atLaundry(const Item &item);
int daysAtLaundry(const Item &item, const QDate &today);
bool isOverdue(const Item &item, const Settings &settings);
bool isWorn(const Item &item, const Settings &settings);
bool notSeen(const Item &item, const Settings &settings);

// Rows of one living area and/or one wearer; an empty value lets every row through.
Table filtered(const Table &table, const QString &livingArea, const QString &wearer);

// The living areas of the wearer list, sorted, each once.
QStringList livingAreasOf(const Lists &lists);

// The view's settings in words, for the page header of its printout.
QString settingsText(View view, const Settings &settings, const QString &livingArea, const QString &wearer);

// A view's records for its printout: its columns, then "Träger" joining
// surname and first name, so a printout needs one column for both.
QStringList reportFields(const Table &table);
QStringList reportRecord(const Table &table, const QStringList &row);

} // namespace evaluation
