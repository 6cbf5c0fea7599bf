/*
 * Builds a repeatable table of made-up laundry records for the report benches. laundrySample fills
 * a ReportTable of 15 columns, named Spalte1 to Spalte15, with count records. Every value comes
 * from one QRandomGenerator seeded by the caller, so the same count and seed always give the same
 * rows. Text values are drawn from fixed word lists. The three dates are derived in sequence, so a
 * received date never comes before its created date, and a sent date always follows its received
 * date.
 */
#pragma once

#include "report/ReportTable.h"

#include <QDate>
#include <QRandomGenerator>

// Laundry items as the service sends them: German names with umlauts, articles,
// dates as dd.MM.yyyy, every value at most 20 characters like the print data set's fields.
inline ReportTable laundrySample(int count, quint32 seed = 4711)
{
    // The lists are char16_t literals read with QString::fromUtf16, so umlauts and ß arrive
    // intact.
    static const char16_t *names[] = {u"Müller",  u"Schäfer", u"Weiß",    u"Köhler",   u"Groß",
                                      u"Böhm",    u"Jürgens", u"Krüger",  u"Hoffmann", u"Schröder",
                                      u"Bäcker",  u"Öztürk",  u"Fuchs",   u"Wagner",   u"Schmitz",
                                      u"Meißner", u"Lange",   u"Günther", u"Strauß",   u"Brückner-Lößl"};
    static const char16_t *firstNames[] = {
        u"Jürgen", u"Käthe", u"Günter", u"Renate",    u"Jörg",  u"Ursula", u"Hans-Peter", u"Gisela",     u"Bärbel",
        u"Walter", u"Änne",  u"Otto",   u"Hildegard", u"Björn", u"Sören",  u"Elfriede",   u"Karl-Heinz", u"Lieselotte"};
    static const char16_t *articles[] = {
        u"Kasack weiß",       u"Hose blau",         u"Schürze grün",      u"Poloshirt grau",     u"Kochjacke weiß",
        u"Bettlaken 160x200", u"Nachthemd geblümt", u"Strickjacke beige", u"Bademantel Frottee", u"Unterhemd Feinripp",
        u"Socken (Paar)",     u"Handtuch groß",     u"Waschlappen"};
    static const char16_t *places[] = {u"Wäscherei", u"Ausgabe",  u"Station 2", u"Reinigung",
                                       u"Lager",     u"Bewohner", u"Nähstube"};
    static const char16_t *sizes[] = {u"S", u"M", u"L", u"XL", u"XXL", u"38", u"42", u"52/54"};
    // Indexed by random.bounded(4), so this list must keep exactly four entries.
    static const int maxWashes[] = {50, 80, 100, 150};

    QStringList fields;
    // The header names come first, and each appended record below supplies its 15 values in this
    // column order.
    for (int i = 1; i <= 15; ++i)
        fields.append(QStringLiteral("Spalte%1").arg(i));
    ReportTable table(fields);
    QRandomGenerator random(seed);
    // bounded(n) yields 0 to n-1, and std::size reads each list's length, so adding a word to a
    // list needs no other change.
    auto pick = [&random](const auto &list) { return QString::fromUtf16(list[random.bounded(int(std::size(list)))]); };
    auto date = [](const QDate &d) { return d.toString(QStringLiteral("dd.MM.yyyy")); };
    for (int i = 0; i < count; ++i) {
        // Drawn once so the article number and the article text stay paired: index 2 gives number
        // 1015 and the third article name.
        const int article = random.bounded(int(std::size(articles)));
        const QDate created = QDate(2019, 1, 1).addDays(random.bounded(1800));
        const QDate received = created.addDays(random.bounded(300));
        // Sent is one to six days after received.
        const QDate sent = received.addDays(1 + random.bounded(6));
        // Each bounded call advances the generator, so reordering these fields changes every later
        // value for the same seed. Worked example for the 13th field: received 05.03.2020 with a
        // draw of 3 gives C05032020-03.
        table.appendRecord({
            QStringLiteral("E004%1").arg(random.bounded(100000000), 8, 10, QLatin1Char('0')),
            QString::number(10000 + random.bounded(900)),
            pick(names),
            pick(firstNames),
            QString::number(1001 + article * 7),
            QString::fromUtf16(articles[article]),
            pick(places),
            QString::number(random.bounded(61)),
            date(created),
            date(received),
            QStringLiteral("LA-%1").arg(1 + random.bounded(40)),
            date(sent),
            QStringLiteral("C%1-%2")
                .arg(date(received).remove(QLatin1Char('.')))
                .arg(1 + random.bounded(9), 2, 10, QLatin1Char('0')),
            pick(sizes),
            QString::number(maxWashes[random.bounded(4)]),
        });
    }
    // The table is returned by value.
    return table;
}
