/*
 * Turns a laid-out ReportDocument into one UTF-8 HTML byte array and writes it to a device. Unless
 * ServerMode is set, renderHtml first emits a full document head with a stylesheet sized in
 * millimetres from the document's measures. It then writes, for each page, a div with the title
 * and print date, an optional subtitle, a fixed-layout table holding the column headers and that
 * page's slice of records, and a footer. progress is called after each page. escape guards every
 * document text, and render turns a short write into EReportOutputError.
 */
#include "report/RvRenderHTML.h"

#include "report/ReportDocument.h"
#include "report/ReportErrors.h"

#include <QIODevice>

namespace {

// Always two decimals plus the unit, e.g. 30 becomes "30.00mm", so CSS widths read the same for
// every column.
QString mm(double value)
{
    return QString::number(value, 'f', 2) + QLatin1String("mm");
}

// Right wins when both right and centre bits are set. Any other alignment yields an empty string,
// leaving the stylesheet's default left alignment; the class names match the .r and .c rules
// below.
QString alignClass(Qt::Alignment alignment)
{
    if (alignment & Qt::AlignRight)
        return QStringLiteral(" class=\"r\"");
    if (alignment & Qt::AlignHCenter)
        return QStringLiteral(" class=\"c\"");
    return QString();
}

} // namespace

RvRenderHTML::RvRenderHTML(QObject *parent)
    : RvRender(QStringLiteral("Web Page (HTML)"), QStringLiteral("*.html;*.htm"), parent)
{
}

QString RvRenderHTML::escape(const QString &text)
{
    QString result;
    result.reserve(text.size() + 8);
    // Only the four characters that matter in text and double-quoted attributes are replaced, e.g.
    // a<"b"&c becomes a&lt;&quot;b&quot;&amp;c; apostrophes and all other characters pass
    // unchanged.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': result += QLatin1String("&amp;"); break;
        case '<': result += QLatin1String("&lt;"); break;
        case '>': result += QLatin1String("&gt;"); break;
        case '"': result += QLatin1String("&quot;"); break;
        default: result += c;
        }
    }
    return result;
}

