#include "exchange/XmlDocument.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <expat.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The replies are read into a compact tree of our own rather than QDom: a
// chunk reply of thousands of rows is parsed in one pass, and the walk over it
// is an index step per cell. Names are shared and all texts sit in one string,
// so a node costs no allocation. Shape and reading rules are QDom's without
// namespace processing, which the tests hold it against.
struct XmlTree
{
    enum class Kind : std::uint8_t { Document, Element, Text, CData, Comment, Instruction, EntityReference };

    struct Node
    {
        Kind kind;
        int parent = -1;
        int first = -1;
        int last = -1;
        int next = -1;
        int name = -1; // into names: elements, instructions and entity references
        qsizetype valueStart = 0; // into values: text, CDATA, comments and instructions
        qsizetype valueLength = 0;
    };

    std::vector<Node> nodes{Node{Kind::Document}};
    std::vector<QString> names;
    QString values;

    int append(int parent, Kind kind, int name = -1, QStringView value = {})
    {
        const int index = static_cast<int>(nodes.size());
        const qsizetype start = values.size();
        values.append(value);
        nodes.push_back(Node{kind, parent, -1, -1, -1, name, start, value.size()});
        link(parent, index);
        return index;
    }

    // The node for the text last added to values.
    int appendAddedValue(int parent, Kind kind, qsizetype start)
    {
        const int index = static_cast<int>(nodes.size());
        nodes.push_back(Node{kind, parent, -1, -1, -1, -1, start, values.size() - start});
        link(parent, index);
        return index;
    }

    int addName(QString name)
    {
        names.push_back(std::move(name));
        return static_cast<int>(names.size()) - 1;
    }

    Node &at(int index) { return nodes[static_cast<std::size_t>(index)]; }
    QStringView valueOf(const Node &node) const { return QStringView(values).mid(node.valueStart, node.valueLength); }
    const QString &nameOf(const Node &node) const { return names[static_cast<std::size_t>(node.name)]; }

private:
    void link(int parent, int index)
    {
        Node &owner = nodes[static_cast<std::size_t>(parent)];
        if (owner.last < 0)
            owner.first = index;
        else
            nodes[static_cast<std::size_t>(owner.last)].next = index;
        owner.last = index;
    }
};

struct XmlDocumentData
{
    std::shared_ptr<XmlTree> tree = std::make_shared<XmlTree>();
    bool active = true;
    std::uint64_t generation = 0;
};

namespace {

const QString noActiveDocument = QStringLiteral("Kein aktives Dokument");

QString nameOf(const XmlTree &tree, const XmlTree::Node &node)
{
    switch (node.kind) {
    case XmlTree::Kind::Document: return QStringLiteral("#document");
    case XmlTree::Kind::Text: return QStringLiteral("#text");
    case XmlTree::Kind::CData: return QStringLiteral("#cdata-section");
    case XmlTree::Kind::Comment: return QStringLiteral("#comment");
    default: return tree.nameOf(node);
    }
}

bool holdsText(const XmlTree::Node &node)
{
    return node.kind == XmlTree::Kind::Text || node.kind == XmlTree::Kind::CData;
}

bool nameMatches(const QString &qualified, const QString &name)
{
    if (qualified == name)
        return true;
    const qsizetype colon = qualified.indexOf(QLatin1Char(':'));
    return colon >= 0 && QStringView(qualified).mid(colon + 1) == name;
}

QString sourceLine(const QString &text, int lineNumber)
{
    // The parser counts lines from 1 and ends a line at LF; a CR before it is not content.
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lineNumber < 1 || lineNumber > lines.size())
        return QString();
    QString line = lines.at(lineNumber - 1);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line.left(40);
}

QString parseErrorMessage(const QString &reason, int line, const QString &source)
{
    // Laid out as "%s%s%s: %d%s%s": reason, CRLF, "Zeile", line number, CRLF, source line.
    const QString crlf = QStringLiteral("\r\n");
    return reason + crlf + QStringLiteral("Zeile") + QStringLiteral(": ") + QString::number(line) + crlf
           + sourceLine(source, line);
}

// A table reply needs three levels. Deeper nesting is refused while parsing, so
// a hostile reply nested 100 000 deep costs one quick pass and no tree.
constexpr int maxNestingDepth = 64;

// Element names repeat in every row: one shared name per distinct name. The
// first few are kept as the reader hands names on (text or bytes), so a
// repeated name is matched without converting it.
template <typename Key>
class NameCache
{
public:
    explicit NameCache(XmlTree &tree) : m_tree(tree) { }

