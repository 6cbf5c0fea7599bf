#include "dataview/widgets/TStringGrid.h"

#include "dataview/GridCopy.h"
#include "dataview/widgets/GridFindBar.h"
#include "grid/StringGridModel.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>
#include <QStyledItemDelegate>

#include <algorithm>
#include <utility>

namespace {

constexpr int textIndent = 2;

// Hands the style only as much of a cell's text as its column could ever show
// (no character is narrower than a pixel; a size hint asks without a column
// width and gets what the widest column could show): laying out a megabyte
// of text at every paint would freeze the window. The model keeps the whole
// text for copying, export and printing.
class ClippedTextDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const int width = option->rect.width() > 0 ? option->rect.width() : TStringGrid::maxColWidth();
        const qsizetype shown = qsizetype(std::min(width, TStringGrid::maxColWidth())) + 1;
        if (option->text.size() > shown) {
            option->text.truncate(shown);
            if (option->text.back().isHighSurrogate())
                option->text.chop(1);
        }
    }
};

} // namespace

StringGridHeader::StringGridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsMovable(false);
    // A click on the header must not select a column: the header row is not part of the data.
    setSectionsClickable(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setMinimumSectionSize(0);
    setDefaultSectionSize(TStringGrid::defaultColWidth());
    setStretchLastSection(false);
}

QSize StringGridHeader::sizeHint() const
{
    QSize hint = QHeaderView::sizeHint();
    hint.setHeight(TStringGrid::defaultRowHeight());
    return hint;
}

void StringGridHeader::paintEvent(QPaintEvent *event)
{
    QHeaderView::paintEvent(event);
    // Right of the last column the desktop grid shows its plain ground, as the
    // rows below do, not an empty header button.
    int end = 0;
    for (int visual = count() - 1; visual >= 0; --visual) {
        const int logical = logicalIndex(visual);
        if (!isSectionHidden(logical)) {
            end = sectionViewportPosition(logical) + sectionSize(logical);
            break;
        }
    }
    if (end < viewport()->width()) {
        QPainter painter(viewport());
        painter.fillRect(QRect(end, 0, viewport()->width() - end, viewport()->height()),
                         palette().brush(QPalette::Base));
    }
}

void StringGridHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    painter->save();
    painter->fillRect(rect, TStringGrid::headerColor());

    // Grid lines on the right and bottom edge, matching the lines the table draws between cells.
    QStyleOption option;
    option.initFrom(this);
    const QColor lineColor = QColor::fromRgba(QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    painter->setPen(lineColor);
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());

    const QString text = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    if (!text.isEmpty()) {
        painter->setPen(palette().color(QPalette::WindowText));
        painter->setFont(font());
        const QRect textRect = rect.adjusted(textIndent, 0, -1, -1);
        painter->setClipRect(textRect);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    painter->restore();
}

TStringGrid::TStringGrid(QWidget *parent)
    : QTableView(parent), m_model(new StringGridModel(this)), m_copy(new QAction(QStringLiteral("Kopieren"), this)),
      m_copyWithHeaders(new QAction(QStringLiteral("Mit Überschriften kopieren"), this)), m_menu(new QMenu(this)),
      m_fitColumns(new QAction(QStringLiteral("Spaltenbreiten anpassen"), this)), m_findBar(nullptr)
{
    setHorizontalHeader(new StringGridHeader(this));
    QTableView::setModel(m_model);
    for (const auto signal : {&QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
        connect(m_model, signal, this, [this] { needWholeLayout(); });
    connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] { needWholeLayout(); });
    setItemDelegate(new ClippedTextDelegate(this));

    QHeaderView *rows = verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(0);
    rows->setDefaultSectionSize(defaultRowHeight());
    rows->setSectionResizeMode(QHeaderView::Fixed);

    setCornerButtonEnabled(false);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setTabKeyNavigation(false);
    setWordWrap(false);
    // The desktop grid cuts a long text at the cell border instead of shortening it with "…".
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // The menu only shows the key; keyPressEvent handles it, ahead of the
    // view's own copy of the current cell.
    m_copy->setShortcut(QKeySequence::Copy);
    m_copy->setShortcutContext(Qt::WidgetShortcut);
    connect(m_copy, &QAction::triggered, this, [this] { copySelection(false); });
    connect(m_copyWithHeaders, &QAction::triggered, this, [this] { copySelection(true); });
    m_menu->addAction(m_copy);
    m_menu->addAction(m_copyWithHeaders);
    m_menu->addSeparator();
    connect(m_fitColumns, &QAction::triggered, this, &TStringGrid::fitColumnsToContents);
    m_menu->addAction(m_fitColumns);

    m_findBar = GridFindBar::attach(this);
    auto *find = new QAction(QStringLiteral("Suchen …"), this);
    find->setShortcut(GridFindBar::openKey()); // shown in the menu; the bar's own shortcut acts
    find->setShortcutContext(Qt::WidgetShortcut);
    connect(find, &QAction::triggered, m_findBar, &GridFindBar::open);
    m_menu->addAction(find);
}

void TStringGrid::doItemsLayout()
{
    const PendingLayout pending = std::exchange(m_pendingLayout, PendingLayout::None);
    if (pending == PendingLayout::AppendedOutOfSight)
        updateGeometries();
    else
        QTableView::doItemsLayout();
}

