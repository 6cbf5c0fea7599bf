#include "dataview/UPlivoraDaten.h"

#include "dataview/DataWindowLayout.h"
#include "dataview/EvaluationPage.h"
#include "dataview/ListStateText.h"
#include "dataview/PaintPacer.h"
#include "dataview/SheetKeys.h"
#include "dataview/SheetLayout.h"
#include "dataview/SheetTable.h"
#include "dataview/WindowJumps.h"
#include "dataview/widgets/ColumnWidthFile.h"
#include "dataview/widgets/TDateTimePicker.h"
#include "dataview/widgets/TLabeledEdit.h"
#include "dataview/widgets/TShape.h"
#include "dataview/widgets/TStringGrid.h"
#include "output/CsvExport.h"
#include "output/PrintComponents.h"
#include "platform/ErrorBox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>

#include <array>
#include <utility>

TFPlivoraDaten *FPlivoraDaten = nullptr;

using dataview::DataSheet;

TFPlivoraDaten::TFPlivoraDaten(QWidget *parent) : QWidget(parent)
{
    dataview::layOutDataWindow(*this);
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    fillSheets();
    TabSheetAuswertungen = new dataview::EvaluationPage([this] { return Printing; });
    // Like the lists, it scrolls rather than hold the window at its size.
    auto *evaluationArea = new QScrollArea;
    evaluationArea->setFrameShape(QFrame::NoFrame);
    evaluationArea->setWidgetResizable(true);
    evaluationArea->setWidget(TabSheetAuswertungen);
    PageControlData->addTab(evaluationArea, QStringLiteral("Auswertungen"));
    connectHandlers();
    connectKeys();
    m_jumps = new dataview::WindowJumps(this, PageControlData, m_sheets, [this](DataSheet &s) { resetPickers(s); });
    FormCreate();
    presentStates();
}

TFPlivoraDaten::~TFPlivoraDaten()
{
    if (FPlivoraDaten == this)
        FPlivoraDaten = nullptr;
}

void TFPlivoraDaten::fillSheets()
{
    m_pacer = new dataview::PaintPacer(this);
    m_sheets = dataview::makeSheetTable(*this, *m_pacer, [this](Sheet sheet) {
        return [this, sheet](const std::function<void()> &step) { return runListStep(sheetAt(sheet), step); };
    });
    for (auto &sheet : m_sheets) {
        // Each sheet scrolls inside its page and its grid follows the window.
        auto *area = new SheetScrollArea(sheet->page, PageControlData, PageControlData->size());
        area->addStretching(sheet->grid);
        PageControlData->addTab(area, sheet->caption);
        sheet->grid->setAccessibleName(QStringLiteral("Liste „%1“").arg(sheet->caption));
        sheet->counter->setAccessibleName(sheet->counter->labelCaption());
        sheet->lamp->setAccessibleName(QStringLiteral("Ladezustand"));
        sheet->loading->setOutcomeHandler(
            [this, loading = sheet->loading.get()](std::exception_ptr e) { takeOutcome(*loading, e); });
    }
}

DataSheet &TFPlivoraDaten::sheetAt(Sheet sheet) const
{
    return *m_sheets[static_cast<std::size_t>(pageIndexOf(sheet))];
}

void TFPlivoraDaten::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    dataview::placePageControl(*this);
}

void TFPlivoraDaten::connectHandlers()
{
    for (auto &sheet : m_sheets) {
        connect(sheet->reload, &QPushButton::clicked, this, [this, h = sheet->reloadClick] { runHandler(h); });
        connect(sheet->exportButton, &QPushButton::clicked, this, [this, h = sheet->exportClick] { runHandler(h); });
        connect(sheet->printButton, &QPushButton::clicked, this, [this, h = sheet->printClick] { runHandler(h); });
    }
    connect(Timer1, &QTimer::timeout, this, [this] { runHandler([this] { Timer1Timer(); }); });
}

