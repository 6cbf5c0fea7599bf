#pragma once

#include "dataview/GridFinder.h"

#include <QFrame>
#include <QPointer>

class QAbstractItemView;
class QKeySequence;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

// The find bar of a grid: Ctrl+F on the grid opens it over the grid's
// top right corner; the rows whose cells hold the typed text (any case) are
// made current one after another with F3 / Shift+F3 (or Enter / Shift+Enter
// in the field), wrapping at the ends, and the bar shows how many rows hold
// it. Esc closes it. Only the current row changes, never the grid's data.
class GridFindBar final : public QFrame
{
    Q_OBJECT

public:
    // Gives `view` a find bar, which belongs to the view from then on.
    static GridFindBar *attach(QAbstractItemView *view);

    static const QKeySequence &openKey();
    static const QKeySequence &nextKey();
    static const QKeySequence &previousKey();

    QLineEdit *field() const { return m_field; }
    // "3 von 12 Treffern", "12 Treffer", "Keine Treffer" or empty.
    QString countText() const;
    const dataview::GridFinder &finder() const { return m_finder; }

    void open();
    void findNext();
    void findPrevious();
    // Looks again at once, as a change of the text or the rows does after a short pause.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit GridFindBar(QAbstractItemView *view);

    void place();
    void step(bool forward);
    void showRow(int row);
    void showCount();

    QPointer<QAbstractItemView> m_view;
    QLineEdit *m_field;
    QLabel *m_count;
    QToolButton *m_previous;
    QToolButton *m_next;
    QToolButton *m_close;
    QTimer *m_pause;
    dataview::GridFinder m_finder;
    bool m_moveToHit = false; // the next look moves to the first hit from the current row
};
