#include "exchange/XmlDocument.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

// The replies are read into a compact tree of our own rather than QDom: a
// chunk reply of thousands of rows is parsed in one pass of the stream reader
// (QDom's own parser is that same reader plus a heavy node per cell), and the
// walk over it is an index step per cell. Shape and reading rules are QDom's
// without namespace processing, which the tests hold it against.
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
        QString name; // elements, instructions and entity references
        QString value; // text, CDATA, comments and instructions
    };

    std::vector<Node> nodes{Node{Kind::Document, -1, -1, -1, -1, QString(), QString()}};

    int append(int parent, Kind kind, QString name = QString(), QString value = QString())
    {
        const int index = static_cast<int>(nodes.size());
        nodes.push_back(Node{kind, parent, -1, -1, -1, std::move(name), std::move(value)});
        Node &owner = nodes[static_cast<std::size_t>(parent)];
        if (owner.last < 0)
            owner.first = index;
        else
            nodes[static_cast<std::size_t>(owner.last)].next = index;
        owner.last = index;
        return index;
    }

    Node &at(int index) { return nodes[static_cast<std::size_t>(index)]; }
};

struct XmlDocumentData
{
    std::shared_ptr<XmlTree> tree = std::make_shared<XmlTree>();
    bool active = true;
    std::uint64_t generation = 0;
};

namespace {

const QString noActiveDocument = QStringLiteral("Kein aktives Dokument");

QString nameOf(const XmlTree::Node &node)
{
    switch (node.kind) {
    case XmlTree::Kind::Document: return QStringLiteral("#document");
    case XmlTree::Kind::Text: return QStringLiteral("#text");
    case XmlTree::Kind::CData: return QStringLiteral("#cdata-section");
    case XmlTree::Kind::Comment: return QStringLiteral("#comment");
    default: return node.name;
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

// Element names repeat in every row: one shared string per distinct name.
class NameCache
{
public:
    QString operator()(QStringView name)
    {
        for (const QString &known : m_names)
            if (known == name)
                return known;
        QString added = name.toString();
        if (m_names.size() < 16)
            m_names.push_back(added);
        return added;
    }

private:
    std::vector<QString> m_names;
};

std::shared_ptr<XmlTree> parseTree(const QString &source)
{
    auto tree = std::make_shared<XmlTree>();
    // About one node per cell of a table reply, so the nodes are rarely moved.
    tree->nodes.reserve(static_cast<std::size_t>(std::min<qsizetype>(source.size() / 24, 1 << 20)));
    QXmlStreamReader reader(source);
    reader.setNamespaceProcessing(false); // names are matched as written
    NameCache names;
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
            // Text of white space only makes no node (indentation between
            // elements); CDATA always does.
            if (reader.isCDATA())
                tree->append(current, XmlTree::Kind::CData, QString(), reader.text().toString());
            else if (!reader.text().trimmed().isEmpty())
                tree->append(current, XmlTree::Kind::Text, QString(), reader.text().toString());
            break;
        case QXmlStreamReader::Comment:
            tree->append(current, XmlTree::Kind::Comment, QString(), reader.text().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            tree->append(current, XmlTree::Kind::Instruction, reader.processingInstructionTarget().toString(),
                         reader.processingInstructionData().toString());
            break;
        case QXmlStreamReader::EntityReference:
            // Declared in an external subset, which is never fetched: kept unresolved.
            tree->append(current, XmlTree::Kind::EntityReference, reader.name().toString());
            break;
        default: break;
        }
    }
    if (reader.hasError())
        throw EDOMParseError(parseErrorMessage(reader.errorString(), static_cast<int>(reader.lineNumber()), source));
    return tree;
}

} // namespace

XmlParse::XmlParse(const QString &text)
{
    const QString source = text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
    if (source.isEmpty())
        return;
    try {
        m_tree = parseTree(source);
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
    return nameOf(checkedTree().at(m_index));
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
        if (node.kind == XmlTree::Kind::Element && nameMatches(node.name, name))
            return XmlNode(m_owner, m_tree, child);
    }
    return XmlNode(m_owner, m_tree, tree.append(m_index, XmlTree::Kind::Element, name));
}

QString XmlNode::Text()
{
    XmlTree &tree = checkedTree();
    const XmlTree::Node &node = tree.at(m_index);
    if (holdsText(node))
        return node.value;
    if (node.first < 0 && node.kind == XmlTree::Kind::Element) {
        tree.append(m_index, XmlTree::Kind::Text);
        return QString();
    }
    if (node.first >= 0 && node.first == node.last && holdsText(tree.at(node.first)))
        return tree.at(node.first).value;
    throw EXMLDocError(QStringLiteral("Element \"%1\" enthält keinen einzelnen Textknoten").arg(nameOf(node)));
}

XmlNode XmlNode::NextSibling() const
{
    return XmlNode(m_owner, m_tree, checkedTree().at(m_index).next);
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
    document.d->tree->append(0, XmlTree::Kind::Instruction, QStringLiteral("xml"),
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
