/*
 * Exercises XmlDocument and XmlNode, the wrapper that loads reply text and reads it through
 * DocumentElement, ChildNodes, NextSibling and Text. Each check creates a document with
 * NewXMLDocument, loads a string with LoadFromXML and walks nodes taken from that document. Nodes
 * stay tied to their document, so a later failed load makes them unusable too. Load failures
 * surface as EDOMParseError, laid out as reason, line and line start, while reading faults surface
 * as EXMLDocError. The last test loads every sample into QDomDocument as well and requires both to
 * accept or refuse alike and to describe the same tree.
 */
#include "exchange/XmlDocument.h"

#include <QDomDocument>
#include <QtTest>

// The DOM operations the replies are read with, at their edges.
class TestXmlDocument : public QObject
{
    Q_OBJECT

private slots:
    void newDocumentIsActiveAndEmpty();
    void loadsReplyShapes_data();
    void loadsReplyShapes();
    void childNodesMatchesExactlyOrCreates();
    void textOfElement_data();
    void textOfElement();
    void nextSiblingYieldsAnyKindOfNode();
    void failedLoadLeavesDocumentInactiveUntilNextLoad();
    void parseErrorMessageNamesLineAndSource_data();
    void parseErrorMessageNamesLineAndSource();
    void nestingDeeperThan64LevelsIsRefused_data();
    void nestingDeeperThan64LevelsIsRefused();
    void copiesShareOneDocumentAndGeneration();
    void externalEntitiesAreNotFetched();
    void readsAsQDomReads_data();
    void readsAsQDomReads();
};

void TestXmlDocument::newDocumentIsActiveAndEmpty()
{
    // A fresh document counts as active before any load, has no root, and its generation starts at
    // 0.
    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    QVERIFY(document.isActive());
    QVERIFY(document.DocumentElement().isNull());
    // Later tests show the generation rising by one per successful load only.
    QCOMPARE(document.generation(), 0u);
}

// Each reply text with the root's name and the text of root/tr/td it must give.
void TestXmlDocument::loadsReplyShapes_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("rootName");
    QTest::addColumn<QString>("firstCell");

    QTest::newRow("plain") << "<table><tr><td>7</td></tr></table>"
                           << "table"
                           << "7";
    // The row name marks QChar(0xFEFF) as the byte-order mark; it leads the text but must not stop
    // the root from being found.
    QTest::newRow("byte-order mark dropped") << QString(QChar(0xFEFF)) + "<table><tr><td>7</td></tr></table>"
                                             << "table"
                                             << "7";
    // The reply is already a QString, so the encoding named in the declaration must not change how
    // the umlauts are read.
    QTest::newRow("declared latin-1 encoding disregarded")
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t><tr><td>Weiß</td></tr></t>"
        << "t"
        << "Weiß";
    QTest::newRow("declared utf-16 encoding disregarded")
        << "<?xml version=\"1.0\" encoding=\"UTF-16\"?><t><tr><td>Öl</td></tr></t>"
        << "t"
        << "Öl";
    // The NextSibling checks in loadsReplyShapes rely on this: white space between tags leaves no
    // text nodes, so tr and td have no next sibling.
    QTest::newRow("indentation and line breaks make no nodes") << "<t>\r\n  <tr>\n\t<td>x</td>\n  </tr>\n</t>\n"
                                                               << "t"
                                                               << "x";
    QTest::newRow("comment and instruction before the root")
        << "<?xml version=\"1.0\"?><!-- head --><?pi x?><root><tr><td>1</td></tr></root>"
        << "root"
        << "1";
    // The h prefix is declared, yet ChildNodes("tr") still reaches h:tr, so matching looks at the
    // part after the colon.
    QTest::newRow("prefixed names found by local name") << "<t xmlns:h=\"urn:h\"><h:tr><h:td>p</h:td></h:tr></t>"
                                                        << "t"
                                                        << "p";
}

