/*
 * Draws each document page into a fixed grid of characters and joins the pages into one UTF-8
 * text, separated by form feeds. The grid's size comes from the paper size and the CPI and LPI
 * settings. Millimetre positions and page-model lines are rounded to the nearest column and row,
 * so the layout follows the printed page. TextPage keeps the grid as space-filled lines and clips
 * and aligns every write; its text() strips trailing blanks and trailing empty lines and ends
 * lines with CRLF. render reports a short write as EReportOutputError.
 */
#include "report/RvRenderText.h"

#include "report/ReportDocument.h"
#include "report/ReportErrors.h"

#include <QIODevice>
#include <cmath>

namespace {

// A grid of height lines, each width spaces long; writes outside it are dropped, so every line
// keeps its width until text() trims it.
class TextPage
{
public:
    TextPage(int width, int height) : m_width(width), m_lines(height, QString(width, QLatin1Char(' '))) { }

    // Writes text into [column, column + width) of a row, cut to that room.
    void put(int row, int column, int width, const QString &text, Qt::Alignment alignment = Qt::AlignLeft)
    {
        // Rows off the page write nothing, and so does a width of zero or less, as when a long
        // date leaves no room for the title.
        if (row < 0 || row >= m_lines.size() || width <= 0)
            return;
        // Text longer than the room is cut at the right and then aligned inside the room. For
        // example, "42" right-aligned in width 5 from column 10 starts at 13, while "ab" centred
        // there starts at 11, with the odd blank going to the right.
        const QString shown = text.left(width);
        int start = column;
        if (alignment & Qt::AlignRight)
            start += width - int(shown.size());
        else if (alignment & Qt::AlignHCenter)
            start += (width - int(shown.size())) / 2;
        QString &line = m_lines[row];
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const qsizetype at = start + i;
            // Characters left of column 0 or past the line's end are skipped one by one, so a
            // partly visible field still shows its visible part.
            if (at >= 0 && at < m_width)
                line[at] = shown.at(i);
        }
    }

    // A rule goes through put, so it is clipped exactly like text.
    void fill(int row, int column, int width, QChar c) { put(row, column, width, QString(width, c)); }

    QString text() const
    {
        // Blank lines at the end are dropped, and an all-blank page yields an empty string.
        qsizetype used = m_lines.size();
        while (used > 0 && m_lines.at(used - 1).trimmed().isEmpty())
            --used;
        QString result;
        for (qsizetype i = 0; i < used; ++i) {
            QString line = m_lines.at(i);
            qsizetype end = line.size();
            while (end > 0 && line.at(end - 1) == QLatin1Char(' '))
                --end;
            line.truncate(end);
            result += line;
            result += QLatin1String("\r\n");
        }
        return result;
    }

private:
    int m_width;
    QList<QString> m_lines;
};

} // namespace

RvRenderText::RvRenderText(QObject *parent)
    : RvRender(QStringLiteral("Plain Text (TXT)"), QStringLiteral("*.txt"), parent)
{
}

int RvRenderText::pageWidthChars(const ReportDocument &doc) const
{
    // The paper width in inches times CPI, rounded down, so 215.9 mm at 10 CPI gives 85. The 1e-9
    // keeps a product meant to be whole from landing just below it and losing a column.
    return int(std::floor(doc.pageSizeMm().width() / 25.4 * CPI + 1e-9));
}

int RvRenderText::pageHeightLines(const ReportDocument &doc) const
{
    // The same as the width, in lines per inch for the paper's height.
    return int(std::floor(doc.pageSizeMm().height() / 25.4 * LPI + 1e-9));
}

