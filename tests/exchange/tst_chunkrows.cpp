/*
 * Exercises the reading of server replies: percent decoding of cell text, taking the row count
 * from a count reply, walking a chunk reply's tr rows into a RowSink, and deciding how many rows a
 * reply may be trusted to hold. walkRecord loads a reply into a record's XML document, runs
 * walkChunkRows with a Recorder sink and captures the sink log, the growth of the read count, the
 * record's paging key and any Exception message, so one table of replies drives wearer, item and
 * wash records alike. On failure the count keeps the rows completed while the key keeps its
 * starting value.
 */
#include "exchange/ChunkRows.h"
#include "exchange/PercentDecoding.h"

#include <QtTest>

#include <algorithm>

// Reading count replies, walking chunk replies and decoding their cells.
class TestChunkRows : public QObject
{
    Q_OBJECT

private slots:
    void percentDecode_data();
    void percentDecode();
    void replyCount_data();
    void replyCount();
    void walk_data();
    void walk();
    void walkWithoutDocumentElementReadsNothing();
    void confirmedRows_data();
    void confirmedRows();
    void walkReadsTheConfirmedRows_data();
    void walkReadsTheConfirmedRows();
};

namespace {

// Chooses the record type walkList builds; the data tables store it as an int.
enum List { Wearers, Items, Washes };

// Builds rows of cells "<td>k</td><td>c2</td>..." for a reply.
QString row(const QStringList &cells)
{
    // Cells go in unescaped, so each td holds its text exactly as given, escapes and plus signs
    // included.
    QString r = QStringLiteral("<tr>");
    for (const QString &c : cells)
        r += QStringLiteral("<td>%1</td>").arg(c);
    return r + QStringLiteral("</tr>");
}

// numbered("5", 4) gives 5, c2, c3, c4: enough cells to overrun a list's width.
QStringList numbered(const QString &key, int count)
{
    QStringList cells{key};
    for (int i = 2; i <= count; ++i)
        cells << QStringLiteral("c%1").arg(i);
    return cells;
}

// What the sink saw: "row"/"end" before each row, then "n=value" per cell.
struct Recorder
{
    QStringList log;
    RowSink sink()
    {
        // The first callback gets whether the row is an end row and comes before the row's cells;
        // the second gets the 1-based cell number and its text. Both capture this, so the Recorder
        // must outlive the walk.
        return RowSink{[this](bool end) { log << (end ? QStringLiteral("end") : QStringLiteral("row")); },
                       [this](int n, QStringView v) { log << QStringLiteral("%1=%2").arg(n).arg(v); }};
    }
};

struct Outcome
{
    QStringList log;
    // Growth of the read count rather than its value, since walkRecord starts it at 3.
    int readCount = 0;
    QString key;
    QString error;
};

// Starts the read count at 3 so only its growth is reported, and catches any Exception so the log,
// count and key reached before a failure can still be compared.
template <typename Record, typename KeyText>
Outcome walkRecord(Record &record, const QString &reply, KeyText keyText)
{
    record.XMLFile = NewXMLDocument(QStringLiteral("1.0"));
    record.XMLFile.LoadFromXML(reply);
    record.AnzahlDatensaetzeGelesen = 3;
    Recorder recorder;
    Outcome outcome;
    try {
        walkChunkRows(record, recorder.sink());
    } catch (const Exception &error) {
        outcome.error = error.message();
    }
    outcome.log = recorder.log;
    outcome.readCount = record.AnzahlDatensaetzeGelesen - 3;
    outcome.key = keyText(record);
    return outcome;
}

Outcome walkList(List list, const QString &reply)
{
    switch (list) {
    case Wearers: {
        TBWKom record;
        // Keys start at 42 and before so a walk that leaves them alone shows it.
        record.LetzteBewNummer = 42;
        return walkRecord(record, reply, [](const TBWKom &r) { return QString::number(r.LetzteBewNummer); });
    }
    case Items: {
        TWaeKom record;
        record.LetzteIDNummer = QStringLiteral("before");
        return walkRecord(record, reply, [](const TWaeKom &r) { return r.LetzteIDNummer; });
    }
    case Washes: {
        TWaschKom record;
        record.LetzteIDNummer = QStringLiteral("before");
        return walkRecord(record, reply, [](const TWaschKom &r) { return r.LetzteIDNummer; });
    }
    }
    return {};
}

} // namespace