void TestXmlDocument::loadsReplyShapes()
{
    QFETCH(QString, reply);
    QFETCH(QString, rootName);
    QFETCH(QString, firstCell);

    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    document.LoadFromXML(reply);
    XmlNode root = document.DocumentElement();
    QVERIFY(!root.isNull());
    QCOMPARE(root.nodeName(), rootName);
    // ChildNodes returns one node, the first child with that name, not a list.
    XmlNode tr = root.ChildNodes(QStringLiteral("tr"));
    QVERIFY(tr.NextSibling().isNull()); // no white-space node after the row
    XmlNode td = tr.ChildNodes(QStringLiteral("td"));
    QVERIFY(td.NextSibling().isNull());
    QCOMPARE(td.Text(), firstCell);
}

void TestXmlDocument::childNodesMatchesExactlyOrCreates()
{
    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    document.LoadFromXML(QStringLiteral("<t><TR>9</TR><x:tr>5</x:tr><tr>6</tr></t>"));
    XmlNode root = document.DocumentElement();

    // Upper case is another name; the prefixed element matches by local name and comes first.
    QCOMPARE(root.ChildNodes(QStringLiteral("tr")).nodeName(), QStringLiteral("x:tr"));
    // A prefixed name given in full matches the same element, whose one text child yields 5.
    QCOMPARE(root.ChildNodes(QStringLiteral("x:tr")).Text(), QStringLiteral("5"));

    // A missing name is appended as an empty element and then found again.
    XmlNode added = root.ChildNodes(QStringLiteral("td"));
    // ChildNodes appended the missing td after the last child, so it has no next sibling.
    QCOMPARE(added.nodeName(), QStringLiteral("td"));
    // The new td has no children, so its text is empty rather than an error.
    QCOMPARE(added.Text(), QString());
    QVERIFY(added.NextSibling().isNull());
    // The unprefixed tr still follows x:tr, so the appended td went to the end and not next to a
    // match.
    QCOMPARE(root.ChildNodes(QStringLiteral("tr")).NextSibling().nodeName(), QStringLiteral("tr"));
    // This creates b inside the td added above instead of a second td, since ChildNodes now finds
    // that td.
    root.ChildNodes(QStringLiteral("td")).ChildNodes(QStringLiteral("b"));
    // Same element again: it now holds the empty text child and "b", so its text fails.
    QVERIFY_THROWS_EXCEPTION(EXMLDocError, root.ChildNodes(QStringLiteral("td")).Text());
}

void TestXmlDocument::textOfElement_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("text"); // expected text, or the expected error message
    QTest::addColumn<bool>("raises");

    // The message quotes the element's name as written; the upper-case row checks that it is not
    // lowered.
    const QString notSingle = QStringLiteral("Element \"td\" enthält keinen einzelnen Textknoten");
    QTest::newRow("no children") << "<td/>"
                                 << "" << false;
    QTest::newRow("one text") << "<td>Weiß Blau</td>"
                              << "Weiß Blau" << false;
    // Entity references are resolved in the text: &amp; and &lt; give & and <.
    QTest::newRow("entities") << "<td>a&amp;b&lt;c</td>"
                              << "a&b<c" << false;
    // A lone CDATA section counts as the single text node, and its markup-like content comes back
    // verbatim.
    QTest::newRow("one CDATA") << "<td><![CDATA[<b>x</b>]]></td>"
                               << "<b>x</b>" << false;
    QTest::newRow("child element") << "<td><b>x</b></td>" << notSingle << true;
    // A comment beside the text is enough to refuse, so only a sole text or CDATA child is read.
    QTest::newRow("text and comment") << "<td>x<!--c--></td>" << notSingle << true;
    QTest::newRow("text around element") << "<td>a<b/>c</td>" << notSingle << true;
    QTest::newRow("upper-case name in message")
        << "<TD><i/></TD>" << QStringLiteral("Element \"TD\" enthält keinen einzelnen Textknoten") << true;
}