void TFPlivoraDaten::connectKeys()
{
    std::array<dataview::SheetKeyTargets, 4> targets{};
    for (std::size_t i = 0; i < 3 && i < m_sheets.size(); ++i) {
        const DataSheet &s = *m_sheets[i];
        targets[i] = {s.reload, s.exportButton, s.printButton, s.filterInputs()};
    }
    const dataview::EvaluationPage &evaluation = *TabSheetAuswertungen;
    targets[3] = {evaluation.BitBtnAuswBerechnen, evaluation.BitBtnAuswExport, evaluation.BitBtnAuswDrucken, {}};
    m_keys = new dataview::SheetKeys(this, PageControlData, targets);
}

void TFPlivoraDaten::presentStates()
{
    for (auto &sheet : m_sheets) {
        DataSheet *s = sheet.get();
        s->presenter = new dataview::ListStatePresenter(
            {s->lamp, s->counter, s->exportButton, s->printButton}, [s] { return s->stateFacts(); }, this);
        s->loading->view().onChange([presenter = s->presenter] { presenter->refresh(); });
        s->presenter->refresh();
    }
}

void TFPlivoraDaten::FormCreate()
{
    InitBewohnerSheet();
    InitWaescheSheet();
    InitWaschSheet();
    IntRunning = false;
}

bool TFPlivoraDaten::isOnTop(const DataSheet &sheet) const
{
    return PageControlData->currentIndex() == pageIndexOf(sheet.sheet);
}

bool TFPlivoraDaten::isPaused(Sheet sheet) const
{
    return sheetAt(sheet).loading->isPaused();
}

void TFPlivoraDaten::initSheet(DataSheet &sheet)
{
    sheet.fillHeaders();
    *sheet.endFlag = false;
    sheet.lamp->makeSquareDisc();
}

void TFPlivoraDaten::InitBewohnerSheet()
{
    initSheet(sheetAt(Sheet::Wearers));
}

void TFPlivoraDaten::InitWaescheSheet()
{
    initSheet(sheetAt(Sheet::Items));
}

void TFPlivoraDaten::InitWaschSheet()
{
    initSheet(sheetAt(Sheet::Washes));
}

void TFPlivoraDaten::resetPickers(DataSheet &sheet)
{
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto &[field, picker] : sheet.pickers) {
        if (dataview::opensRange(field))
            picker->setDate(QDate(2000, 1, 1));
        else
            picker->setDateTime(now);
    }
}

void TFPlivoraDaten::FormShow()
{
    // The count replies come back one after the other; each later step runs
    // once the one before has its reply. Every step runs even when one fails,
    // so the window never stays dead; the first error is shown once at the end.
    // Until then the sheets take no input: a "Neu Laden" before the widths are
    // read would write default widths over the user's width file.
    m_showing = true;
    m_showError.reset();
    PageControlData->setEnabled(false);
    showStep(0);
}

void TFPlivoraDaten::showStep(std::size_t index)
{
    // Per sheet: its count, then its date pickers; after the last, the end.
    if (index == m_sheets.size()) {
        finishShow();
        return;
    }
    countStep(*m_sheets[index], [this, index] {
        resetPickers(*m_sheets[index]);
        showStep(index + 1);
    });
}

void TFPlivoraDaten::countStep(DataSheet &sheet, std::function<void()> next)
{
    if (sheet.loading->counted()) {
        next();
        return;
    }
    auto outcome = [this, &sheet, next](std::exception_ptr error) {
        platform::runGuarded([&] {
            if (error) {
                sheet.lamp->setPenColor(dataview::lampMaroon);
                if (!m_showError) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception &e) {
                        m_showError = platform::errorMessage(e);
                    }
                }
            }
            next();
        });
    };
    try {
        sheet.loading->count(outcome);
    } catch (...) {
        outcome(std::current_exception());
    }
}