// Plus becomes a blank, %% a single per cent, and %XX escapes in either case are gathered as bytes
// and read as UTF-8, an invalid byte turning into U+FFFD; other characters, non-ASCII too, are
// kept. An escape cut off by the end raises the Fehler message, a non-hex digit the Ungültiges
// one; both give the 1-based position of the per cent sign, as Blau%2x at 5.
void TestChunkRows::percentDecode_data()
{
    QTest::addColumn<QString>("encoded");
    QTest::addColumn<QString>("decoded");
    QTest::addColumn<QString>("error"); // exact message, empty when none is raised

    QTest::newRow("utf-8 bytes and plus") << "Wei%C3%9F+Blau"
                                          << "Weiß Blau"
                                          << "";
    QTest::newRow("double per cent") << "50%%"
                                     << "50%"
                                     << "";
    QTest::newRow("lower-case hex") << "%c3%a4%2b%26"
                                    << "ä+&"
                                    << "";
    QTest::newRow("plain text and non-ASCII kept") << "Müller-Lüdenscheidt (3)"
                                                   << "Müller-Lüdenscheidt (3)"
                                                   << "";
    QTest::newRow("encoded and raw mixed") << "%C3%9F=ß"
                                           << "ß=ß"
                                           << "";
    QTest::newRow("astral character kept")
        << QString::fromUtf8("a\U0001F600%21") << QString::fromUtf8("a\U0001F600!") << "";
    QTest::newRow("ascii without escapes") << "S001436 (x)"
                                           << "S001436 (x)"
                                           << "";
    QTest::newRow("ascii with blanks only") << "+Hose+blau++"
                                            << " Hose blau  "
                                            << "";
    QTest::newRow("invalid utf-8 byte") << "a%FFb" << QString::fromUtf8("a\uFFFDb") << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("one digit left")
        << "%4"
        << ""
        << "Fehler beim Decodieren eines im URL-Stil (%XX) codierten Strings bei Position 1";
    QTest::newRow("lone per cent at end")
        << "ab%"
        << ""
        << "Fehler beim Decodieren eines im URL-Stil (%XX) codierten Strings bei Position 3";
    QTest::newRow("not hex") << "%G1"
                             << ""
                             << "Ungültiges URL-codiertes Zeichen (%G1) an Position 1";
    QTest::newRow("second digit not hex, later position") << "Blau%2x"
                                                          << ""
                                                          << "Ungültiges URL-codiertes Zeichen (%2x) an Position 5";
    // The escape %1x must appear verbatim in the message, not be taken for a placeholder.
    QTest::newRow("per cent digit placeholder-like") << "%1x"
                                                     << ""
                                                     << "Ungültiges URL-codiertes Zeichen (%1x) an Position 1";
}

void TestChunkRows::percentDecode()
{
    QFETCH(QString, encoded);
    QFETCH(QString, decoded);
    QFETCH(QString, error);

    if (error.isEmpty()) {
        QCOMPARE(exchange::percentDecode(encoded), decoded);
        // The walk's form: a cell that needs no decoding is handed back as it is.
        QString scratch = QStringLiteral("left over");
        const QStringView view = exchange::percentDecode(QStringView(encoded), scratch);
        QCOMPARE(view, QStringView(decoded));
        // For all-ASCII input needing no change the view must point into the input itself;
        // non-ASCII input is not held to this.
        const bool ascii = std::all_of(encoded.cbegin(), encoded.cend(), [](QChar c) { return c.unicode() < 128; });
        if (encoded == decoded && ascii)
            QCOMPARE(view.data(), encoded.constData());
        return;
    }
    // Cut-off escapes raise EHTTPException and bad digits EConvertError, told apart here by the
    // message's first word.
    const bool cutOff = error.startsWith(QLatin1String("Fehler"));
    try {
        exchange::percentDecode(encoded);
        QFAIL("no error raised");
    } catch (const EHTTPException &e) {
        QVERIFY(cutOff);
        QCOMPARE(e.message(), error);
    } catch (const EConvertError &e) {
        QVERIFY(!cutOff);
        QCOMPARE(e.message(), error);
    }
}

