#pragma once

#include "dataview/Sheet.h"
#include "contract/ListContract.h"

#include <QDate>
#include <QString>

#include <span>
#include <string_view>
#include <vector>

namespace dataview {

// One filter input's value: an edit's text or a date picker's date.
struct FilterValue
{
    contract::Field field;
    QString text;
    QDate date; // valid for a date picker only

    bool operator==(const FilterValue &) const = default;
};
using FilterValues = std::vector<FilterValue>;

// A context-menu entry of a list row that opens another sheet filtered on
// the row's wearer or item.
struct Jump
{
    Sheet from;
    const char *caption;
    Sheet to;
    std::string_view column; // header of the column whose cell is taken from the row
    contract::Field filter; // the filter of the other sheet it is put into
};

// The entries of a sheet's rows, in menu order; the first is also what a
// double-click on a row does.
std::span<const Jump> jumpsFrom(Sheet sheet);

// What a jump does to the data window.
class JumpSurface
{
public:
    virtual ~JumpSurface() = default;
    virtual Sheet sheetOnTop() const = 0;
    virtual void showSheet(Sheet sheet) = 0;
    // Every filter input of the sheet with its value.
    virtual FilterValues filters(Sheet sheet) const = 0;
    // Only the inputs named in `values` change.
    virtual void setFilters(Sheet sheet, const FilterValues &values) = 0;
    // Edits empty, date pickers at the widest range they start with.
    virtual void clearFilters(Sheet sheet) = 0;
    // The sheet's "Neu Laden", as a click on it would.
    virtual void pressReload(Sheet sheet) = 0;
};

// Jumps between the sheets and the way back. Each jump remembers the sheet
// it left and the filters the other sheet had, so going back restores both.
class SheetJumps
{
public:
    explicit SheetJumps(JumpSurface &surface) : m_surface(surface) { }

    // Opens jump.to with its filters cleared and jump.filter set to value,
    // and presses its "Neu Laden". An empty value (the trailing empty row) does nothing.
    bool jump(const Jump &jump, const QString &value);

    bool canGoBack() const { return !m_history.empty(); }
    // Back to the sheet on top before the last jump. The sheet the jump
    // opened gets its earlier filters back and its "Neu Laden" pressed, so
    // its rows match its filters again when it is next on top; the sheet
    // returned to was never touched and shows its rows as they were.
    bool goBack();

    static constexpr std::size_t maxHistory = 20;

private:
    struct Step
    {
        Sheet from;
        Sheet to;
        FilterValues before;
    };

    JumpSurface &m_surface;
    std::vector<Step> m_history; // the latest last
};

} // namespace dataview
