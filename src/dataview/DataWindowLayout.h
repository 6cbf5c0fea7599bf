#pragma once

#include <QColor>

class QWidget;
class TFPlivoraDaten;

namespace dataview {

// The lamp's colour before a list has loaded anything.
inline const QColor lampMaroon(128, 0, 0);

// Creates the data window's controls in their places, with their captions,
// fonts and tab order, and sets each named member. The sheets are not yet on
// their pages: the window puts them there from its table of sheets.
void layOutDataWindow(TFPlivoraDaten &window);

// The page control keeps its design margins to the window's edges.
void placePageControl(TFPlivoraDaten &window);

// The first control of a sheet that takes the focus by Tab, or nullptr.
QWidget *firstControlOf(QWidget *sheet);

} // namespace dataview
