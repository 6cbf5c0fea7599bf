/*
 * Draws one page of a ReportDocument onto any QPainter device, so every destination gets the same
 * picture. PageGeometry turns the document's millimetres into the device's pixels from its logical
 * DPI. For each page, PageParts builds the four fonts and their metrics for that device once.
 * paint calls the parts in a fixed order: title band, table frame, table texts, footer. The
 * frame's fills come before the texts so that the texts lie on top of the shading. The painter's
 * state is saved before the drawing and restored after it.
 */
#include "report/ReportPagePainter.h"

#include "report/ReportDocument.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

namespace {

const QColor headerFill(221, 228, 238);
const QColor stripeFill(243, 243, 243);
const QColor gridLine(190, 190, 190);
const QColor ruleLine(64, 64, 64);

class PageGeometry
{
public:
    PageGeometry(const QPaintDevice &device, const ReportDocument &doc)
        : m_doc(doc), m_pxPerMmX(device.logicalDpiX() / 25.4), m_pxPerMmY(device.logicalDpiY() / 25.4)
    {
    }

    // Horizontal values use the device's horizontal DPI and vertical values its vertical DPI, so
    // millimetres stay true on devices with unequal resolutions; at 96 dpi one millimetre is about
    // 3.78 px.
    double x(double mm) const { return mm * m_pxPerMmX; }
    double width(double mm) const { return mm * m_pxPerMmX; }
    double lineTop(int line) const { return m_doc.lineTopMm(line) * m_pxPerMmY; }
    double pitch() const { return m_doc.linePitchMm * m_pxPerMmY; }
    double height(double mm) const { return mm * m_pxPerMmY; }

