#pragma once

#include "dataview/SheetJumps.h"
#include "dataview/SheetTable.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>

class QKeySequence;
class QTabWidget;
class QWidget;

namespace dataview {

// The jumps on the data window: each list grid's context menu opens another
// sheet on the row's wearer or item, a double-click on a row does the first
// of them, and Alt+Left goes back.
class WindowJumps final
    : public QObject
    , private JumpSurface
{
    Q_OBJECT

public:
    // resetPickers puts a sheet's date pickers back where they start.
    WindowJumps(QWidget *window, QTabWidget *pages, const SheetTable &sheets,
                std::function<void(DataSheet &)> resetPickers);

    static const QKeySequence &backKey();

    // The cell of the row that the jump takes into the other sheet's filter.
    QString valueFor(const Jump &jump, int gridRow) const;
    bool jump(const Jump &jump, int gridRow);
    bool goBack() { return m_jumps.goBack(); }

private:
    Sheet sheetOnTop() const override;
    void showSheet(Sheet sheet) override;
    FilterValues filters(Sheet sheet) const override;
    void setFilters(Sheet sheet, const FilterValues &values) override;
    void clearFilters(Sheet sheet) override;
    void pressReload(Sheet sheet) override;

    DataSheet *sheetOf(Sheet sheet) const;
    void addToMenu(DataSheet &sheet);

    QTabWidget *m_pages;
    const SheetTable &m_sheets;
    std::function<void(DataSheet &)> m_resetPickers;
    SheetJumps m_jumps;
    std::map<Sheet, int> m_menuRow; // the grid row each sheet's menu was last opened for
};

} // namespace dataview
