/*
 * Shows a find bar over the top right of an item view's viewport and searches the view's model
 * through a dataview::GridFinder. Typing restarts a short single-shot timer whose timeout runs
 * refresh; refresh searches again and, after a text change, makes the first hit at or after the
 * current row current. The shortcuts on the view, the buttons, and Enter in the field go through
 * step, which moves to the next or previous hit from the current row. Model changes while the bar
 * is open restart the same timer, and any change of the current row updates the count label.
 */
#include "dataview/widgets/GridFindBar.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {

// Long enough to let a word be typed before a list of many rows is searched.
constexpr int pauseMs = 150;

QToolButton *makeButton(QWidget *parent, const QString &text, const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    // Without focus, a click on a button leaves the focus in the field, so typing can go on.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

const QKeySequence &GridFindBar::openKey()
{
    static const QKeySequence key(QKeySequence::Find);
    return key;
}

const QKeySequence &GridFindBar::nextKey()
{
    static const QKeySequence key(Qt::Key_F3);
    return key;
}

const QKeySequence &GridFindBar::previousKey()
{
    static const QKeySequence key(Qt::SHIFT | Qt::Key_F3);
    return key;
}

GridFindBar *GridFindBar::attach(QAbstractItemView *view)
{
    return new GridFindBar(view);
}

// The bar is a child of the view, so it is deleted with it.
GridFindBar::GridFindBar(QAbstractItemView *view)
    : QFrame(view), m_view(view), m_field(new QLineEdit(this)), m_count(new QLabel(this)),
      m_previous(makeButton(this, QStringLiteral("▲"), QStringLiteral("Vorheriger Treffer (Umschalt+F3)"))),
      m_next(makeButton(this, QStringLiteral("▼"), QStringLiteral("Nächster Treffer (F3)"))),
      m_close(makeButton(this, QStringLiteral("✕"), QStringLiteral("Suche schließen (Esc)"))), m_pause(new QTimer(this))
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    m_field->setPlaceholderText(QStringLiteral("Suchen"));
    m_field->setAccessibleName(QStringLiteral("Suchen in der Liste"));
    m_field->setClearButtonEnabled(true);
    m_field->setMinimumWidth(180);
    // The label is given room for a long count, so the bar keeps one width while the count text
    // changes.
    m_count->setMinimumWidth(m_count->fontMetrics().horizontalAdvance(QStringLiteral("9999 von 99999 Treffern")));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 2, 2);
    row->setSpacing(4);
    row->addWidget(m_field);
    row->addWidget(m_count);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_close);
    hide();

    m_pause->setSingleShot(true);
    m_pause->setInterval(pauseMs);
    connect(m_pause, &QTimer::timeout, this, &GridFindBar::refresh);
    // Each keystroke restarts the timer, so only a pause of pauseMs starts a search. The flag
    // makes that search move to a hit.
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        m_moveToHit = true;
        m_pause->start();
    });
    connect(m_previous, &QToolButton::clicked, this, &GridFindBar::findPrevious);
    connect(m_next, &QToolButton::clicked, this, &GridFindBar::findNext);
    connect(m_close, &QToolButton::clicked, this, &QWidget::hide);
    m_field->installEventFilter(this);

    // The keys work wherever the focus is within the grid, the bar included.
    auto shortcut = [view](const QKeySequence &key) {
        auto *s = new QShortcut(key, view);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        return s;
    };
    connect(shortcut(openKey()), &QShortcut::activated, this, &GridFindBar::open);
    connect(shortcut(nextKey()), &QShortcut::activated, this, &GridFindBar::findNext);
    connect(shortcut(previousKey()), &QShortcut::activated, this, &GridFindBar::findPrevious);

    // Rows that arrive or go while the bar is open change the count.
    if (QAbstractItemModel *model = view->model()) {
        // Nothing is searched while the bar is hidden or no text has been searched yet.
        auto later = [this] {
            if (isVisible() && !m_finder.text().isEmpty())
                m_pause->start();
        };
        connect(model, &QAbstractItemModel::rowsInserted, this, later);
        connect(model, &QAbstractItemModel::rowsRemoved, this, later);
        connect(model, &QAbstractItemModel::dataChanged, this, later);
        connect(model, &QAbstractItemModel::modelReset, this, later);
    }
    if (QItemSelectionModel *selection = view->selectionModel())
        connect(selection, &QItemSelectionModel::currentRowChanged, this, &GridFindBar::showCount);
    view->installEventFilter(this);
}