void TestXmlDocument::textOfElement()
{
    QFETCH(QString, reply);
    QFETCH(QString, text);
    QFETCH(bool, raises);

    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    document.LoadFromXML(reply);
    XmlNode element = document.DocumentElement();
    if (!raises) {
        QCOMPARE(element.Text(), text);
        // For the childless td the first read adds an empty text child; the second read then reads
        // that child and must still give the empty string.
        QCOMPARE(element.Text(), text); // a second read sees the same
        return;
    }
    try {
        element.Text();
        // Reaching this means Text returned where it had to throw.
        QFAIL("no error raised");
    } catch (const EXMLDocError &error) {
        QCOMPARE(error.message(), text);
    }
}

void TestXmlDocument::nextSiblingYieldsAnyKindOfNode()
{
    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    document.LoadFromXML(QStringLiteral("<t><a/><!--c-->text<b/></t>"));
    XmlNode node = document.DocumentElement().ChildNodes(QStringLiteral("a"));
    QStringList names;
    for (; !node.isNull(); node = node.NextSibling())
        names << node.nodeName();
    // NextSibling walks comments and text too, not only elements, under the DOM names "#comment"
    // and "#text".
    QCOMPARE(names, (QStringList{"a", "#comment", "#text", "b"}));
}

void TestXmlDocument::failedLoadLeavesDocumentInactiveUntilNextLoad()
{
    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    document.LoadFromXML(QStringLiteral("<t><tr>1</tr></t>"));
    // Taken from the first loaded document so its state after a failed reload can be checked.
    XmlNode oldRow = document.DocumentElement().ChildNodes(QStringLiteral("tr"));
    QCOMPARE(document.generation(), 1u);

    // The body element is closed by </html>, so the parse fails; the document turns inactive and
    // the generation stays at 1.
    QVERIFY_THROWS_EXCEPTION(EDOMParseError, document.LoadFromXML(QStringLiteral("<html><body>Fehler</html>")));
    QVERIFY(!document.isActive());
    QCOMPARE(document.generation(), 1u);
    // DocumentElement on an inactive document throws EXMLDocError instead of returning a null
    // node.
    try {
        document.DocumentElement();
        QFAIL("no error raised");
    } catch (const EXMLDocError &error) {
        QCOMPARE(error.message(), QStringLiteral("Kein aktives Dokument"));
    }
    // Nodes taken before the failed load are reads of the same, now inactive document.
    QVERIFY_THROWS_EXCEPTION(EXMLDocError, oldRow.Text());

    // White space only is no document either.
    QVERIFY_THROWS_EXCEPTION(EDOMParseError, document.LoadFromXML(QStringLiteral(" \r\n ")));
    QVERIFY(!document.isActive());

    // The empty text is a successful load of nothing.
    document.LoadFromXML(QString());
    QVERIFY(document.isActive());
    QVERIFY(document.DocumentElement().isNull());
    // Both failures left the count at 1; this empty load makes it 2 and the next load 3.
    QCOMPARE(document.generation(), 2u);

    document.LoadFromXML(QStringLiteral("<t><tr>2</tr></t>"));
    QCOMPARE(document.DocumentElement().ChildNodes(QStringLiteral("tr")).Text(), QStringLiteral("2"));
    QCOMPARE(document.generation(), 3u);
}

void TestXmlDocument::parseErrorMessageNamesLineAndSource_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("tail"); // what follows the parser's own reason

    // The faulty line is shorter than 40 characters, so it appears whole after the line number.
    QTest::newRow("mismatched tag on line 2") << "<t>\n<tr>abc</td></t>"
                                              << "\r\nZeile: 2\r\n<tr>abc</td></t>";
    QTest::newRow("CRLF line ends, long line cut at 40")
        << "<t>\r\n<tr>\r\n<td>0123456789012345678901234567890123456789</tr>\r\n</t>"
        << "\r\nZeile: 3\r\n<td>012345678901234567890123456789012345";
    // The cut at 40 ends right after "<br>": 15 characters of DOCTYPE, 6 each for html and body, 3
    // for p, 6 for the word, 4 for br.
    QTest::newRow("html page") << "<!DOCTYPE html><html><body><p>Fehler<br></p></body></html>"
                               << "\r\nZeile: 1\r\n<!DOCTYPE html><html><body><p>Fehler<br>";
    QTest::newRow("plain text") << "Internal error"
                                << "\r\nZeile: 1\r\nInternal error";
}