    // The baseline that centres a font's text vertically in a line.
    double baseline(int line, const QFontMetricsF &metrics) const
    {
        // With a pitch of 20 px, an ascent of 10 and a descent of 2, the baseline is 14 px below
        // the line's top, which leaves the 12 px glyph box with 4 px above and 4 px below.
        return lineTop(line) + (pitch() + metrics.ascent() - metrics.descent()) / 2;
    }

private:
    const ReportDocument &m_doc;
    double m_pxPerMmX;
    double m_pxPerMmY;
};

QFont makeFont(const ReportDocument &doc, double pointSize, bool bold)
{
    QFont font(doc.fontFamily);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

void drawHorizontal(QPainter &painter, const QColor &color, double widthPx, double left, double right, double y)
{
    // FlatCap ends the line exactly at left and right, without the pen's width hanging past the
    // table edges.
    painter.setPen(QPen(color, widthPx, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(left, y), QPointF(right, y));
}

// A cell's text, cut with an ellipsis where it is wider than its column, so a
// long value never runs into the next column.
void drawCell(QPainter &painter, const QFontMetricsF &metrics, const QString &text, double left, double width,
              Qt::Alignment alignment, double padding, double baseline)
{
    if (text.isEmpty())
        return;
    // The padding is taken off both sides; a column narrower than twice the padding shows no text.
    const double room = width - 2 * padding;
    if (room <= 0)
        return;
    const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
    // elidedText gives an empty string when not even the ellipsis fits, and then nothing is drawn.
    if (shown.isEmpty())
        return;
    double x = left + padding;
    // The space left over goes before the text for right alignment and is split in half for
    // centring: with 100 px of room and a 40 px text, the text moves 60 px or 30 px. Any other
    // alignment starts at the padding.
    if (alignment & (Qt::AlignRight | Qt::AlignHCenter)) {
        const double free = room - metrics.horizontalAdvance(shown);
        x += (alignment & Qt::AlignRight) ? free : free / 2;
    }
    painter.drawText(QPointF(x, baseline), shown);
}

// The parts of one page, with the fonts and edges they share.
class PageParts
{
public:
    PageParts(QPainter &painter, const ReportDocument &doc)
        : m_painter(painter), m_doc(doc), g(*painter.device(), doc), bodyFont(makeFont(doc, doc.fontSizePt, false)),
          headerFont(makeFont(doc, doc.fontSizePt, true)), titleFont(makeFont(doc, doc.titleFontSizePt, true)),
          footerFont(makeFont(doc, doc.footerFontSizePt, false)), bodyMetrics(bodyFont, painter.device()),
          headerMetrics(headerFont, painter.device()), titleMetrics(titleFont, painter.device()),
          footerMetrics(footerFont, painter.device()),
          contentLeft(g.x(doc.pageLayout.margins(QPageLayout::Millimeter).left())),
          contentRight(g.x(doc.contentRightMm())), tableLeft(g.x(doc.tableLeftMm())),
          tableRight(g.x(doc.tableRightMm())), padding(g.width(1.0)), thin(g.height(0.1)), rule(g.height(0.25))
    {
    }

    // Title and print date share the baseline near the band's foot; a
    // subtitle takes the band's foot whole and lifts both to the band's top.
    void titleBand()
    {
        // The band covers the title line and the date line, so its foot is the top of the line
        // below them.
        const double bandBottom = g.lineTop(ReportDocument::TitleLine + 2);
        // Without a subtitle, the title's descent ends 0.6 mm above the band's foot; with one, the
        // baseline is one ascent below the band's top, less the same 0.6 mm.
        const double titleBaseline = m_doc.subtitle.isEmpty()
                                         ? bandBottom - titleMetrics.descent() - g.height(0.6)
                                         : g.lineTop(ReportDocument::TitleLine) + titleMetrics.ascent() - g.height(0.6);
        m_painter.setFont(bodyFont);
        m_painter.setPen(Qt::black);
        const double dateWidth = bodyMetrics.horizontalAdvance(m_doc.printDate);
        // The date sits right-aligned on the title's baseline, in the body font, so it moves up
        // with the title when there is a subtitle.
        m_painter.drawText(QPointF(contentRight - dateWidth, titleBaseline), m_doc.printDate);
        if (!m_doc.subtitle.isEmpty())
            m_painter.drawText(QPointF(contentLeft, bandBottom - bodyMetrics.descent() - g.height(0.6)),
                               bodyMetrics.elidedText(m_doc.subtitle, Qt::ElideRight, contentRight - contentLeft));
        m_painter.setFont(titleFont);
        // The title gets the width left after the date plus a 5 mm gap, and is elided beyond that.
        const double titleRoom = contentRight - contentLeft - dateWidth - g.width(5);
        m_painter.drawText(QPointF(contentLeft, titleBaseline),
                           titleMetrics.elidedText(m_doc.title, Qt::ElideRight, titleRoom));
        drawHorizontal(m_painter, ruleLine, rule, contentLeft, contentRight, bandBottom);
    }

    // The header band, the shaded stripes, the column lines and the rules.
    void tableFrame(const ReportDocumentPage &page)
    {
        const double headerTop = g.lineTop(ReportDocument::HeaderLine);
        // The table ends under the page's last record, so a short last page gets a short table.
        const double tableBottom = g.lineTop(ReportDocument::FirstRecordLine + page.recordCount);
        m_painter.fillRect(QRectF(tableLeft, headerTop, tableRight - tableLeft, g.pitch()), headerFill);
        // The second, fourth and further rows of each page are shaded, so the pattern starts again
        // on each page.
        for (int i = 1; i < page.recordCount; i += 2) {
            const double top = g.lineTop(ReportDocument::FirstRecordLine + i);
            m_painter.fillRect(QRectF(tableLeft, top, tableRight - tableLeft, g.pitch()), stripeFill);
        }
        m_painter.setPen(QPen(gridLine, thin, Qt::SolidLine, Qt::FlatCap));
        // Vertical lines are drawn only at the left edge of each column after the first; the
        // table's outer sides get none.
        for (qsizetype c = 1; c < m_doc.columns.size(); ++c) {
            const double x = g.x(m_doc.columns.at(c).leftMm);
            m_painter.drawLine(QPointF(x, headerTop), QPointF(x, tableBottom));
        }
        drawHorizontal(m_painter, ruleLine, rule, tableLeft, tableRight, headerTop);
        // The line under the header row is twice the thin width.
        drawHorizontal(m_painter, ruleLine, thin * 2, tableLeft, tableRight,
                       g.lineTop(ReportDocument::FirstRecordLine));
        drawHorizontal(m_painter, ruleLine, rule, tableLeft, tableRight, tableBottom);
    }

    void tableTexts(const ReportDocumentPage &page)
    {
        m_painter.setPen(Qt::black);
        m_painter.setFont(headerFont);
        const double headerBaseline = g.baseline(ReportDocument::HeaderLine, headerMetrics);
        for (const ReportDocumentColumn &column : m_doc.columns)
            drawCell(m_painter, headerMetrics, column.header, g.x(column.leftMm), g.width(column.widthMm),
                     column.alignment, padding, headerBaseline);

        m_painter.setFont(bodyFont);
        for (int i = 0; i < page.recordCount; ++i) {
            const QStringList &cells = m_doc.records.at(page.firstRecord + i);
            const double baseline = g.baseline(ReportDocument::FirstRecordLine + i, bodyMetrics);
            // Extra cells beyond the columns are ignored, and a record with fewer cells leaves its
            // last columns blank.
            for (qsizetype c = 0; c < m_doc.columns.size() && c < cells.size(); ++c) {
                const ReportDocumentColumn &column = m_doc.columns.at(c);
                drawCell(m_painter, bodyMetrics, cells.at(c), g.x(column.leftMm), g.width(column.widthMm),
                         column.alignment, padding, baseline);
            }
        }
    }

    // Record count left, page number right, under a thin rule.
    void footer(int pageIndex)
    {
        // The footer's rule lies on the top edge of the page's last line and spans the content
        // width.
        const double footerTop = g.lineTop(m_doc.footerLine());
        drawHorizontal(m_painter, gridLine, thin * 2, contentLeft, contentRight, footerTop);
        m_painter.setPen(Qt::black);
        m_painter.setFont(footerFont);
        const double footerBaseline = g.baseline(m_doc.footerLine(), footerMetrics);
        m_painter.drawText(QPointF(contentLeft, footerBaseline), m_doc.recordCountText);
        const QString number = m_doc.pageNumberText(pageIndex);
        // The page number is right-aligned by measuring its width in the footer font.
        m_painter.drawText(QPointF(contentRight - footerMetrics.horizontalAdvance(number), footerBaseline), number);
    }

private:
    QPainter &m_painter;
    const ReportDocument &m_doc;
    const PageGeometry g;
    const QFont bodyFont;
    const QFont headerFont;
    const QFont titleFont;
    const QFont footerFont;
    const QFontMetricsF bodyMetrics;
    const QFontMetricsF headerMetrics;
    const QFontMetricsF titleMetrics;
    const QFontMetricsF footerMetrics;
    const double contentLeft;
    const double contentRight;
    const double tableLeft;
    const double tableRight;
    const double padding;
    const double thin; // column lines
    const double rule; // the rules under the title and around the table
};

} // namespace

void ReportPagePainter::paint(QPainter &painter, const ReportDocument &doc, int pageIndex)
{
    // pageIndex must lie in 0 to pageCount() - 1.
    const ReportDocumentPage &page = doc.pages.at(pageIndex);
    PageParts parts(painter, doc);
    painter.save();
    // Lines and fills are drawn without antialiasing, while text keeps it.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    parts.titleBand();
    parts.tableFrame(page);
    parts.tableTexts(page);
    parts.footer(pageIndex);
    painter.restore();
}
