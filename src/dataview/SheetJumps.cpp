/*
 * Holds the table of context-menu jumps between the sheets and carries jumps out on a JumpSurface.
 * Each jump is recorded in a bounded history that goBack() unwinds one step at a time.
 */
#include "dataview/SheetJumps.h"

namespace dataview {

namespace {

using contract::Field;

// Grouped by the sheet they start from.
constexpr Jump jumps[] = {
    {Sheet::Wearers, "Wäsche des Trägers anzeigen", Sheet::Items, "TraegerNr", Field::WearerNumber},
    {Sheet::Wearers, "Waschvorgänge des Trägers anzeigen", Sheet::Washes, "TraegerNr", Field::WearerNumber},
    {Sheet::Items, "Waschvorgänge des Teils anzeigen", Sheet::Washes, "WaescheID", Field::ItemId},
    {Sheet::Items, "Träger anzeigen", Sheet::Wearers, "TraegerNr", Field::WearerNumber},
    {Sheet::Washes, "Teil anzeigen", Sheet::Items, "WaescheID", Field::ItemId},
    {Sheet::Washes, "Träger anzeigen", Sheet::Wearers, "TraegerNr", Field::WearerNumber},
};

} // namespace

std::span<const Jump> jumpsFrom(Sheet sheet)
{
    const std::span<const Jump> all(jumps);
    std::size_t first = 0;
    // The scan relies on the table being grouped by starting sheet; a sheet with no entries gets
    // an empty span.
    while (first < all.size() && all[first].from != sheet)
        ++first;
    std::size_t last = first;
    while (last < all.size() && all[last].from == sheet)
        ++last;
    return all.subspan(first, last - first);
}

bool SheetJumps::jump(const Jump &jump, const QString &value)
{
    if (value.isEmpty())
        return false;
    // The target's filters are saved before clearFilters wipes them.
    m_history.push_back({m_surface.sheetOnTop(), jump.to, m_surface.filters(jump.to)});
    // Beyond 20 steps the oldest is dropped.
    if (m_history.size() > maxHistory)
        m_history.erase(m_history.begin());
    m_surface.showSheet(jump.to);
    m_surface.clearFilters(jump.to);
    m_surface.setFilters(jump.to, {{jump.filter, value, {}}});
    m_surface.pressReload(jump.to);
    return true;
}

bool SheetJumps::goBack()
{
    if (m_history.empty())
        return false;
    const Step step = m_history.back();
    m_history.pop_back();
    // Filters are restored and the reload is pressed while the jumped-to sheet is still on top,
    // before the earlier sheet is shown.
    m_surface.setFilters(step.to, step.before);
    m_surface.pressReload(step.to);
    m_surface.showSheet(step.from);
    return true;
}

} // namespace dataview