QByteArray RvRenderHTML::renderHtml(const ReportDocument &doc, const RvPageProgress &progress) const
{
    // When UseBreakingSpaces is false, spaces become no-break space references, so "A B" becomes
    // "A&#160;B". The replacement runs after escape so its ampersand is not escaped again.
    auto cellText = [this](const QString &text) {
        QString escaped = escape(text);
        if (!UseBreakingSpaces)
            escaped.replace(QLatin1Char(' '), QLatin1String("&#160;"));
        return escaped;
    };
    // The table's own span; the page div below is as wide as the space from the left margin to the
    // content's right edge.
    const double tableWidth = doc.tableRightMm() - doc.tableLeftMm();
    const double contentWidth = doc.contentRightMm() - doc.pageLayout.margins(QPageLayout::Millimeter).left();

    QString html;
    // In ServerMode the doctype, head, stylesheet and body tags are all left out, so the result is
    // only a run of page divs whose classes get no rules from this output.
    if (!ServerMode) {
        html += QLatin1String("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"de\">\n<head>\n"
                              "<meta charset=\"utf-8\"/>\n<meta name=\"generator\" content=\"Plivora\"/>\n");
        html += QLatin1String("<title>") + escape(doc.title) + QLatin1String("</title>\n<style>\n");
        // The multi-argument arg fills both placeholders in one pass, so a "%2" inside the font
        // family name is not replaced by the size.
        html += QStringLiteral("body { margin: 0; font-family: \"%1\", Arial, sans-serif; font-size: %2pt; }\n")
                    .arg(escape(doc.fontFamily), QString::number(doc.fontSizePt));
        html += QStringLiteral(".page { width: %1; margin: 8mm auto; }\n").arg(mm(contentWidth));
        // Every page after the first starts a new printed page; the head is a flex row that puts
        // the h1 title at the left and the date span at the right.
        html += QLatin1String(".page + .page { break-before: page; page-break-before: always; }\n"
                              ".head { display: flex; justify-content: space-between; align-items: baseline;"
                              " border-bottom: 0.25mm solid #404040; margin-bottom: 4mm; }\n");
        html += QStringLiteral(".head h1 { margin: 0; font-size: %1pt; }\n").arg(doc.titleFontSizePt);
        // The negative top margin pulls the subtitle up under the head's rule; the rule is only
        // written when the page markup will contain a subtitle.
        if (!doc.subtitle.isEmpty())
            html += QLatin1String(".sub { margin: -3mm 0 3mm 0; }\n");
        // A fixed table layout makes the col widths decide the columns instead of the cell
        // contents.
        html += QStringLiteral("table { border-collapse: collapse; table-layout: fixed; width: %1; }\n")
                    .arg(mm(tableWidth));
        // Each cell is one line pitch high and never wraps; overlong text is clipped with an
        // ellipsis.
        html += QStringLiteral("th, td { height: %1; padding: 0 1mm; white-space: nowrap; overflow: hidden;"
                               " text-overflow: ellipsis; text-align: left; border-left: 0.1mm solid #bebebe; }\n")
                    .arg(mm(doc.linePitchMm));
        html += QLatin1String(
            "th:first-child, td:first-child { border-left: none; }\n"
            "thead th { background: #dde4ee; border-top: 0.25mm solid #404040; border-bottom: 0.2mm solid #404040; }\n"
            "tbody tr:nth-child(even) td { background: #f3f3f3; }\n"
            "tbody tr:last-child td { border-bottom: 0.25mm solid #404040; }\n"
            ".r { text-align: right; }\n.c { text-align: center; }\n");
        html += QStringLiteral(".foot { display: flex; justify-content: space-between; margin-top: 4mm;"
                               " border-top: 0.2mm solid #bebebe; font-size: %1pt; }\n")
                    .arg(doc.footerFontSizePt);
        html += QLatin1String("</style>\n</head>\n<body>\n");
    }

    // Each page div repeats the head, subtitle, column headers and footer, so every printed page
    // carries them.
    for (int p = 0; p < doc.pageCount(); ++p) {
        const ReportDocumentPage &page = doc.pages.at(p);
        html += QLatin1String("<div class=\"page\">\n<div class=\"head\"><h1>") + escape(doc.title)
                + QLatin1String("</h1><span>") + escape(doc.printDate) + QLatin1String("</span></div>\n");
        if (!doc.subtitle.isEmpty())
            html += QLatin1String("<div class=\"sub\">") + escape(doc.subtitle) + QLatin1String("</div>\n");
        html += QLatin1String("<table>\n<colgroup>");
        for (const ReportDocumentColumn &column : doc.columns)
            html += QLatin1String("<col style=\"width: ") + mm(column.widthMm) + QLatin1String("\"/>");
        html += QLatin1String("</colgroup>\n<thead><tr>");
        for (const ReportDocumentColumn &column : doc.columns)
            html += QLatin1String("<th") + alignClass(column.alignment) + QLatin1Char('>') + cellText(column.header)
                    + QLatin1String("</th>");
        html += QLatin1String("</tr></thead>\n<tbody>\n");
        // firstRecord and recordCount select this page's slice, e.g. firstRecord 40 and
        // recordCount 20 emit records 40 to 59.
        for (int i = 0; i < page.recordCount; ++i) {
            const QStringList &cells = doc.records.at(page.firstRecord + i);
            html += QLatin1String("<tr>");
            // A record shorter than the column list gets empty cells for the rest, and cells
            // beyond the last column are dropped, so each row has exactly one td per column.
            for (qsizetype c = 0; c < doc.columns.size(); ++c)
                html += QLatin1String("<td") + alignClass(doc.columns.at(c).alignment) + QLatin1Char('>')
                        + cellText(c < cells.size() ? cells.at(c) : QString()) + QLatin1String("</td>");
            html += QLatin1String("</tr>\n");
        }
        html += QLatin1String("</tbody>\n</table>\n<div class=\"foot\"><span>") + escape(doc.recordCountText)
                + QLatin1String("</span><span>") + escape(doc.pageNumberText(p))
                + QLatin1String("</span></div>\n</div>\n");
        // The count passed is of pages finished, e.g. 3 after the third page; an empty callback is
        // skipped.
        if (progress)
            progress(p + 1);
    }
    if (!ServerMode)
        html += QLatin1String("</body>\n</html>\n");
    return html.toUtf8();
}

void RvRenderHTML::render(const ReportDocument &doc, QIODevice &out, const RvPageProgress &progress) const
{
    const QByteArray bytes = renderHtml(doc, progress);
    // A partial write counts as a failure, and the device's error string goes into the message.
    if (out.write(bytes) != bytes.size())
        throw EReportOutputError(QStringLiteral("The HTML output cannot be written: %1.").arg(out.errorString()));
}