void TFPlivoraDaten::finishShow()
{
    for (auto &sheet : m_sheets) {
        try {
            dataview::loadWidthFile(*sheet->grid, sheet->widthFile);
        } catch (const std::exception &error) {
            if (!m_showError)
                m_showError = platform::errorMessage(error);
        }
    }
    PageControlData->setCurrentIndex(pageIndexOf(Sheet::Wearers));
    PageControlData->setEnabled(true);
    focusSheetOnTop();
    m_showing = false;
    Timer1->start();
    if (m_showError) {
        const platform::MessageOwner owner(this); // over this window, wherever the focus is
        showBox([this] { platform::showErrorBox(*m_showError); });
    }
    emit showFinished();
}

void TFPlivoraDaten::focusSheetOnTop()
{
    // The sheets took no input while the counts were out, so a window that
    // became active meanwhile has nothing with the focus and takes no keys.
    if (isAncestorOf(QApplication::focusWidget()))
        return;
    if (QWidget *first = dataview::firstControlOf(sheetAt(static_cast<Sheet>(PageControlData->currentIndex())).page))
        first->setFocus(Qt::OtherFocusReason);
}

void TFPlivoraDaten::setLoadInterval(int milliseconds)
{
    m_loadInterval = milliseconds;
    // At pace 0 each reply brings the next tick at once; this slow beat only
    // picks up what the user does meanwhile (another sheet, "Neu Laden").
    Timer1->setInterval(milliseconds > 0 ? milliseconds : 20);
    for (auto &sheet : m_sheets)
        sheet->loading->setGrowingRetryWait(milliseconds == 0);
}

void TFPlivoraDaten::takeOutcome(dataview::SheetLoading &loading, std::exception_ptr error)
{
    // The error box of a failed reply is shown with the tick guard held, so
    // no tick runs underneath it.
    const bool held = IntRunning;
    IntRunning = true;
    loading.takeOutcome(error);
    IntRunning = held;
    announceChanges();
    // At pace 0 the reply is placed and the next chunk asked for right away.
    if (m_loadInterval == 0 && Timer1->isActive())
        platform::runGuarded([this] { Timer1Timer(); });
}

bool TFPlivoraDaten::runListStep(DataSheet &sheet, const std::function<void()> &step)
{
    try {
        step();
        return true;
    } catch (...) {
        if (!m_boxOpen)
            showError(std::current_exception());
        else if (!sheet.waitingError) {
            // Its list pauses now; the box waits until the open one is closed.
            sheet.waitingError = std::current_exception();
            sheet.waitingSince = sheet.reloads;
        }
        return false;
    }
}

void TFPlivoraDaten::runHandler(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        showError(std::current_exception());
    }
}

void TFPlivoraDaten::showError(std::exception_ptr error)
{
    showBox([error] { platform::runGuarded([error] { std::rethrow_exception(error); }); });
}

void TFPlivoraDaten::showBox(const std::function<void()> &box)
{
    // No tick runs underneath a box, and no second box stands over it.
    const bool held = IntRunning;
    IntRunning = true;
    m_boxOpen = true;
    box();
    m_boxOpen = false;
    IntRunning = held;
    showWaitingErrors();
}

void TFPlivoraDaten::showWaitingErrors()
{
    for (auto &sheet : m_sheets) {
        const std::exception_ptr error = std::exchange(sheet->waitingError, nullptr);
        // A list loaded anew since has left that error behind.
        if (error && sheet->reloads == sheet->waitingSince)
            showError(error);
    }
}

void TFPlivoraDaten::announceChanges()
{
    for (auto &sheet : m_sheets)
        sheet->loading->view().announceChange();
}

void TFPlivoraDaten::FormHide()
{
    Timer1->stop();
}

void TFPlivoraDaten::FormClose()
{
    // Closing this window always ends the program: the login window never
    // comes back, so a hidden data window would leave nothing to reach.
    QCoreApplication::quit();
}

void TFPlivoraDaten::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) { // a restore from the task bar is no new show
        const platform::MessageOwner owner(this);
        platform::runGuarded([this] { FormShow(); });
    }
}