QByteArray RvRenderText::renderText(const ReportDocument &doc, const RvPageProgress &progress) const
{
    // A zero or negative CPI or LPI would give an empty grid with every position at zero, so the
    // run stops before any page is drawn.
    if (CPI <= 0 || LPI <= 0)
        throw EReportOutputError(QStringLiteral("The text renderer needs positive CPI and LPI."));
    const int width = pageWidthChars(doc);
    const int height = pageHeightLines(doc);
    // At 10 CPI, 25.4 mm maps to column 10. row takes a page-model line number, so each line lands
    // on the text row nearest its top on paper.
    auto column = [&](double mm) { return int(std::lround(mm / 25.4 * CPI)); };
    auto row = [&](int line) { return int(std::lround(doc.lineTopMm(line) / 25.4 * LPI)); };
    const QMarginsF margins = doc.pageLayout.margins(QPageLayout::Millimeter);
    const int left = column(margins.left());
    // The content's right edge is capped at the grid width, so rules and right-aligned texts stay
    // on the page.
    const int right = std::min(width, column(doc.contentRightMm()));

    QString all;
    for (int p = 0; p < doc.pageCount(); ++p) {
        const ReportDocumentPage &page = doc.pages.at(p);
        TextPage text(width, height);
        // Title and print date share a line, as on the printed page; a subtitle
        // takes that line whole and lifts both a line up.
        const int dateLength = int(doc.printDate.size());
        const int titleRow = row(doc.subtitle.isEmpty() ? ReportDocument::DateLine : ReportDocument::TitleLine);
        // The title's room ends two blanks before the date, which is placed right-aligned by
        // starting dateLength columns before the right edge.
        text.put(titleRow, left, right - left - dateLength - 2, doc.title);
        text.put(titleRow, right - dateLength, dateLength, doc.printDate);
        if (!doc.subtitle.isEmpty())
            text.put(row(ReportDocument::DateLine), left, right - left, doc.subtitle);
        // A row of "=" under the date line separates the head from the column headers.
        text.fill(row(ReportDocument::DateLine + 1), left, right - left, QLatin1Char('='));

        // One blank stays between neighbouring columns.
        auto putRow = [&](int line, const QStringList &cells) {
            // Only cells that have a column are drawn, so a short record leaves its last columns
            // blank. Each field ends at the right edge at the latest, and one column of its width
            // is given up for the gap.
            for (qsizetype c = 0; c < doc.columns.size() && c < cells.size(); ++c) {
                const ReportDocumentColumn &col = doc.columns.at(c);
                const int start = column(col.leftMm);
                const int end = std::min(right, column(col.leftMm + col.widthMm));
                text.put(row(line), start, end - start - 1, cells.at(c), col.alignment);
            }
        };
        QStringList headers;
        for (const ReportDocumentColumn &col : doc.columns)
            headers.append(col.header);
        // Headers go through the same routine as records, so they share each column's position,
        // alignment and clipping.
        putRow(ReportDocument::HeaderLine, headers);
        for (int i = 0; i < page.recordCount; ++i)
            putRow(ReportDocument::FirstRecordLine + i, doc.records.at(page.firstRecord + i));

        // A dashed rule sits one line above the footer; below it the record count text is at the
        // left and the page number at the right, with the same two-blank gap as the title.
        text.fill(row(doc.footerLine() - 1), left, right - left, QLatin1Char('-'));
        const QString number = doc.pageNumberText(p);
        text.put(row(doc.footerLine()), left, right - left - int(number.size()) - 2, doc.recordCountText);
        text.put(row(doc.footerLine()), right - int(number.size()), int(number.size()), number);

        // Only pages after the first get a leading form feed, so the text neither starts nor ends
        // with one.
        if (p > 0)
            all += QLatin1Char('\f');
        all += text.text();
        if (progress)
            progress(p + 1);
    }
    return all.toUtf8();
}

void RvRenderText::render(const ReportDocument &doc, QIODevice &out, const RvPageProgress &progress) const
{
    const QByteArray bytes = renderText(doc, progress);
    if (out.write(bytes) != bytes.size())
        throw EReportOutputError(QStringLiteral("The text output cannot be written: %1.").arg(out.errorString()));
}