    template <typename Name>
    int operator()(const Name &name)
    {
        for (const auto &[key, id] : m_known)
            if (key == name)
                return id;
        const int id = m_tree.addName(toText(name));
        if (m_known.size() < 16) {
            if constexpr (std::is_same_v<Key, QString>)
                m_known.emplace_back(m_tree.names.back(), id); // shares the tree's string
            else
                m_known.emplace_back(Key(name), id);
        }
        return id;
    }

private:
    static QString toText(QStringView name) { return name.toString(); }
    static QString toText(const char *name) { return QString::fromLatin1(name); }

    XmlTree &m_tree;
    std::vector<std::pair<Key, int>> m_known;
};

// Text of white space only makes no node (indentation between elements).
void appendTextUnlessBlank(XmlTree &tree, int parent, qsizetype start)
{
    if (QStringView(tree.values).mid(start).trimmed().isEmpty())
        tree.values.truncate(start);
    else
        tree.appendAddedValue(parent, XmlTree::Kind::Text, start);
}

std::shared_ptr<XmlTree> newTree(const QString &source)
{
    auto tree = std::make_shared<XmlTree>();
    // A table cell ("<td>42</td>") is two nodes in about 16 characters, so the
    // nodes of a table reply are never moved.
    tree->nodes.reserve(static_cast<std::size_t>(std::min<qsizetype>(source.size() / 8, 1 << 22)));
    // Texts are never longer than the source, so the string is never moved.
    tree->values.reserve(source.size());
    return tree;
}

std::shared_ptr<XmlTree> streamReaderTree(const QString &source)
{
    auto tree = newTree(source);
    QXmlStreamReader reader(source);
    reader.setNamespaceProcessing(false); // names are matched as written
    NameCache<QString> names(*tree);
    int current = 0;
    int depth = 0;
    bool hadDtd = false;
    bool hadRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // The stream reader takes a type declaration anywhere, and more than one.
            if (current != 0 || hadRoot)
                throw EDOMParseError(parseErrorMessage(QStringLiteral("Unexpected token"),
                                                       static_cast<int>(reader.lineNumber()), source));
            if (hadDtd)
                throw EDOMParseError(parseErrorMessage(QStringLiteral("Multiple DTD sections are not allowed"),
                                                       static_cast<int>(reader.lineNumber()), source));
            hadDtd = true;
            break;
        case QXmlStreamReader::StartElement:
            if (++depth > maxNestingDepth)
                throw EDOMParseError(parseErrorMessage(
                    QStringLiteral("Elemente sind tiefer als %1 Ebenen verschachtelt").arg(maxNestingDepth),
                    static_cast<int>(reader.lineNumber()), source));
            current = tree->append(current, XmlTree::Kind::Element, names(reader.qualifiedName()));
            hadRoot = true;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            current = tree->at(current).parent;
            break;
        case QXmlStreamReader::Characters:
            // CDATA always makes a node.
            if (reader.isCDATA()) {
                tree->append(current, XmlTree::Kind::CData, -1, reader.text());
            } else {
                const qsizetype start = tree->values.size();
                tree->values.append(reader.text());
                appendTextUnlessBlank(*tree, current, start);
            }
            break;
        case QXmlStreamReader::Comment: tree->append(current, XmlTree::Kind::Comment, -1, reader.text()); break;
        case QXmlStreamReader::ProcessingInstruction:
            tree->append(current, XmlTree::Kind::Instruction,
                         tree->addName(reader.processingInstructionTarget().toString()),
                         reader.processingInstructionData());
            break;
        case QXmlStreamReader::EntityReference:
            // Declared in an external subset, which is never fetched: kept unresolved.
            tree->append(current, XmlTree::Kind::EntityReference, tree->addName(reader.name().toString()));
            break;
        default: break;
        }
    }
    if (reader.hasError())
        throw EDOMParseError(parseErrorMessage(reader.errorString(), static_cast<int>(reader.lineNumber()), source));
    return tree;
}

// The stream reader takes 13 µs a table row here and expat 3, which decides
// how fast a large list loads. Expat reads only what both read alike: ASCII
// text without a document type (no entities but the predefined ones, names and
// encodings in plain letters). Anything it refuses, or nesting too deep, goes
// to the stream reader, which then gives the tree or the error as always.
class ExpatReading
{
public:
    explicit ExpatReading(const QString &source) : m_tree(newTree(source)) { }

