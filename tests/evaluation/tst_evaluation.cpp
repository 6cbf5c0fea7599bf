/*
 * Checks the evaluation layer from grid rows to finished tables: item rows are placed in the item
 * grid's column order, wearer rows in a fixed order, both go through readLists, and compute turns
 * them into the backlog, not-seen, wear and stock views, read back here by column caption. Each
 * data-driven slot pairs a _data table of dates or counts with a body that builds one item,
 * computes one view for a fixed reference day and checks whether the item is listed and what its
 * cells say. Further slots cover stock counts per wearer, area and wearer filters, the naming of
 * unreadable cells and the settings line.
 */
#include "contract/ListContract.h"
#include "evaluation/Evaluation.h"

#include <QtTest>

using namespace evaluation;

namespace {

// An item-list row as its grid holds it, from the cells named by caption.
QStringList itemRow(const QHash<QString, QString> &cells)
{
    // Walks contract::items.columns so each value lands at its caption's position; a caption
    // missing from cells gives an empty cell, since QHash::value returns a default-constructed
    // QString.
    QStringList row;
    for (const contract::Column &c : contract::items.columns)
        row << cells.value(QString::fromUtf8(c.caption.data(), qsizetype(c.caption.size())));
    return row;
}

// Name and article are fixed; only the fields the views judge vary. An empty date string leaves
// that cell blank, which the views treat as no date.
QStringList item(const QString &id, const QString &wearer, const QString &received, const QString &dispatched,
                 const QString &receipts = QStringLiteral("3"), const QString &maxWashes = QStringLiteral("100"))
{
    return itemRow({{QStringLiteral("WaescheID"), id},
                    {QStringLiteral("TraegerNr"), wearer},
                    {QStringLiteral("Name"), QStringLiteral("Müller")},
                    {QStringLiteral("Vorname"), QStringLiteral("Anna")},
                    {QStringLiteral("Artikel"), QStringLiteral("Hose blau")},
                    {QStringLiteral("AnzEingang"), receipts},
                    {QStringLiteral("Eingang"), received},
                    {QStringLiteral("Ausgang"), dispatched},
                    {QStringLiteral("MaxWasch"), maxWashes}});
}

// TraegerNr, Name, Vorname, Zimmernummer, LieferAdrID, Wohnbereich
QStringList wearer(const QString &number, const QString &room, const QString &area)
{
    // Name and first name equal those item() writes, so the expected stock rows read the same
    // whether the name comes from this list or, for a wearer the list lacks, from the item.
    return {number, QStringLiteral("Müller"), QStringLiteral("Anna"), room, QStringLiteral("11"), area};
}

// Wearer 101 lives in room 1.02 of Sonnenhof and 102 in room 2.07 of the other area; backlog,
// filter and stock checks expect these.
const QList<QStringList> twoWearers{
    wearer(QStringLiteral("101"), QStringLiteral("1.02"), QStringLiteral("Sonnenhof")),
    wearer(QStringLiteral("102"), QStringLiteral("2.07"), QStringLiteral("Haus Lindenallee 2. OG"))};

QDate day(const char *text)
{
    return QDate::fromString(QLatin1String(text), QStringLiteral("dd.MM.yyyy"));
}

int columnOf(const Table &table, const QString &caption)
{
    for (qsizetype i = 0; i < table.columns.size(); ++i)
        if (table.columns.at(i).caption == caption)
            return int(i);
    return -1;
}

// Looks the column up by caption so the checks hold whatever column order a view uses.
QString cell(const Table &table, int row, const QString &caption)
{
    return table.rows.at(row).at(columnOf(table, caption));
}

} // namespace

class TestEvaluation : public QObject
{
    Q_OBJECT

private slots:
    void backlog_data();
    void backlog();
    void notSeenItems_data();
    void notSeenItems();
    void wear_data();
    void wear();
    void stockPerWearer();
    void filters();
    void unreadableCellsAreNamedAndTheItemStillCounts();
    void settingsInWords();
};

