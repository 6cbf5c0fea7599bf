// A reply text as the channel hands it over: loaded as a document, walked as a
// chunk reply of each list (which percent-decodes the encoded cells) and read
// as a count reply; the text is also percent-decoded as one cell. The faster
// reader must give what the stream reader gives: the same tree or the same error.
#include "exchange/ChunkRows.h"
#include "exchange/PercentDecoding.h"
#include "exchange/XmlDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString describe(XmlNode node)
{
    QString out;
    for (; !node.isNull(); node = node.NextSibling()) {
        const QString name = node.nodeName();
        out += name;
        if (name == QLatin1String("#text") || name == QLatin1String("#cdata-section"))
            out += QLatin1Char('{') + node.Text() + QLatin1Char('}');
        if (const XmlNode child = node.firstChild(); !child.isNull())
            out += QLatin1Char('(') + describe(child) + QLatin1Char(')');
        out += QLatin1Char(',');
    }
    return out;
}

QString outcome(const QString &text, XmlParse::Reader reader)
{
    XmlDocument document;
    try {
        document.load(XmlParse(text, reader));
    } catch (const Exception &error) {
        return QLatin1String("error ") + error.message();
    }
    return describe(document.DocumentElement());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        exchange::percentDecode(text);
    } catch (const Exception &) {
    }

    if (outcome(text, XmlParse::Reader::Any) != outcome(text, XmlParse::Reader::StreamReader))
        std::abort();

    XmlDocument document = NewXMLDocument(QStringLiteral("1.0"));
    try {
        document.LoadFromXML(text);
    } catch (const Exception &) {
        return 0;
    }
    const RowSink sink{[](bool) {}, [](int, QStringView) {}};
    for (const contract::ListContract *list : contract::lists) {
        XmlNode root;
        std::int32_t readCount = 0;
        try {
            if (const auto key = exchange::walkRows(document, *list, root, readCount, sink))
                exchange::wearerKey(*key);
        } catch (const Exception &) {
        }
    }
    try {
        exchange::replyCount(document);
    } catch (const Exception &) {
    }
    return 0;
}