    std::shared_ptr<XmlTree> read(const QByteArray &ascii)
    {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (!parser)
            return nullptr;
        m_parser = parser;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &ExpatReading::startElement, &ExpatReading::endElement);
        XML_SetCharacterDataHandler(parser, &ExpatReading::characters);
        XML_SetCdataSectionHandler(parser, &ExpatReading::startCData, &ExpatReading::endCData);
        XML_SetCommentHandler(parser, &ExpatReading::comment);
        XML_SetProcessingInstructionHandler(parser, &ExpatReading::instruction);
        XML_SetXmlDeclHandler(parser, &ExpatReading::declaration);
        const bool parsed =
            XML_Parse(parser, ascii.constData(), static_cast<int>(ascii.size()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        return parsed && !m_leftToStreamReader ? m_tree : nullptr;
    }

private:
    static ExpatReading &self(void *data) { return *static_cast<ExpatReading *>(data); }

    void leaveToStreamReader()
    {
        m_leftToStreamReader = true;
        XML_StopParser(m_parser, XML_FALSE);
    }

    // The stream reader reads every name as prefix and local part, each a
    // name of its own, which expat does not ask (it takes "a::b" or "a:-b").
    static bool qualifiedName(const char *name)
    {
        const std::string_view text(name);
        const auto colon = text.find(':');
        if (colon == std::string_view::npos)
            return true;
        if (colon == 0 || colon + 1 == text.size() || text.find(':', colon + 1) != std::string_view::npos)
            return false;
        const char start = text[colon + 1];
        return start == '_' || (start >= 'a' && start <= 'z') || (start >= 'A' && start <= 'Z');
    }

    static void XMLCALL declaration(void *data, const XML_Char *version, const XML_Char *, int)
    {
        // Expat takes any 1.x; the stream reader only 1.0.
        if (version && std::string_view(version) != "1.0")
            self(data).leaveToStreamReader();
    }

    // Expat hands text on in pieces (at references and line ends); the stream
    // reader gives one piece per run of text, and so one node.
    void endText()
    {
        if (!m_inText)
            return;
        m_inText = false;
        if (m_inCData)
            m_tree->appendAddedValue(m_current, XmlTree::Kind::CData, m_textStart);
        else
            appendTextUnlessBlank(*m_tree, m_current, m_textStart);
    }

    static void XMLCALL startElement(void *data, const XML_Char *name, const XML_Char **attributes)
    {
        ExpatReading &reading = self(data);
        reading.endText();
        bool alike = qualifiedName(name);
        for (const XML_Char **attribute = attributes; alike && *attribute; attribute += 2)
            alike = qualifiedName(*attribute);
        if (!alike || ++reading.m_depth > maxNestingDepth) {
            reading.leaveToStreamReader();
            return;
        }
        reading.m_current = reading.m_tree->append(reading.m_current, XmlTree::Kind::Element, reading.m_names(name));
    }

    static void XMLCALL endElement(void *data, const XML_Char *)
    {
        ExpatReading &reading = self(data);
        reading.endText();
        --reading.m_depth;
        reading.m_current = reading.m_tree->at(reading.m_current).parent;
    }

    static void XMLCALL characters(void *data, const XML_Char *text, int length)
    {
        ExpatReading &reading = self(data);
        if (!reading.m_inText) {
            reading.m_inText = true;
            reading.m_textStart = reading.m_tree->values.size();
        }
        // Only character references reach beyond ASCII.
        const QByteArrayView piece(text, length);
        if (std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            reading.m_tree->values.append(QLatin1StringView(piece));
        else
            reading.m_tree->values.append(QString::fromUtf8(piece));
    }

    static void XMLCALL startCData(void *data)
    {
        ExpatReading &reading = self(data);
        reading.endText();
        reading.m_inCData = true;
        // An empty section is a node as well.
        reading.m_inText = true;
        reading.m_textStart = reading.m_tree->values.size();
    }

    static void XMLCALL endCData(void *data)
    {
        ExpatReading &reading = self(data);
        reading.endText();
        reading.m_inCData = false;
    }

    static void XMLCALL comment(void *data, const XML_Char *text)
    {
        ExpatReading &reading = self(data);
        reading.endText();
        reading.m_tree->append(reading.m_current, XmlTree::Kind::Comment, -1, QString::fromUtf8(text));
    }

    static void XMLCALL instruction(void *data, const XML_Char *target, const XML_Char *text)
    {
        ExpatReading &reading = self(data);
        // An instruction's target is read without a prefix.
        if (std::string_view(target).find(':') != std::string_view::npos) {
            reading.leaveToStreamReader();
            return;
        }
        reading.endText();
        reading.m_tree->append(reading.m_current, XmlTree::Kind::Instruction,
                               reading.m_tree->addName(QString::fromUtf8(target)), QString::fromUtf8(text));
    }

    std::shared_ptr<XmlTree> m_tree;
    NameCache<std::string> m_names{*m_tree};
    XML_Parser m_parser = nullptr;
    int m_current = 0;
    int m_depth = 0;
    bool m_leftToStreamReader = false;
    bool m_inText = false;
    bool m_inCData = false;
    qsizetype m_textStart = 0;
};

std::shared_ptr<XmlTree> parseTree(const QString &source, XmlParse::Reader reader)
{
    // Expat takes the length as an int.
    const bool expatReads = reader == XmlParse::Reader::Any && source.size() <= std::numeric_limits<int>::max()
                            && std::all_of(source.begin(), source.end(), [](QChar c) { return c.unicode() < 0x80; })
                            && !source.contains(QLatin1StringView("<!DOCTYPE"));
    if (expatReads) {
        if (auto tree = ExpatReading(source).read(source.toLatin1()))
            return tree;
    }
    return streamReaderTree(source);
}

} // namespace

XmlParse::XmlParse(const QString &text, Reader reader)
{
    const QString source = text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
    if (source.isEmpty())
        return;
    try {
        m_tree = parseTree(source, reader);
    } catch (...) {
        m_error = std::current_exception();
    }
}

XmlNode::XmlNode(std::shared_ptr<XmlDocumentData> owner, std::shared_ptr<XmlTree> tree, int index)
    : m_owner(std::move(owner)), m_tree(std::move(tree)), m_index(index)
{
}

bool XmlNode::isNull() const
{
    return m_index < 0;
}

QString XmlNode::nodeName() const
{
    const XmlTree &tree = checkedTree();
    return nameOf(tree, tree.nodes[static_cast<std::size_t>(m_index)]);
}

XmlTree &XmlNode::checkedTree() const
{
    if (!m_owner || !m_owner->active)
        throw EXMLDocError(noActiveDocument);
    if (m_index < 0)
        throw EXMLDocError(QStringLiteral("Kein Knoten vorhanden"));
    return *m_tree;
}

XmlNode XmlNode::ChildNodes(const QString &name)
{
    XmlTree &tree = checkedTree();
    for (int child = tree.at(m_index).first; child >= 0; child = tree.at(child).next) {
        const XmlTree::Node &node = tree.at(child);
        if (node.kind == XmlTree::Kind::Element && nameMatches(tree.nameOf(node), name))
            return XmlNode(m_owner, m_tree, child);
    }
    return XmlNode(m_owner, m_tree, tree.append(m_index, XmlTree::Kind::Element, tree.addName(name)));
}

QString XmlNode::Text()
{
    return textView().toString();
}

QStringView XmlNode::textView()
{
    XmlTree &tree = checkedTree();
    const XmlTree::Node &node = tree.at(m_index);
    if (holdsText(node))
        return tree.valueOf(node);
    if (node.first < 0 && node.kind == XmlTree::Kind::Element) {
        tree.append(m_index, XmlTree::Kind::Text); // adds no text: earlier views stay valid
        return {};
    }
    if (node.first >= 0 && node.first == node.last && holdsText(tree.at(node.first)))
        return tree.valueOf(tree.at(node.first));
    throw EXMLDocError(QStringLiteral("Element \"%1\" enthält keinen einzelnen Textknoten").arg(nameOf(tree, node)));
}

XmlNode XmlNode::NextSibling() const
{
    return XmlNode(m_owner, m_tree, checkedTree().at(m_index).next);
}

XmlNode &XmlNode::toNextSibling()
{
    m_index = checkedTree().at(m_index).next;
    return *this;
}

XmlNode XmlNode::firstChild() const
{
    return XmlNode(m_owner, m_tree, checkedTree().at(m_index).first);
}

XmlDocument::XmlDocument() : d(std::make_shared<XmlDocumentData>())
{
}

XmlDocument NewXMLDocument(const QString &version)
{
    XmlDocument document;
    XmlTree &tree = *document.d->tree;
    tree.append(0, XmlTree::Kind::Instruction, tree.addName(QStringLiteral("xml")),
                QStringLiteral("version=\"%1\"").arg(version));
    return document;
}

void XmlDocument::LoadFromXML(const QString &text)
{
    load(XmlParse(text));
}

void XmlDocument::load(const XmlParse &parsed)
{
    if (parsed.m_error) {
        d->tree = std::make_shared<XmlTree>();
        d->active = false;
        std::rethrow_exception(parsed.m_error);
    }
    // External entities are never fetched, and the empty text is an active document without nodes.
    d->tree = parsed.m_tree ? parsed.m_tree : std::make_shared<XmlTree>();
    d->active = true;
    ++d->generation;
}

XmlNode XmlDocument::DocumentElement() const
{
    if (!d->active)
        throw EXMLDocError(noActiveDocument);
    int element = -1;
    for (int child = d->tree->at(0).first; child >= 0; child = d->tree->at(child).next)
        if (d->tree->at(child).kind == XmlTree::Kind::Element)
            element = child;
    return XmlNode(d, d->tree, element);
}

bool XmlDocument::isActive() const
{
    return d->active;
}

std::uint64_t XmlDocument::generation() const
{
    return d->generation;
}