void TestEvaluation::backlog_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("dispatched");
    QTest::addColumn<QString>("today");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("overdue");

    QTest::newRow("no receipt") << ""
                                << ""
                                << "14.03.2024" << false << ""
                                << "";
    QTest::newRow("dispatch, no receipt") << ""
                                          << "01.03.2024"
                                          << "14.03.2024" << false << ""
                                          << "";
    QTest::newRow("receipt without dispatch") << "01.03.2024"
                                              << ""
                                              << "14.03.2024" << true << "13"
                                              << "";
    QTest::newRow("dispatch before receipt") << "01.03.2024"
                                             << "28.02.2024"
                                             << "14.03.2024" << true << "13"
                                             << "";
    QTest::newRow("dispatch on the receipt day") << "01.03.2024"
                                                 << "01.03.2024"
                                                 << "14.03.2024" << false << ""
                                                 << "";
    QTest::newRow("dispatch after receipt") << "01.03.2024"
                                            << "04.03.2024"
                                            << "14.03.2024" << false << ""
                                            << "";
    QTest::newRow("received today") << "14.03.2024"
                                    << ""
                                    << "14.03.2024" << true << "0"
                                    << "";
    QTest::newRow("received after today") << "15.03.2024"
                                          << ""
                                          << "14.03.2024" << true << "0"
                                          << "";
    // 2024 is a leap year, so 29.02 plus 14 days is 14.03, the first day marked; a day earlier
    // gives 13.
    QTest::newRow("leap day, 14 days on") << "29.02.2024"
                                          << ""
                                          << "14.03.2024" << true << "14"
                                          << "ja";
    QTest::newRow("leap day, 13 days on") << "29.02.2024"
                                          << ""
                                          << "13.03.2024" << true << "13"
                                          << "";
    // The dispatch lies a day before the receipt, so the item still waits: 11 days to 31.12.2023
    // plus 3 into January give 14.
    QTest::newRow("over a year end") << "20.12.2023"
                                     << "19.12.2023"
                                     << "03.01.2024" << true << "14"
                                     << "ja";
}

void TestEvaluation::backlog()
{
    QFETCH(QString, received);
    QFETCH(QString, dispatched);
    QFETCH(QString, today);
    QFETCH(bool, listed);
    QFETCH(QString, days);
    QFETCH(QString, overdue);

    const Lists lists =
        readLists({item(QStringLiteral("S000001"), QStringLiteral("101"), received, dispatched)}, twoWearers);
    // Every date here is valid or empty, so readLists must name no unreadable cell.
    QVERIFY(lists.unreadable.isEmpty());
    // Only the reference day is given; the other settings keep their defaults, which hold the
    // 14-day overdue threshold.
    const Table table = compute(View::Backlog, lists, Settings{QDate::fromString(today, QStringLiteral("dd.MM.yyyy"))});
    QCOMPARE(table.rows.size(), listed ? 1 : 0);
    if (!listed)
        return;
    QCOMPARE(cell(table, 0, QStringLiteral("WaescheID")), QStringLiteral("S000001"));
    QCOMPARE(cell(table, 0, QStringLiteral("Eingang")), received);
    QCOMPARE(cell(table, 0, QStringLiteral("Tage")), days);
    QCOMPARE(cell(table, 0, QStringLiteral("Überfällig")), overdue);
    // For the backlog a row's marked flag follows its overdue mark.
    QCOMPARE(table.marked.at(0), !overdue.isEmpty());
    // The living area and room come from the wearer list.
    QCOMPARE(cell(table, 0, QStringLiteral("Wohnbereich")), QStringLiteral("Sonnenhof"));
    QCOMPARE(cell(table, 0, QStringLiteral("Zimmer")), QStringLiteral("1.02"));
}

// An item is listed when neither date is set, or when the later of receipt and dispatch lies more
// than weeks × 7 days before today; Tage counts from that later date. With 8 weeks the limit is 56
// days: 18.01.2024 to 14.03.2024 is 13 + 29 + 14 = 56 and stays out, one day earlier gives 57 and
// is listed.
void TestEvaluation::notSeenItems_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("dispatched");
    QTest::addColumn<QString>("today");
    QTest::addColumn<int>("weeks");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("days");

    QTest::newRow("never received nor dispatched") << ""
                                                   << ""
                                                   << "14.03.2024" << 8 << true << "";
    QTest::newRow("received 56 days ago") << "18.01.2024"
                                          << ""
                                          << "14.03.2024" << 8 << false << "";
    QTest::newRow("received 57 days ago") << "17.01.2024"
                                          << ""
                                          << "14.03.2024" << 8 << true << "57";
    QTest::newRow("old receipt, recent dispatch") << "01.01.2024"
                                                  << "01.03.2024"
                                                  << "14.03.2024" << 8 << false << "";
    // The receipt on 02.01 is the later date, so Tage is 72, one less than the dispatch alone
    // gives below.
    QTest::newRow("dispatch before receipt, both old") << "02.01.2024"
                                                       << "01.01.2024"
                                                       << "14.03.2024" << 8 << true << "72";
    QTest::newRow("only a dispatch, old") << ""
                                          << "01.01.2024"
                                          << "14.03.2024" << 8 << true << "73";
    QTest::newRow("received today") << "14.03.2024"
                                    << ""
                                    << "14.03.2024" << 1 << false << "";
    // 31 days of March and 25 of April make exactly 56 across the leap day, so the item is not
    // listed.
    QTest::newRow("leap day, 56 days before") << "29.02.2024"
                                              << ""
                                              << "25.04.2024" << 8 << false << "";
    QTest::newRow("leap day, 57 days before") << "29.02.2024"
                                              << ""
                                              << "26.04.2024" << 8 << true << "57";
}