void TFPlivoraDaten::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        FormHide();
}

void TFPlivoraDaten::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    platform::runGuarded([this] { FormClose(); });
}

void TFPlivoraDaten::reloadSheet(DataSheet &sheet)
{
    sheet.copyFilters();
    const auto requestReload = [&sheet] {
        *sheet.reloadFlag = true;
        ++sheet.reloads;
    };
    if (sheet.reloadBeforeWidthFile)
        requestReload();
    dataview::saveWidthFile(*sheet.grid, sheet.widthFile);
    if (!sheet.reloadBeforeWidthFile)
        requestReload();
}

void TFPlivoraDaten::BitBtnBewLadenClick()
{
    reloadSheet(sheetAt(Sheet::Wearers));
}

void TFPlivoraDaten::BitBtnWaeLadenClick()
{
    reloadSheet(sheetAt(Sheet::Items));
}

void TFPlivoraDaten::BitBtnWaschLadenClick()
{
    reloadSheet(sheetAt(Sheet::Washes));
}

void TFPlivoraDaten::Timer1Timer()
{
    if (IntRunning)
        return;
    if (!isVisible()) {
        Timer1->stop();
        return;
    }
    IntRunning = true;
    // The page is asked again before each list. A list whose step failed has
    // shown its error box while the guard was still held, so no tick ran
    // underneath it; the failure ends the tick.
    for (auto &sheet : m_sheets) {
        if (isOnTop(*sheet) && !sheet->loading->serve())
            break;
    }
    IntRunning = false;
    announceChanges();
}

void TFPlivoraDaten::AddBewohnerDataToSheet()
{
    sheetAt(Sheet::Wearers).loading->readRows();
}

void TFPlivoraDaten::AddWaescheDataToSheet()
{
    sheetAt(Sheet::Items).loading->readRows();
}

void TFPlivoraDaten::AddWaschDataToSheet()
{
    sheetAt(Sheet::Washes).loading->readRows();
}

void TFPlivoraDaten::buttonControl(DataSheet &sheet, bool on)
{
    sheet.exportButton->setEnabled(on);
    sheet.printButton->setEnabled(on);
    sheet.reload->setEnabled(on);
}

void TFPlivoraDaten::BewButtonControl(bool Status)
{
    buttonControl(sheetAt(Sheet::Wearers), Status);
}

void TFPlivoraDaten::WaeButtonControl(bool Status)
{
    buttonControl(sheetAt(Sheet::Items), Status);
}

void TFPlivoraDaten::WaschButtonControl(bool Status)
{
    buttonControl(sheetAt(Sheet::Washes), Status);
}

void TFPlivoraDaten::exportSheet(DataSheet &sheet)
{
    sheet.buttonControl(false);
    try {
        output::writeGridCsv(*sheet.grid->gridModel(), sheet.exportFile);
    } catch (...) {
        sheet.buttonControl(true);
        throw;
    }
    sheet.buttonControl(true);
}

void TFPlivoraDaten::BitBtnBewExportClick()
{
    exportSheet(sheetAt(Sheet::Wearers));
}

void TFPlivoraDaten::BitBtnWaeExportClick()
{
    exportSheet(sheetAt(Sheet::Items));
}

void TFPlivoraDaten::BitBtnWaschExportClick()
{
    exportSheet(sheetAt(Sheet::Washes));
}

void TFPlivoraDaten::printSheet(DataSheet &sheet)
{
    Printing->printGrid(*sheet.grid->gridModel(), *sheet.print);
}

void TFPlivoraDaten::BitBtnBewDruckenClick()
{
    printSheet(sheetAt(Sheet::Wearers));
}

void TFPlivoraDaten::BitBtnWaeDruckenClick()
{
    printSheet(sheetAt(Sheet::Items));
}

void TFPlivoraDaten::BitBtnWaschDruckClick()
{
    printSheet(sheetAt(Sheet::Washes));
}