void GridFindBar::open()
{
    if (!m_view)
        return;
    show();
    raise();
    place();
    m_field->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old text lets new typing replace it.
    m_field->selectAll();
}

void GridFindBar::place()
{
    if (!m_view)
        return;
    adjustSize();
    const QRect area = m_view->viewport()->geometry();
    // The width is capped to the viewport less an 8 pixel margin, and never goes below 0. Example:
    // a viewport 300 wide at x 0 with a hint of 400 gives w = 292 and x = max(299 - 292 - 4, 0) =
    // 3.
    const int w = std::min(sizeHint().width(), std::max(area.width() - 8, 0));
    setGeometry(std::max(area.right() - w - 4, area.left()), area.top() + 4, w, sizeHint().height());
}

bool GridFindBar::eventFilter(QObject *watched, QEvent *event)
{
    // The view is the bar's parent. Compared as a plain QObject: the view sends
    // events while it is torn down, when m_view's cast would be undefined.
    if (watched == parent() && event->type() == QEvent::Resize && isVisible())
        place();
    // Esc on the view is taken only while the bar is visible; otherwise the view handles it as
    // usual.
    if (watched == parent() && event->type() == QEvent::KeyPress && isVisible()
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        hide();
        return true;
    }
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            // Esc in the field also hands the focus back to the view, which the hidden bar would
            // otherwise keep.
            hide();
            if (m_view)
                m_view->setFocus(Qt::OtherFocusReason);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift+Enter steps backwards, like Shift+F3.
            step(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void GridFindBar::refresh()
{
    // Stopping the timer keeps a pending timeout from running the same search a second time.
    m_pause->stop();
    if (!m_view)
        return;
    m_finder.find(m_view->model(), m_field->text());
    // The flag is read and cleared in one step, so one text change moves the current row once.
    // With no current row, the search starts from row 0.
    if (std::exchange(m_moveToHit, false)) {
        const int current = m_view->currentIndex().isValid() ? m_view->currentIndex().row() : -1;
        const int hit = m_finder.atOrAfter(std::max(current, 0));
        if (hit >= 0)
            showRow(hit);
    }
    showCount();
}

void GridFindBar::findNext()
{
    step(true);
}

void GridFindBar::findPrevious()
{
    step(false);
}

void GridFindBar::step(bool forward)
{
    if (!m_view)
        return;
    // When the bar is hidden or the field is empty, F3 opens the bar instead of moving.
    if (!isVisible() || m_field->text().isEmpty()) {
        open();
        return;
    }
    // Whatever is still pending is looked at first, so a key right after
    // typing finds the text just typed.
    if (m_pause->isActive() || m_finder.text() != m_field->text()) {
        // The flag is cleared so refresh does not move as well; the move happens below, from the
        // current row.
        m_moveToHit = false;
        refresh();
    }
    const int current = m_view->currentIndex().isValid() ? m_view->currentIndex().row() : -1;
    const int hit = forward ? m_finder.next(current) : m_finder.previous(current);
    if (hit >= 0)
        showRow(hit);
    showCount();
}

void GridFindBar::showRow(int row)
{
    QAbstractItemModel *model = m_view->model();
    // A negative column from columnIn falls back to column 0.
    const int col = std::max(m_finder.columnIn(model, row), 0);
    const QModelIndex index = model->index(row, col);
    m_view->setCurrentIndex(index);
    m_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

QString GridFindBar::countText() const
{
    if (m_finder.text().isEmpty())
        return {};
    const int hits = int(m_finder.hits().size());
    if (hits == 0)
        return QStringLiteral("Keine Treffer");
    const int at = m_view && m_view->currentIndex().isValid() ? m_finder.positionOf(m_view->currentIndex().row()) : 0;
    // A position of 0 shows the total alone. Otherwise, for example, at = 3 and hits = 12 give "3
    // von 12 Treffern".
    if (at == 0)
        return QStringLiteral("%1 Treffer").arg(hits);
    return QStringLiteral("%1 von %2 Treffern").arg(at).arg(hits);
}

void GridFindBar::showCount()
{
    m_count->setText(countText());
}