// The count is the decimal text of the first lowercase tr element; text that is no plain decimal,
// does not fit 32 bits, or is missing gives 0. A reply with no element raises ECountReplyError,
// and one that does not parse makes LoadFromXML raise and replyCount then fail with EXMLDocError.
void TestChunkRows::replyCount_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("error"); // "parse", "none" or empty

    QTest::newRow("523") << "<table><tr>523</tr></table>" << 523 << "";
    QTest::newRow("indented, declaration") << "<?xml version=\"1.0\"?>\n<table>\n  <tr>523</tr>\n</table>" << 523 << "";
    QTest::newRow("only the first tr") << "<t><tr>5</tr><tr>6</tr></t>" << 5 << "";
    QTest::newRow("negative") << "<t><tr>-7</tr></t>" << -7 << "";
    QTest::newRow("largest") << "<t><tr>2147483647</tr></t>" << 2147483647 << "";
    // 2147483648 is one past the largest int, so it reads as 0 rather than being clamped or
    // wrapped.
    QTest::newRow("beyond 32 bits") << "<t><tr>2147483648</tr></t>" << 0 << "";
    QTest::newRow("empty tr") << "<t><tr></tr></t>" << 0 << "";
    QTest::newRow("abc") << "<t><tr>abc</tr></t>" << 0 << "";
    QTest::newRow("hex is no decimal") << "<t><tr>$1F</tr></t>" << 0 << "";
    QTest::newRow("no tr") << "<t><TR>9</TR></t>" << 0 << "";
    QTest::newRow("not xml") << "<html><body>Server Error</html>" << 0 << "parse";
    QTest::newRow("empty reply") << "" << 0 << "none";
}

void TestChunkRows::replyCount()
{
    QFETCH(QString, reply);
    QFETCH(int, count);
    QFETCH(QString, error);

    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    if (error == QLatin1String("parse")) {
        QVERIFY_THROWS_EXCEPTION(EDOMParseError, document.LoadFromXML(reply));
        QVERIFY_THROWS_EXCEPTION(EXMLDocError, exchange::replyCount(document));
        return;
    }
    document.LoadFromXML(reply);
    if (error == QLatin1String("none")) {
        try {
            exchange::replyCount(document);
            QFAIL("no error raised");
        } catch (const ECountReplyError &e) {
            QCOMPARE(e.message(), QStringLiteral("Die Antwort des Servers enthält keine Anzahl"));
        }
        return;
    }
    QCOMPARE(exchange::replyCount(document), count);
}

