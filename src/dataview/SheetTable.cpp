/*
 * Describes the three data sheets and builds them. One DataSheet per list binds its contract, file
 * names, print components, widgets, flags, click handlers and loading object, and its methods read
 * only from these. fillHeaders() labels the grid, copyFilters() moves the filter inputs into the
 * list's record, stateFacts() gathers what ListStateText turns into words, and filterInputs()
 * lists the filter inputs in query order. makeSheetTable() builds the sheets in the order wearers,
 * items, washes.
 */
#include "dataview/SheetTable.h"

#include "dataview/UPlivoraDaten.h"
#include "dataview/widgets/TDateTimePicker.h"
#include "dataview/widgets/TLabeledEdit.h"
#include "dataview/widgets/TStringGrid.h"
#include "exchange/ContractText.h"
#include "output/PrintComponents.h"
#include "platform/DateText.h"

#include <QDir>

#include <algorithm>

namespace dataview {

using contract::Field;

void DataSheet::fillHeaders()
{
    // Each caption goes into the first header cell still empty, so captions already present keep
    // their place. With three columns and cell 1 filled, the first caption lands in 0 and the
    // second in 2; the third finds no empty cell and is dropped.
    for (const contract::Column &column : list->columns) {
        const QString header = exchange::contractText(column.caption);
        for (int col = 0; col < grid->colCount(); ++col) {
            if (grid->cell(col, 0).isEmpty()) {
                grid->setCell(col, 0, header);
                break;
            }
        }
    }
}

void DataSheet::copyFilters()
{
    // Only the chunk query's parameters are copied, and an edit takes precedence over a picker for
    // the same field. A parameter with neither leaves the record's value as it was.
    for (const contract::Parameter &parameter : list->chunkQuery) {
        // Edit text goes through filterText with its parameter, and a picker's date goes through
        // dateText.
        if (const TLabeledEdit *edit = editFor(parameter.field))
            loading->setFilter(parameter.field, exchange::filterText(parameter, edit->text()));
        else if (const TDateTimePicker *picker = pickerFor(parameter.field))
            loading->setFilter(parameter.field, platform::dateText(picker->date()));
    }
}

ListStateFacts DataSheet::stateFacts() const
{
    ListStateFacts f;
    // The lamp is what the view recorded last, not read back from the shape.
    f.lamp = loading->view().lastLamp();
    f.paused = loading->isPaused();
    f.ended = *endFlag;
    // Row 0 is the header and the last row is the empty trailing one: 12 grid rows mean 10
    // records, and fewer than 2 rows count as 0.
    f.rowsPlaced = std::max(0, grid->rowCount() - 2);
    // Resolved against the working directory at each call, so a change of directory shows in the
    // next tooltip.
    f.exportPath = QDir::toNativeSeparators(QDir::current().absoluteFilePath(exportFile));
    f.printDataPath = QDir::toNativeSeparators(QDir::current().absoluteFilePath(print->dataFile));
    return f;
}

TLabeledEdit *DataSheet::editFor(contract::Field field) const
{
    // The first pair with the field wins; null when the sheet has no edit for it.
    for (const auto &[f, edit] : edits)
        if (f == field)
            return edit;
    return nullptr;
}

TDateTimePicker *DataSheet::pickerFor(contract::Field field) const
{
    for (const auto &[f, picker] : pickers)
        if (f == field)
            return picker;
    return nullptr;
}

QList<QWidget *> DataSheet::filterInputs() const
{
    QList<QWidget *> inputs;
    // Inputs come in chunk query order, an edit before a picker for the same field; inputs for
    // fields outside the query are left out.
    for (const contract::Parameter &parameter : list->chunkQuery) {
        if (QWidget *edit = editFor(parameter.field))
            inputs << edit;
        else if (QWidget *picker = pickerFor(parameter.field))
            inputs << picker;
    }
    return inputs;
}

bool opensRange(contract::Field field)
{
    // True only for the three lower-bound date fields.
    return field == Field::CreatedAfter || field == Field::ReceivedAfter || field == Field::DispatchedAfter;
}

// Every handler captures `w` by reference and every loading keeps `pacer`, so both must outlive
// the table; guardOf is called once per sheet, here.
SheetTable makeSheetTable(TFPlivoraDaten &w, PaintPacer &pacer, const std::function<Guard(Sheet)> &guardOf)
{
    SheetTable table;
    // Each loading gets the same reload and end flags the sheet points to, and the same init as
    // the sheet's own, so loader and sheet see one flag. Wearers have four edits and no date
    // pickers, and theirs is the only sheet with reloadBeforeWidthFile set.
    table.push_back(std::make_unique<DataSheet>(DataSheet{
        .sheet = Sheet::Wearers,
        .caption = QStringLiteral("Träger"),
        .list = &contract::wearers,
        .widthFile = QStringLiteral("PlivoraBewohner.Col"),
        .exportFile = QStringLiteral("Bewohner.csv"),
        .print = &PrintComponents::bewohner,
        .page = w.TabSheetBewohner,
        .grid = w.StringGridBewohner,
        .lamp = w.ShapeStatusBew,
        .counter = w.DatenBew,
        .reload = w.BitBtnBewLaden,
        .exportButton = w.BitBtnBewExport,
        .printButton = w.BitBtnBewDrucken,
        .edits = {{Field::WearerNumber, w.LabeledEditBewNr},
                  {Field::FirstName, w.LabeledEditBewVorname},
                  {Field::Surname, w.LabeledEditBewName},
                  {Field::LivingArea, w.LabeledEditWohnbereich}},
        .pickers = {},
        .reloadFlag = &w.ReloadBewohner,
        .endFlag = &w.NoMoreBew,
        .reloadBeforeWidthFile = true,
        .init = [&w] { w.InitBewohnerSheet(); },
        .reloadClick = [&w] { w.BitBtnBewLadenClick(); },
        .exportClick = [&w] { w.BitBtnBewExportClick(); },
        .printClick = [&w] { w.BitBtnBewDruckenClick(); },
        .buttonControl = [&w](bool on) { w.BewButtonControl(on); },
        .loading = std::make_unique<BewohnerLoading>(
            SheetControls(w.ShapeStatusBew, w.DatenBew, pacer, [&w] { w.InitBewohnerSheet(); }),
            *w.StringGridBewohner->gridModel(), w.ReloadBewohner, w.NoMoreBew, contract::wearers,
            guardOf(Sheet::Wearers)),
    }));
    // Items filter on ten edits and six date pickers: an after and a before picker each for the
    // created, received and dispatched dates.
    table.push_back(std::make_unique<DataSheet>(DataSheet{
        .sheet = Sheet::Items,
        .caption = QStringLiteral("Wäsche"),
        .list = &contract::items,
        .widthFile = QStringLiteral("PlivoraWaesche.Col"),
        .exportFile = QStringLiteral("Wäsche.csv"),
        .print = &PrintComponents::waesche,
        .page = w.TabSheetWaesche,
        .grid = w.StringGridWaesche,
        .lamp = w.ShapeStatusWae,
        .counter = w.DatenWae,
        .reload = w.BitBtnWaeLaden,
        .exportButton = w.BitBtnWaeExport,
        .printButton = w.BitBtnWaeDrucken,
        .edits = {{Field::ItemId, w.LabeledEditWaeWaescheID},
                  {Field::WearerNumber, w.LabeledEditWaeBewNr},
                  {Field::FirstName, w.LabeledEditWaeVorname},
                  {Field::Surname, w.LabeledEditWaeName},
                  {Field::ArticleNumber, w.LabeledEditWaeArtNr},
                  {Field::Article, w.LabeledEditWaeArtikel},
                  {Field::Batch, w.LabeledEditWaeLetzteCharge},
                  {Field::Size, w.LabeledEditWaeGroesse},
                  {Field::MaxWashes, w.LabeledEditWaeMaxWasch},
                  {Field::Washes, w.LabeledEditWaeAnzWasch}},
        .pickers = {{Field::CreatedAfter, w.DateTimePickerWAEAngNach},
                    {Field::CreatedBefore, w.DateTimePickerWAEAngVor},
                    {Field::ReceivedAfter, w.DateTimePickerWAEEingNach},
                    {Field::ReceivedBefore, w.DateTimePickerWAEEingVor},
                    {Field::DispatchedAfter, w.DateTimePickerWAEAusgNach},
                    {Field::DispatchedBefore, w.DateTimePickerWAEAusgVor}},
        .reloadFlag = &w.ReloadWaesche,
        .endFlag = &w.NoMoreWae,
        .reloadBeforeWidthFile = false,
        .init = [&w] { w.InitWaescheSheet(); },
        .reloadClick = [&w] { w.BitBtnWaeLadenClick(); },
        .exportClick = [&w] { w.BitBtnWaeExportClick(); },
        .printClick = [&w] { w.BitBtnWaeDruckenClick(); },
        .buttonControl = [&w](bool on) { w.WaeButtonControl(on); },
        .loading = std::make_unique<WaescheLoading>(
            SheetControls(w.ShapeStatusWae, w.DatenWae, pacer, [&w] { w.InitWaescheSheet(); }),
            *w.StringGridWaesche->gridModel(), w.ReloadWaesche, w.NoMoreWae, contract::items, guardOf(Sheet::Items)),
    }));
    // Washes take the same filter fields as items, on their own widgets.
    table.push_back(std::make_unique<DataSheet>(DataSheet{
        .sheet = Sheet::Washes,
        .caption = QStringLiteral("Waschvorgänge"),
        .list = &contract::washes,
        .widthFile = QStringLiteral("PlivoraWaschVG.Col"),
        .exportFile = QStringLiteral("Waschevorgänge.csv"),
        .print = &PrintComponents::waschVG,
        .page = w.TabSheetWaschvorgaenge,
        .grid = w.StringGridWaschVG,
        .lamp = w.ShapeStatusWasch,
        .counter = w.DatenWasch,
        .reload = w.BitBtnWaschLaden,
        .exportButton = w.BitBtnWaschExport,
        .printButton = w.BitBtnWaschDruck,
        .edits = {{Field::ItemId, w.LabeledEditWaschWaescheID},
                  {Field::WearerNumber, w.LabeledEditWaschBewNr},
                  {Field::FirstName, w.LabeledEditWaschVorname},
                  {Field::Surname, w.LabeledEditWaschName},
                  {Field::ArticleNumber, w.LabeledEditWaschArtNr},
                  {Field::Article, w.LabeledEditWaschArtikel},
                  {Field::Batch, w.LabeledEditWaschCharge},
                  {Field::Size, w.LabeledEditWaschGroesse},
                  {Field::MaxWashes, w.LabeledEditWaschMaxWasch},
                  {Field::Washes, w.LabeledEditWaschAnzWasch}},
        .pickers = {{Field::CreatedAfter, w.DateTimePickerWaschAngNach},
                    {Field::CreatedBefore, w.DateTimePickerWaschAngVor},
                    {Field::ReceivedAfter, w.DateTimePickerWaschEingNach},
                    {Field::ReceivedBefore, w.DateTimePickerWaschEingVor},
                    {Field::DispatchedAfter, w.DateTimePickerWaschAusgNach},
                    {Field::DispatchedBefore, w.DateTimePickerWaschAusgVor}},
        .reloadFlag = &w.ReloadWasch,
        .endFlag = &w.NoMoreWasch,
        .reloadBeforeWidthFile = false,
        .init = [&w] { w.InitWaschSheet(); },
        .reloadClick = [&w] { w.BitBtnWaschLadenClick(); },
        .exportClick = [&w] { w.BitBtnWaschExportClick(); },
        .printClick = [&w] { w.BitBtnWaschDruckClick(); },
        .buttonControl = [&w](bool on) { w.WaschButtonControl(on); },
        .loading = std::make_unique<WaschLoading>(
            SheetControls(w.ShapeStatusWasch, w.DatenWasch, pacer, [&w] { w.InitWaschSheet(); }),
            *w.StringGridWaschVG->gridModel(), w.ReloadWasch, w.NoMoreWasch, contract::washes, guardOf(Sheet::Washes)),
    }));
    return table;
}

} // namespace dataview
