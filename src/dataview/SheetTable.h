#pragma once

#include "dataview/ListStateText.h"
#include "dataview/Sheet.h"
#include "dataview/SheetLoading.h"
#include "contract/ListContract.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QPushButton;
class QWidget;
class TDateTimePicker;
class TFPlivoraDaten;
class TLabeledEdit;
class TShape;
class TStringGrid;
struct ListPrint;

namespace dataview {

class ListStatePresenter;
class PaintPacer;

// One sheet of the data window: its controls, its files, its list and the
// loading of that list. The window loops over a table of these.
struct DataSheet
{
    Sheet sheet;
    QString caption;
    const contract::ListContract *list;
    QString widthFile;
    QString exportFile;
    const ListPrint *print;

    QWidget *page;
    TStringGrid *grid;
    TShape *lamp;
    TLabeledEdit *counter;
    QPushButton *reload;
    QPushButton *exportButton;
    QPushButton *printButton;
    // The filter inputs, each with the query field it fills. Pickers come in
    // pairs of "nach" (from) and "vor" (to).
    std::vector<std::pair<contract::Field, TLabeledEdit *>> edits;
    std::vector<std::pair<contract::Field, TDateTimePicker *>> pickers;

    bool *reloadFlag;
    bool *endFlag;
    // The wearer sheet asks for its reload before the width file is written,
    // the item sheets only after it was written.
    bool reloadBeforeWidthFile;

    // The window's own handlers of this sheet, by their names there.
    std::function<void()> init, reloadClick, exportClick, printClick;
    std::function<void(bool)> buttonControl;

    std::unique_ptr<SheetLoading> loading;
    ListStatePresenter *presenter = nullptr;

    // Counts the reloads asked for, so an error box that had to wait can
    // tell whether its list has been loaded anew since.
    unsigned reloads = 0;
    std::exception_ptr waitingError{};
    unsigned waitingSince = 0;

    // Each header into the first empty header cell, so running this again
    // never writes a header twice or shifts one.
    void fillHeaders();
    // Every filter the list's chunk query carries, from its input, into the list's record.
    void copyFilters();
    ListStateFacts stateFacts() const;
    TLabeledEdit *editFor(contract::Field field) const;
    TDateTimePicker *pickerFor(contract::Field field) const;
    // Every filter input, in the order of the query.
    QList<QWidget *> filterInputs() const;
};

using SheetTable = std::vector<std::unique_ptr<DataSheet>>;

// The table of the window's sheets in page order, over controls that exist;
// guardOf gives the guard each sheet's loading steps run in.
SheetTable makeSheetTable(TFPlivoraDaten &window, PaintPacer &pacer, const std::function<Guard(Sheet)> &guardOf);

// A picker that opens a date range ("nach") rather than closing it ("vor").
bool opensRange(contract::Field field);

} // namespace dataview