void TestXmlDocument::parseErrorMessageNamesLineAndSource()
{
    QFETCH(QString, reply);
    QFETCH(QString, tail);

    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    try {
        document.LoadFromXML(reply);
        QFAIL("no error raised");
    } catch (const EDOMParseError &error) {
        const QString message = error.message();
        // The message must be reason, CRLF, the line label and number, CRLF, then the line's
        // start; the reason must be non-empty and free of CRLF, so the layout splits only one way.
        QVERIFY2(message.endsWith(tail), qPrintable(message));
        QVERIFY2(message.size() > tail.size(), "the parser's reason is missing");
        QVERIFY(!message.left(message.size() - tail.size()).contains(QLatin1String("\r\n")));
    }
}

void TestXmlDocument::nestingDeeperThan64LevelsIsRefused_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("loads");
    // 64 is the deepest nesting accepted; one level more must fail.
    QTest::newRow("64 levels") << 64 << true;
    QTest::newRow("65 levels") << 65 << false;
    // The hostile reply that froze the window: the DOM parser's time grows with
    // the square of the depth.
    QTest::newRow("100 000 levels") << 100000 << false;
}

void TestXmlDocument::nestingDeeperThan64LevelsIsRefused()
{
    QFETCH(int, depth);
    QFETCH(bool, loads);

    QString reply = QStringLiteral("<?xml version=\"1.0\"?>\r\n");
    for (int i = 0; i < depth; ++i)
        reply += QStringLiteral("<e>");
    reply += QStringLiteral("x");
    for (int i = 0; i < depth; ++i)
        reply += QStringLiteral("</e>");

    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    // A good document is loaded first so the test can show that a refused reply leaves the
    // document inactive instead of still holding the old tree.
    document.LoadFromXML(QStringLiteral("<t><tr>1</tr></t>"));
    if (loads) {
        document.LoadFromXML(reply);
        XmlNode node = document.DocumentElement();
        // The root is level 1, so depth minus one ChildNodes calls reach the innermost e, for
        // example 63 calls at 64 levels.
        for (int level = 1; level < depth; ++level)
            node = node.ChildNodes(QStringLiteral("e"));
        QCOMPARE(node.Text(), QStringLiteral("x"));
        return;
    }
    try {
        document.LoadFromXML(reply);
        QFAIL("no error raised");
    } catch (const EDOMParseError &error) {
        // Laid out as every parse error: reason, line, the line's first 40 characters.
        const QString tail = QStringLiteral("\r\nZeile: 2\r\n") + reply.mid(reply.indexOf(QLatin1Char('\n')) + 1, 40);
        const QString message = error.message();
        QVERIFY2(message.endsWith(tail), qPrintable(message.left(200)));
        // The reason must name the limit of 64.
        QVERIFY2(message.contains(QLatin1String("64")), qPrintable(message.left(200)));
    }
    QVERIFY(!document.isActive());
}

void TestXmlDocument::copiesShareOneDocumentAndGeneration()
{
    XmlDocument held = NewXMLDocument(QStringLiteral("1.0"));
    // Copied before the load, yet it sees the load's generation and tree, so copies are handles to
    // one shared document, not snapshots.
    const XmlDocument copy = held;
    held.LoadFromXML(QStringLiteral("<t><tr>4</tr></t>"));
    QCOMPARE(copy.generation(), 1u);
    XmlNode row = copy.DocumentElement().ChildNodes(QStringLiteral("tr"));
    QCOMPARE(row.Text(), QStringLiteral("4"));
    // A node added through one handle is seen through the other.
    held.DocumentElement().ChildNodes(QStringLiteral("extra"));
    // row came through copy, yet the element appended through held is its next sibling.
    QCOMPARE(row.NextSibling().nodeName(), QStringLiteral("extra"));
}