// Each row reaches the sink as a row or end call followed by its cells. A row with an empty first
// cell, a tr without td, or a reply without tr becomes an end row with empty cell 1; rows after an
// end row are still read. The count grows by one per non-end row; the key afterwards is the last
// row's first cell, emptied by a final item end row and 100000 after a final wearer end row or a
// wearer key that is no integer.
void TestChunkRows::walk_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("readCount"); // increments of the read count
    QTest::addColumn<QString>("key"); // paging key afterwards (wearer key as a number)
    QTest::addColumn<QString>("error");

    const QString tdError = QStringLiteral("Element \"td\" enthält keinen einzelnen Textknoten");

    // For wearers cells 2, 3 and 6 are decoded while 4 and 5 keep their plus and per cent signs,
    // as 1+2 and L%41 show.
    QTest::newRow("wearer rows, decoded cells")
        << int(Wearers)
        << "<table>" + row({"17", "M%C3%BCller", "Hans+Peter", "1+2", "L%41", "Haus+A"})
               + row({"18", "Ott", "Eva", "3", "L2", "B"}) + "</table>"
        << QStringList{"row", "1=17", "2=Müller", "3=Hans Peter", "4=1+2", "5=L%41", "6=Haus A",
                       "row", "1=18", "2=Ott",    "3=Eva",        "4=3",   "5=L2",   "6=B"}
        << 2 << "18"
        << "";
    QTest::newRow("no tr is an end row") << int(Wearers) << "<table/>" << QStringList{"end", "1="} << 0 << "100000"
                                         << "";
    QTest::newRow("tr without td is an end row")
        << int(Wearers) << "<table><tr/></table>" << QStringList{"end", "1="} << 0 << "100000"
        << "";
    QTest::newRow("upper-case TR is not a row")
        << int(Wearers) << "<table><TR><td>5</td></TR></table>" << QStringList{"end", "1="} << 0 << "100000"
        << "";
    // A wearer row passes only its first six cells; c7 and c8 are dropped.
    QTest::newRow("more cells than the list has")
        << int(Wearers) << "<t>" + row(numbered("5", 8)) + "</t>"
        << QStringList{"row", "1=5", "2=c2", "3=c3", "4=c4", "5=c5", "6=c6"} << 1 << "5"
        << "";
    QTest::newRow("fewer cells") << int(Wearers) << "<t>" + row({"5", "A"}) + "</t>" << QStringList{"row", "1=5", "2=A"}
                                 << 1 << "5"
                                 << "";
    QTest::newRow("key A12 gives 100000")
        << int(Wearers) << "<t>" + row({"A12"}) + "</t>" << QStringList{"row", "1=A12"} << 1 << "100000"
        << "";
    QTest::newRow("negative wearer key") << int(Wearers) << "<t>" + row({"-4"}) + "</t>" << QStringList{"row", "1=-4"}
                                         << 1 << "-4"
                                         << "";
    QTest::newRow("line breaks and indentation")
        << int(Wearers) << "<t>\n  <tr>\n    <td>7</td>\n    <td>N</td>\n  </tr>\n</t>\n"
        << QStringList{"row", "1=7", "2=N"} << 1 << "7"
        << "";
    {
        // The walk stops after ten rows, the record's default limit, so the eleventh reaches no
        // callback and the key ends at 10.
        QString reply = "<t>";
        QStringList log;
        for (int i = 1; i <= 11; ++i) {
            reply += row({QString::number(i)});
            if (i <= 10)
                log << "row" << QStringLiteral("1=%1").arg(i);
        }
        QTest::newRow("eleven rows: ten read") << int(Wearers) << reply + "</t>" << log << 10 << "10"
                                               << "";
    }
    // The empty first cell makes the second row an end row, yet its other cells are passed and S3
    // after it is read, giving key S3 and a count of 2.
    QTest::newRow("end row in the middle, rows after it read")
        << int(Items) << "<t>" + row({"S1", "9"}) + row({"", "x"}) + row({"S3"}) + "</t>"
        << QStringList{"row", "1=S1", "2=9", "end", "1=", "2=x", "row", "1=S3"} << 2 << "S3"
        << "";
    QTest::newRow("end row last: empty item key")
        << int(Items) << "<t>" + row({"S1"}) + row({""}) + "</t>" << QStringList{"row", "1=S1", "end", "1="} << 1 << ""
        << "";
    QTest::newRow("wearer end row last") << int(Wearers) << "<t>" + row({"8"}) + "<tr><td/></tr></t>"
                                         << QStringList{"row", "1=8", "end", "1="} << 1 << "100000"
                                         << "";
    // Items pass at most fifteen cells, decoding 3, 4, 6 and 7; the sixteenth is dropped and cells
    // such as 14=1+4 stay raw.
    QTest::newRow("item: fifteen cells, 3 4 6 7 decoded")
        << int(Items)
        << "<t>"
               + row({"S9", "a+b", "N%C3%A4", "V+W", "a+r", "Art%21", "Ort+1", "8+", "9", "10", "11", "12", "13", "1+4",
                      "15", "16"})
               + "</t>"
        << QStringList{"row",  "1=S9", "2=a+b", "3=Nä",  "4=V W", "5=a+r", "6=Art!", "7=Ort 1",
                       "8=8+", "9=9",  "10=10", "11=11", "12=12", "13=13", "14=1+4", "15=15"}
        << 1 << "S9"
        << "";
    // Washes pass sixteen cells and decode 4, 5, 7 and 8, one column further right than items.
    QTest::newRow("wash: sixteen cells, 4 5 7 8 decoded")
        << int(Washes)
        << "<t>"
               + row({"77", "S9", "a+b", "N+1", "V+W", "a+r", "Art%21", "Ort+1", "9+", "10", "11", "12", "13", "14",
                      "15", "40", "17"})
               + "</t>"
        << QStringList{"row",  "1=77",  "2=S9",  "3=a+b", "4=N 1", "5=V W", "6=a+r", "7=Art!", "8=Ort 1",
                       "9=9+", "10=10", "11=11", "12=12", "13=13", "14=14", "15=15", "16=40"}
        << 1 << "77"
        << "";
    // A td holding an element fails with tdError after the second row started and its cell 1 was
    // passed; the count keeps the one completed row but the key stays at 42.
    QTest::newRow("element in a cell fails, earlier rows kept")
        << int(Wearers) << "<t>" + row({"1", "A"}) + "<tr><td>2</td><td><b>x</b></td></tr>" + row({"3"}) + "</t>"
        << QStringList{"row", "1=1", "2=A", "row", "1=2"} << 1 << "42" << tdError;
    // When cell 1 fails the row call never happens, so nothing is logged.
    QTest::newRow("element as first cell fails before the row starts")
        << int(Items) << "<t><tr><td><b>x</b></td></tr></t>" << QStringList{} << 0 << "before" << tdError;
    QTest::newRow("bad encoding fails, key unchanged")
        << int(Items) << "<t>" + row({"S1"}) + row({"S2", "x", "%G1"}) + "</t>"
        << QStringList{"row", "1=S1", "row", "1=S2", "2=x"} << 1 << "before"
        << "Ungültiges URL-codiertes Zeichen (%G1) an Position 1";
}