void TStringGrid::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // The item view's own handling tells assistive technology of the change.
    if (QAccessible::isActive())
        QTableView::dataChanged(topLeft, bottomRight, roles);
    if (!topLeft.isValid() || !bottomRight.isValid()) {
        viewport()->update();
        return;
    }
    const int top = rowViewportPosition(topLeft.row());
    const int bottom = rowViewportPosition(bottomRight.row()) + rowHeight(bottomRight.row());
    const QRect shown = QRect(0, top, viewport()->width(), bottom - top).intersected(viewport()->rect());
    if (!shown.isEmpty())
        viewport()->update(shown);
}

void TStringGrid::rowsInserted(const QModelIndex &parent, int first, int last)
{
    QTableView::rowsInserted(parent, first, last);
    // The vertical header learns of the rows after this and asks for a
    // layout. Rows below the last one on screen change nothing on screen:
    // only the scroll bar has to know of them. Not so at the scroll bar's
    // end, where the view lines its last row up with the bottom edge.
    const bool atEnd = last == m_model->rowCount() - 1;
    const int above = first - 1;
    const QScrollBar *bar = verticalScrollBar();
    const bool outOfSight = above >= 0 && isVisible() && bar->value() < bar->maximum()
                            && rowViewportPosition(above) + rowHeight(above) >= viewport()->height();
    if (atEnd && outOfSight && m_pendingLayout == PendingLayout::None)
        m_pendingLayout = PendingLayout::AppendedOutOfSight;
    else if (!(atEnd && outOfSight))
        needWholeLayout();
}

void TStringGrid::rowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    needWholeLayout();
    QTableView::rowsAboutToBeRemoved(parent, first, last);
}

void TStringGrid::reset()
{
    needWholeLayout();
    QTableView::reset();
}

void TStringGrid::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::LayoutDirectionChange:
        needWholeLayout(); // everything on screen looks different
        break;
    default: break;
    }
    QTableView::changeEvent(event);
}

QString TStringGrid::selectionText(bool withHeaders) const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.size() == 1 && !withHeaders)
        return m_model->cell(selected.first().column(), selected.first().row() + 1);
    QList<int> gridRows;
    gridRows.reserve(selected.size());
    for (const QModelIndex &index : selected)
        gridRows << index.row() + 1; // view row i is grid row i + 1
    if (gridRows.isEmpty() && !withHeaders)
        return {};
    return dataview::copyRowsText(*m_model, gridRows, withHeaders);
}

void TStringGrid::copySelection(bool withHeaders) const
{
    const QString text = selectionText(withHeaders);
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TStringGrid::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copySelection(false);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TStringGrid::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu is for the row under the pointer (from the keyboard: the
    // current row), which becomes current so the user sees which one it is;
    // a right click inside a selection keeps the selection for copying.
    QPoint at = event->globalPos();
    QModelIndex index;
    if (event->reason() == QContextMenuEvent::Mouse) {
        index = indexAt(viewport()->mapFromGlobal(at));
    } else {
        index = currentIndex();
        if (index.isValid())
            at = viewport()->mapToGlobal(visualRect(index).center());
    }
    if (index.isValid() && !selectionModel()->isRowSelected(index.row(), QModelIndex()))
        setCurrentIndex(index);
    m_copy->setEnabled(selectionModel()->hasSelection());
    emit menuAboutToShow(index.isValid() ? index.row() + 1 : -1);
    m_menu->popup(at);
    event->accept();
}

int TStringGrid::contentWidth(int col) const
{
    if (col < 0 || col >= colCount())
        return 0;
    // What the cells and the header leave around their text: the style's
    // text margin on both sides and the grid line.
    const int cellFrame = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 1;
    const int headerFrame = textIndent + 2;
    // No column is wider than maxColWidth(), so no more characters than that
    // need measuring.
    auto advance = [](const QFontMetrics &metrics, QString text) {
        if (text.size() > maxColWidth())
            text.truncate(maxColWidth());
        return metrics.horizontalAdvance(text);
    };
    const QFontMetrics cellMetrics(font());
    int widest = advance(QFontMetrics(horizontalHeader()->font()), cell(col, 0)) + headerFrame;
    for (int row = 1; row < rowCount(); ++row) {
        const QString text = cell(col, row);
        if (!text.isEmpty())
            widest = std::max(widest, advance(cellMetrics, text) + cellFrame);
    }
    return std::min(widest, maxColWidth());
}

void TStringGrid::fitColumnsToContents()
{
    for (int col = 0; col < colCount(); ++col)
        setColWidth(col, contentWidth(col));
}

TStringGrid::~TStringGrid() = default;

QString TStringGrid::cell(int col, int row) const
{
    return m_model->cell(col, row);
}

void TStringGrid::setCell(int col, int row, const QString &text)
{
    m_model->setCell(col, row, text);
}

QStringList TStringGrid::rowCells(int row) const
{
    return m_model->rowCells(row);
}

void TStringGrid::clearRow(int row)
{
    m_model->clearRow(row);
}

int TStringGrid::rowCount() const
{
    return m_model->gridRowCount();
}

void TStringGrid::setRowCount(int count)
{
    m_model->setGridRowCount(count);
}

int TStringGrid::colCount() const
{
    return m_model->gridColCount();
}

void TStringGrid::setColCount(int count)
{
    m_model->setGridColCount(count);
}

int TStringGrid::colWidth(int col) const
{
    if (col < 0 || col >= colCount())
        return 0;
    return horizontalHeader()->sectionSize(col);
}

void TStringGrid::setColWidth(int col, int width)
{
    if (col < 0 || col >= colCount())
        return;
    horizontalHeader()->resizeSection(col, std::clamp(width, 0, maxColWidth()));
}

QList<int> TStringGrid::colWidths() const
{
    QList<int> widths;
    widths.reserve(colCount());
    for (int col = 0; col < colCount(); ++col)
        widths.append(colWidth(col));
    return widths;
}