void TestEvaluation::notSeenItems()
{
    QFETCH(QString, received);
    QFETCH(QString, dispatched);
    QFETCH(QString, today);
    QFETCH(int, weeks);
    QFETCH(bool, listed);
    QFETCH(QString, days);

    Settings settings{QDate::fromString(today, QStringLiteral("dd.MM.yyyy"))};
    settings.notSeenWeeks = weeks;
    // No wearer list is passed; this view judges the item's dates alone.
    const Table table = compute(
        View::NotSeen, readLists({item(QStringLiteral("S000001"), QStringLiteral("101"), received, dispatched)}, {}),
        settings);
    QCOMPARE(table.rows.size(), listed ? 1 : 0);
    if (listed) {
        QCOMPARE(cell(table, 0, QStringLiteral("Tage")), days);
        QCOMPARE(cell(table, 0, QStringLiteral("Ausgang")), dispatched);
    }
}

// An item is listed when its receipt count reaches percent of its maximum washes. Anteil % is
// receipts × 100 / maximum with the fraction dropped, Rest is maximum minus receipts but not below
// 0. A missing or zero maximum, or a missing receipt count, keeps the item out, even at 0 percent.
void TestEvaluation::wear_data()
{
    QTest::addColumn<QString>("receipts");
    QTest::addColumn<QString>("maxWashes");
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("share");
    QTest::addColumn<QString>("left");

    QTest::newRow("just at the share") << "90"
                                       << "100" << 90 << true << "90"
                                       << "10";
    QTest::newRow("one below the share") << "89"
                                         << "100" << 90 << false << ""
                                         << "";
    // 27 of 30 is exactly 90 %, listed with 3 left; 44 of 50 below is 88 % and stays out.
    QTest::newRow("share not a whole wash") << "27"
                                            << "30" << 90 << true << "90"
                                            << "3";
    QTest::newRow("one below, share not whole") << "44"
                                                << "50" << 90 << false << ""
                                                << "";
    QTest::newRow("at the maximum") << "120"
                                    << "120" << 90 << true << "100"
                                    << "0";
    // 130 of 120 is 108.33 %, shown as 108, and Rest stops at 0 rather than -10.
    QTest::newRow("beyond the maximum") << "130"
                                        << "120" << 90 << true << "108"
                                        << "0";
    QTest::newRow("lower share asked") << "40"
                                       << "80" << 50 << true << "50"
                                       << "40";
    QTest::newRow("no maximum") << "500"
                                << "" << 90 << false << ""
                                << "";
    QTest::newRow("maximum 0") << "5"
                               << "0" << 90 << false << ""
                               << "";
    QTest::newRow("no receipts") << ""
                                 << "100" << 0 << false << ""
                                 << "";
}

void TestEvaluation::wear()
{
    QFETCH(QString, receipts);
    QFETCH(QString, maxWashes);
    QFETCH(int, percent);
    QFETCH(bool, listed);
    QFETCH(QString, share);
    QFETCH(QString, left);

    Settings settings{day("14.03.2024")};
    settings.wearPercent = percent;
    const Table table = compute(
        View::Wear,
        readLists({item(QStringLiteral("S000001"), QStringLiteral("101"), {}, {}, receipts, maxWashes)}, {}), settings);
    QCOMPARE(table.rows.size(), listed ? 1 : 0);
    if (listed) {
        QCOMPARE(cell(table, 0, QStringLiteral("Anteil %")), share);
        QCOMPARE(cell(table, 0, QStringLiteral("Rest")), left);
    }
}

// Stock rows carry number, name, first name, room and area, then counts of items, items at the
// laundry, overdue and worn. On 15.03.2024 S000001 is 14 days out and overdue, S000002 only 5, and
// S000003 is back with 95 of 100 washes, past the default 90 %, so wearer 101 gets 3, 2, 1, 1.
void TestEvaluation::stockPerWearer()
{
    const QList<QStringList> items{
        item(QStringLiteral("S000001"), QStringLiteral("101"), QStringLiteral("01.03.2024"), {}), // overdue
        item(QStringLiteral("S000002"), QStringLiteral("101"), QStringLiteral("10.03.2024"), {}), // at the laundry
        item(QStringLiteral("S000003"), QStringLiteral("101"), QStringLiteral("01.03.2024"),
             QStringLiteral("02.03.2024"), QStringLiteral("95")), // worn, back
        item(QStringLiteral("S000004"), QStringLiteral("777"), {}, {}), // a wearer the list lacks
        {}, // the grid's empty trailing row
    };
    const Table table = compute(View::Stock, readLists(items, twoWearers), Settings{day("15.03.2024")});
    // Wearer 102 appears with zeros though it has no items, 777 appears from its item alone with
    // empty room and area, and the empty trailing row adds nothing.
    const QList<QStringList> expected{
        {"101", "Müller", "Anna", "1.02", "Sonnenhof", "3", "2", "1", "1"},
        {"102", "Müller", "Anna", "2.07", "Haus Lindenallee 2. OG", "0", "0", "0", "0"},
        {"777", "Müller", "Anna", "", "", "1", "0", "0", "0"},
    };
    QCOMPARE(table.rows, expected);
    // Only the wearer with an overdue item is marked.
    QCOMPARE(table.marked, (QList<bool>{true, false, false}));
}