void TestXmlDocument::externalEntitiesAreNotFetched()
{
    QTemporaryFile secret;
    QVERIFY(secret.open());
    // The file gets a known word and is flushed so it holds the word when the entity names it.
    secret.write("geheim");
    secret.flush();
    // The entity names the file by a file URL; had its content been fetched, the word would show
    // up in the row's text.
    const QString reply =
        QStringLiteral("<!DOCTYPE t [<!ENTITY e SYSTEM \"file://%1\">]><t><tr>a&e;</tr></t>").arg(secret.fileName());
    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    try {
        document.LoadFromXML(reply);
        XmlNode row = document.DocumentElement().ChildNodes(QStringLiteral("tr"));
        // Checks the row and each following sibling whose text can be read.
        for (XmlNode n = row; !n.isNull(); n = n.NextSibling()) {
            try {
                QVERIFY(!n.Text().contains(QLatin1String("geheim")));
            } catch (const EXMLDocError &) {
                // an unresolved reference beside the text: not a single text node, nothing read
            }
        }
    } catch (const EDOMParseError &) {
        // refusing the reference outright is just as good
    }
}

namespace {

// What a reader of the document sees from the root on: each node's name and
// its text, or the error its text raises, in document order.
QString describe(XmlNode node, int depth = 0)
{
    QString out;
    for (; !node.isNull(); node = node.NextSibling()) {
        // Two spaces of indent per level make the nesting part of the compared string.
        out += QString(depth * 2, QLatin1Char(' ')) + node.nodeName() + QLatin1String(" = ");
        const XmlNode firstChild = node.firstChild(); // before Text() adds the empty text
        try {
            out += QLatin1Char('[') + node.Text() + QLatin1Char(']');
        } catch (const EXMLDocError &error) {
            out += error.message();
        }
        // Recursing from the child saved before Text() keeps the empty text it adds out of the
        // output, so a childless element prints as "[]" with nothing beneath, as describeDom
        // prints it.
        out += QLatin1Char('\n') + describe(firstChild, depth + 1);
    }
    return out;
}

// The same reading over QDom, the parser the replies were read with before.
QString describeDom(QDomNode node, int depth = 0)
{
    QString out;
    for (; !node.isNull(); node = node.nextSibling()) {
        out += QString(depth * 2, QLatin1Char(' ')) + node.nodeName() + QLatin1String(" = ");
        const QDomNodeList children = node.childNodes();
        // Mirrors Text(): a text or CDATA node gives its value, a childless element gives empty
        // brackets, a single text or CDATA child gives that child's value, and anything else, such
        // as a comment, gives the message Text() raises for that name.
        if (node.isText() || node.isCDATASection())
            out += QLatin1Char('[') + node.nodeValue() + QLatin1Char(']');
        else if (children.isEmpty() && node.isElement())
            out += QLatin1String("[]");
        else if (children.size() == 1 && (children.at(0).isText() || children.at(0).isCDATASection()))
            out += QLatin1Char('[') + children.at(0).nodeValue() + QLatin1Char(']');
        else
            out += QStringLiteral("Element \"%1\" enthält keinen einzelnen Textknoten").arg(node.nodeName());
        // DOM reads add no children, so the first child can be taken after the checks.
        out += QLatin1Char('\n') + describeDom(node.firstChild(), depth + 1);
    }
    return out;
}

} // namespace