void TestChunkRows::walk()
{
    QFETCH(int, list);
    QFETCH(QString, reply);
    QFETCH(QStringList, log);
    QFETCH(int, readCount);
    QFETCH(QString, key);
    QFETCH(QString, error);

    const Outcome outcome = walkList(List(list), reply);
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.log, log);
    QCOMPARE(outcome.readCount, readCount);
    QCOMPARE(outcome.key, key);
}

// A document without a root element is walked as nothing: no callbacks, key and count untouched,
// RootNode null. After a walk that did set RootNode, a failed load makes the next walk raise
// EXMLDocError while key and count keep the values of the first walk.
void TestChunkRows::walkWithoutDocumentElementReadsNothing()
{
    TBWKom record;
    record.XMLFile = NewXMLDocument(QStringLiteral("1.0"));
    record.LetzteBewNummer = 31;
    record.AnzahlDatensaetzeGelesen = 5;
    Recorder recorder;
    walkChunkRows(record, recorder.sink());
    record.XMLFile.LoadFromXML(QString()); // an empty load has no element either
    walkChunkRows(record, recorder.sink());
    QVERIFY(recorder.log.isEmpty());
    QCOMPARE(record.LetzteBewNummer, 31);
    QCOMPARE(record.AnzahlDatensaetzeGelesen, 5);
    QVERIFY(record.RootNode.isNull());

    // After a failed load the walk fails with the document error and changes nothing.
    TWaschKom wash;
    wash.XMLFile = NewXMLDocument(QStringLiteral("1.0"));
    wash.XMLFile.LoadFromXML(QStringLiteral("<t><tr><td>1</td></tr></t>"));
    walkChunkRows(wash, recorder.sink());
    QVERIFY(!wash.RootNode.isNull());
    QVERIFY_THROWS_EXCEPTION(EDOMParseError, wash.XMLFile.LoadFromXML(QStringLiteral("<t>")));
    QVERIFY_THROWS_EXCEPTION(EXMLDocError, walkChunkRows(wash, recorder.sink()));
    QCOMPARE(wash.LetzteIDNummer, QStringLiteral("1"));
    QCOMPARE(wash.AnzahlDatensaetzeGelesen, 1);
}