void TestEvaluation::filters()
{
    const QList<QStringList> items{
        item(QStringLiteral("S000001"), QStringLiteral("101"), QStringLiteral("01.03.2024"), {}),
        item(QStringLiteral("S000002"), QStringLiteral("102"), QStringLiteral("02.03.2024"), {}),
        item(QStringLiteral("S000003"), QStringLiteral("102"), QStringLiteral("03.03.2024"), {}),
    };
    const Lists lists = readLists(items, twoWearers);
    // Areas come back in alphabetical order, not in the wearer list's order.
    QCOMPARE(livingAreasOf(lists), (QStringList{"Haus Lindenallee 2. OG", "Sonnenhof"}));
    const Table all = compute(View::Backlog, lists, Settings{day("15.03.2024")});
    QCOMPARE(all.rows.size(), 3);
    const auto ids = [](const Table &t) {
        QStringList result;
        for (const QStringList &row : t.rows)
            result << row.first();
        return result;
    };
    // An empty area or wearer means no filter on it; when both are given both must match, so
    // Sonnenhof with wearer 102 leaves nothing.
    QCOMPARE(ids(filtered(all, QStringLiteral("Haus Lindenallee 2. OG"), {})), (QStringList{"S000002", "S000003"}));
    QCOMPARE(ids(filtered(all, {}, QStringLiteral("101"))), (QStringList{"S000001"}));
    QCOMPARE(ids(filtered(all, QStringLiteral("Sonnenhof"), QStringLiteral("102"))), QStringList{});
    QCOMPARE(ids(filtered(all, {}, {})), ids(all));
}

void TestEvaluation::unreadableCellsAreNamedAndTheItemStillCounts()
{
    // 31.02.2024 is no real day and viele no number, so readLists names both cells with item id,
    // caption and original text, in the item list's column order.
    const Lists lists = readLists({item(QStringLiteral("S000009"), QStringLiteral("101"), QStringLiteral("31.02.2024"),
                                        {}, QStringLiteral("viele"))},
                                  twoWearers);
    QCOMPARE(lists.unreadable.size(), 2);
    QCOMPARE(lists.unreadable.at(0).itemId, QStringLiteral("S000009"));
    QCOMPARE(lists.unreadable.at(0).column, QStringLiteral("AnzEingang"));
    QCOMPARE(lists.unreadable.at(0).text, QStringLiteral("viele"));
    QCOMPARE(lists.unreadable.at(1).column, QStringLiteral("Eingang"));
    QCOMPARE(lists.unreadable.at(1).text, QStringLiteral("31.02.2024"));
    const Settings settings{day("15.03.2024")};
    // With its receipt date unreadable the item stays out of the backlog, yet the stock still
    // counts it: cell 5 is the item count after number, names, room and area.
    QCOMPARE(compute(View::Backlog, lists, settings).rows.size(), 0);
    QCOMPARE(compute(View::Stock, lists, settings).rows.first().at(5), QStringLiteral("1"));
}

void TestEvaluation::settingsInWords()
{
    Settings settings{day("14.03.2024")};
    settings.notSeenWeeks = 2;
    // Two weeks before 14.03.2024 is 29.02.2024, the date the not-seen text names.
    QCOMPARE(settingsText(View::NotSeen, settings, QStringLiteral("Sonnenhof"), {}),
             QStringLiteral("Stichtag 14.03.2024 · nicht gesehen seit 29.02.2024 (2 Wochen) · Wohnbereich: Sonnenhof"));
    // The stock text names the default thresholds, and an empty area reads as all areas.
    QCOMPARE(settingsText(View::Stock, settings, {}, QStringLiteral("101")),
             QStringLiteral("Stichtag 14.03.2024 · überfällig ab 14 Tagen · verschlissen ab 90 % · alle Wohnbereiche · "
                            "Träger: 101"));
}

// Runs the slots without a GUI application object; the moc include supplies the Q_OBJECT code for
// a class declared in this .cpp.
QTEST_GUILESS_MAIN(TestEvaluation)
#include "tst_evaluation.moc"