void TestXmlDocument::readsAsQDomReads_data()
{
    QTest::addColumn<QString>("reply");

    QTest::newRow("table") << "<?xml version=\"1.0\"?><!-- a --><table><tr><td>1</td><td>x%20y</td></tr>"
                              "<tr><td/><td></td></tr></table><!-- after -->";
    QTest::newRow("mixed content") << "<t> a <![CDATA[b]]> c <i/>d<?p data?><!--c--></t>";
    QTest::newRow("white space kinds")
        << "<t>\n<a>  </a><b>&#32;</b><c>\u00a0</c><d><![CDATA[ ]]></d>\u2003<e> x </e></t>";
    QTest::newRow("entities and line ends") << "<t>a&amp;b&lt;&#x41;&#66;\r\nc\rd</t>";
    QTest::newRow("internal entity") << "<!DOCTYPE t [<!ENTITY e \"xy\">]><t><tr>a&e;b</tr><tr>&e;</tr></t>";
    QTest::newRow("external entity left unresolved") << "<!DOCTYPE t SYSTEM \"x.dtd\"><t><tr>a&e;</tr><tr>&e;</tr></t>";
    QTest::newRow("prefixes without declarations") << "<a:t><b:tr><td>1</td></b:tr><x:y:z/></a:t>";
    QTest::newRow("attributes ignored") << "<t k=\"v\"><tr a='&amp;'>1</tr></t>";
    // Failing samples compare the two readers' error reason and line as well.
    QTest::newRow("mismatched tag") << "<t>\n<tr>abc</td></t>";
    QTest::newRow("content after the root") << "<t>x</t><u/>";
    QTest::newRow("undeclared entity") << "<!DOCTYPE t><t>a&e;</t>";
    QTest::newRow("invalid character reference") << "<t>x&#0;</t>";
    QTest::newRow("two DTDs") << "<!DOCTYPE a><!DOCTYPE b><a/>";
    QTest::newRow("DTD inside the root") << "<t><!DOCTYPE t [<!ENTITY e 'v'>]>x</t>";
    QTest::newRow("declaration not at start") << " <?xml version=\"1.0\"?><a/>";
    QTest::newRow("cut off") << "<t><tr><td>1</td></tr";
    QTest::newRow("no element") << "<!-- only -->";
    // Plain-ASCII texts without a document type, where the two readers must agree.
    QTest::newRow("ascii: version 1.1") << "<?xml version=\"1.1\"?><t>x</t>";
    QTest::newRow("ascii: declared encodings")
        << "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?><t><tr><td>1</td></tr></t>";
    QTest::newRow("ascii: two colons in a name") << "<t><a::b/></t>";
    QTest::newRow("ascii: local part not a name start") << "<t><x:-y/></t>";
    QTest::newRow("ascii: attribute with two colons") << "<t a:b:c=\"v\">x</t>";
    QTest::newRow("ascii: prefixed instruction target") << "<t><?a:b data?></t>";
    QTest::newRow("ascii: blank from references") << "<t><a>&#xA0;&#x2003;</a><b>&#x85;x</b><c>&#x10FFFF;</c></t>";
    QTest::newRow("ascii: text split by markup") << "<t>a&amp;b\r\n<!--c-->d<![CDATA[]]><![CDATA[ ]]>e<?p  lead?>f</t>";
    QTest::newRow("ascii: cell table") << "<table>\n <tr><td>1</td><td>S%C3%BC+x</td><td/></tr>\n</table>\n";
    QTest::newRow("ascii: duplicate attribute") << "<t a=\"1\" a=\"2\"/>";
    QTest::newRow("ascii: undeclared entity") << "<t>&e;</t>";
}

void TestXmlDocument::readsAsQDomReads()
{
    QFETCH(QString, reply);

    QDomDocument dom;
    QString reason;
    int line = 0;
    // Namespace processing is off, so the DOM's node names keep their prefix as written, as
    // XmlDocument's names do.
    const bool domLoads = dom.setContent(reply, false, &reason, &line);

    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    try {
        document.LoadFromXML(reply);
    } catch (const EDOMParseError &error) {
        // A refusal is only right where QDom refused too, and the message must open with QDom's
        // reason and line in the shared layout.
        QVERIFY2(!domLoads, qPrintable(error.message()));
        QVERIFY2(error.message().startsWith(reason + QStringLiteral("\r\nZeile: %1\r\n").arg(line)),
                 qPrintable(error.message() + QLatin1String(" / ") + reason));
        return;
    }
    // An accepted reply must also load in QDom, and both walks from the root must print the same
    // text.
    QVERIFY2(domLoads, qPrintable(reason));
    QCOMPARE(describe(document.DocumentElement()), describeDom(dom.documentElement()));
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestXmlDocument)
#include "tst_xmldocument.moc"
