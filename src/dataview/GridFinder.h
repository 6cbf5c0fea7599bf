#pragma once

#include <QList>
#include <QString>

class QAbstractItemModel;

namespace dataview {

// The rows of a table model that hold a text in any cell, ignoring case:
// what the find bar of a grid steps through. Reads the model's display
// texts and changes nothing.
class GridFinder
{
public:
    // Looks for `text` in `model` (an empty text finds nothing); call again
    // after the model changed.
    void find(const QAbstractItemModel *model, const QString &text);

    const QString &text() const { return m_text; }
    // The model rows found, in order.
    const QList<int> &hits() const { return m_hits; }

    // The first hit after `row`, after the last one the first; -1 when there
    // is none. A row of -1 (no current row) gives the first hit.
    int next(int row) const;
    // The last hit before `row`, before the first one the last; -1 when none.
    int previous(int row) const;
    // The first hit at `row` or after it, wrapping; -1 when none.
    int atOrAfter(int row) const;
    // Where `row` stands among the hits, from 1; 0 when it is none of them.
    int positionOf(int row) const;
    // The first column of `row` that holds the text, or -1.
    int columnIn(const QAbstractItemModel *model, int row) const;

private:
    bool holds(const QAbstractItemModel *model, int row, int col) const;

    QString m_text;
    QList<int> m_hits;
};

} // namespace dataview
