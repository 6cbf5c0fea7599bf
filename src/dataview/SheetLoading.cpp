/*
 * Implements the lamp and counter that a sheet's loader writes to. Each show call updates a widget
 * and marks a change, announceChange() passes a marked change on once, and
 * processPendingMessages() lets the pacer paint.
 */
#include "dataview/SheetLoading.h"

#include "dataview/DataWindowLayout.h"
#include "dataview/PaintPacer.h"
#include "dataview/widgets/TLabeledEdit.h"
#include "dataview/widgets/TShape.h"

namespace dataview {

namespace {

} // namespace

SheetControls::SheetControls(TShape *lamp, TLabeledEdit *counter, PaintPacer &pacer, std::function<void()> initSheet)
    : m_lamp(lamp), m_counter(counter), m_pacer(pacer), m_initSheet(std::move(initSheet))
{
}

QColor lampColour(Lamp lamp)
{
    switch (lamp) {
    case Lamp::Maroon: return lampMaroon;
    case Lamp::Red: return QColor(255, 0, 0);
    case Lamp::Yellow: return QColor(255, 255, 0);
    case Lamp::Lime: return QColor(0, 255, 0);
    }
    return lampMaroon;
}

void SheetControls::showLamp(Lamp colour)
{
    m_lamp->setPenColor(lampColour(colour));
    m_lastLamp = colour;
    m_changed = true;
}

void SheetControls::showCounter(const QString &text)
{
    if (m_counter->text() != text)
        m_counter->setText(text);
    // A change is marked even when the text was the same.
    m_changed = true;
}

void SheetControls::processPendingMessages()
{
    m_pacer.paintNowIfDue(m_lamp);
}

void SheetControls::announceChange()
{
    if (m_changed && m_onChange)
        m_onChange();
    // Cleared even without a handler, so changes made before onChange() is set are not carried
    // over.
    m_changed = false;
}

} // namespace dataview