// Without a header ten rows are trusted; otherwise the header, blanks trimmed, is read as a
// decimal and kept between ten and the amount asked, so 5000 of 1000 gives 1000 and 3 gives 10.
// Text that is no plain decimal, such as 1e3 or empty, gives ten, as does a negative value, while
// a number too large for an int is capped to the amount asked.
void TestChunkRows::confirmedRows_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("rows");
    QTest::newRow("no header: ten") << false << QByteArray() << 1000 << 10;
    QTest::newRow("confirms what was asked") << true << QByteArray("1000") << 1000 << 1000;
    QTest::newRow("confirms fewer") << true << QByteArray("250") << 1000 << 250;
    QTest::newRow("claims more than asked: capped") << true << QByteArray("5000") << 1000 << 1000;
    QTest::newRow("blanks around") << true << QByteArray(" 40 ") << 1000 << 40;
    QTest::newRow("ten or less: ten") << true << QByteArray("3") << 1000 << 10;
    QTest::newRow("not a number: ten") << true << QByteArray("1e3") << 1000 << 10;
    QTest::newRow("negative: ten") << true << QByteArray("-50") << 1000 << 10;
    QTest::newRow("empty: ten") << true << QByteArray("") << 1000 << 10;
    QTest::newRow("huge: capped") << true << QByteArray("99999999999999") << 1000 << 1000;
    QTest::newRow("nothing more asked: ten") << true << QByteArray("1000") << 10 << 10;
}

void TestChunkRows::confirmedRows()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, header);
    QFETCH(int, asked);
    QFETCH(int, rows);
    QCOMPARE(exchange::confirmedRows(present ? std::optional<QByteArray>(header) : std::nullopt, asked), rows);
}

// rowsInReply caps the rows one walk reads: with 1000 confirmed and 1001 sent the key ends at
// S001000, so the next request starts after it and the 1001st row comes again.
void TestChunkRows::walkReadsTheConfirmedRows_data()
{
    QTest::addColumn<int>("rowsInReply");
    QTest::addColumn<int>("rowsSent");
    QTest::addColumn<bool>("endRow");
    QTest::addColumn<int>("read");
    QTest::newRow("1000 confirmed, 1000 sent") << 1000 << 1000 << false << 1000;
    QTest::newRow("1000 confirmed, 1001 sent: the last one again next time") << 1000 << 1001 << false << 1000;
    QTest::newRow("ten, 1000 sent") << 10 << 1000 << false << 10;
    QTest::newRow("1000 confirmed, 37 and the end row") << 1000 << 37 << true << 37;
}

void TestChunkRows::walkReadsTheConfirmedRows()
{
    QFETCH(int, rowsInReply);
    QFETCH(int, rowsSent);
    QFETCH(bool, endRow);
    QFETCH(int, read);
    QString reply = QStringLiteral("<table>");
    for (int i = 1; i <= rowsSent; ++i)
        reply += row(numbered(QStringLiteral("S%1").arg(i, 6, 10, QLatin1Char('0')), 15));
    if (endRow)
        reply += row({QString()});
    reply += QStringLiteral("</table>");
    TWaeKom record;
    record.XMLFile = NewXMLDocument(QStringLiteral("1.0"));
    record.XMLFile.LoadFromXML(reply);
    record.rowsInReply = rowsInReply;
    int rows = 0;
    bool ended = false;
    // Only row calls are counted; the cell callback is left empty.
    walkChunkRows(record, RowSink{[&](bool end) {
                                      ++rows;
                                      ended = ended || end;
                                  },
                                  {}});
    QCOMPARE(record.AnzahlDatensaetzeGelesen, read);
    QCOMPARE(ended, endRow);
    // The end row is a row call of its own but adds nothing to the read count.
    QCOMPARE(rows, read + (endRow ? 1 : 0));
    // The key is the last read row's id, or empty once the end row was reached.
    QCOMPARE(record.LetzteIDNummer, endRow ? QString() : QStringLiteral("S%1").arg(read, 6, 10, QLatin1Char('0')));
}

// The moc include supplies the Q_OBJECT code for a class declared in this .cpp.
QTEST_GUILESS_MAIN(TestChunkRows)
#include "tst_chunkrows.moc"
