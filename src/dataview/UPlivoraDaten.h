#pragma once

#include "dataview/Sheet.h"

#include <QWidget>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class TDateTimePicker;
class TLabeledEdit;
class TShape;
class TStringGrid;
class TFPlivoraCom;
class PrintComponents;
namespace dataview {
class EvaluationPage;
struct DataSheet;
class PaintPacer;
class SheetKeys;
class SheetLoading;
class WindowJumps;
} // namespace dataview

// The data window: three sheets, each a filtered list that the timer loads
// chunk by chunk into its grid.
class TFPlivoraDaten : public QWidget
{
    Q_OBJECT

public:
    explicit TFPlivoraDaten(QWidget *parent = nullptr);
    ~TFPlivoraDaten() override;

    // Controls, named as on screen.
    QTabWidget *PageControlData;
    QWidget *TabSheetBewohner;
    QWidget *TabSheetWaesche;
    QWidget *TabSheetWaschvorgaenge;

    TStringGrid *StringGridBewohner;
    TLabeledEdit *DatenBew;
    TLabeledEdit *LabeledEditBewNr;
    TLabeledEdit *LabeledEditBewVorname;
    TLabeledEdit *LabeledEditBewName;
    TLabeledEdit *LabeledEditWohnbereich;
    QPushButton *BitBtnBewLaden;
    QPushButton *BitBtnBewExport;
    QPushButton *BitBtnBewDrucken;
    TShape *ShapeStatusBew;

    TStringGrid *StringGridWaesche;
    TLabeledEdit *LabeledEditWaeWaescheID;
    TLabeledEdit *LabeledEditWaeVorname;
    TLabeledEdit *LabeledEditWaeName;
    TLabeledEdit *LabeledEditWaeArtNr;
    QPushButton *BitBtnWaeLaden;
    TLabeledEdit *DatenWae;
    TLabeledEdit *LabeledEditWaeArtikel;
    TLabeledEdit *LabeledEditWaeLetzteCharge;
    TLabeledEdit *LabeledEditWaeBewNr;
    TLabeledEdit *LabeledEditWaeMaxWasch;
    TLabeledEdit *LabeledEditWaeAnzWasch;
    TLabeledEdit *LabeledEditWaeGroesse;
    TDateTimePicker *DateTimePickerWAEAngNach;
    TDateTimePicker *DateTimePickerWAEAngVor;
    TDateTimePicker *DateTimePickerWAEEingNach;
    TDateTimePicker *DateTimePickerWAEEingVor;
    TDateTimePicker *DateTimePickerWAEAusgNach;
    TDateTimePicker *DateTimePickerWAEAusgVor;
    QLabel *Label7, *Label8, *Label9, *Label10, *Label11, *Label12;
    QPushButton *BitBtnWaeExport;
    QPushButton *BitBtnWaeDrucken;
    TShape *ShapeStatusWae;

    QPushButton *BitBtnWaschLaden;
    TLabeledEdit *DatenWasch;
    TStringGrid *StringGridWaschVG;
    TLabeledEdit *LabeledEditWaschWaescheID;
    TLabeledEdit *LabeledEditWaschBewNr;
    TLabeledEdit *LabeledEditWaschVorname;
    TLabeledEdit *LabeledEditWaschName;
    TLabeledEdit *LabeledEditWaschArtNr;
    TLabeledEdit *LabeledEditWaschArtikel;
    TLabeledEdit *LabeledEditWaschCharge;
    QPushButton *BitBtnWaschDruck;
    TLabeledEdit *LabeledEditWaschGroesse;
    TLabeledEdit *LabeledEditWaschMaxWasch;
    TLabeledEdit *LabeledEditWaschAnzWasch;
    TDateTimePicker *DateTimePickerWaschAngNach;
    TDateTimePicker *DateTimePickerWaschAngVor;
    TDateTimePicker *DateTimePickerWaschEingNach;
    TDateTimePicker *DateTimePickerWaschEingVor;
    TDateTimePicker *DateTimePickerWaschAusgNach;
    TDateTimePicker *DateTimePickerWaschAusgVor;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
    QPushButton *BitBtnWaschExport;
    TShape *ShapeStatusWasch;

    QTimer *Timer1;

    // The fourth sheet, after the three lists; the tick serves no list while it is on top.
    dataview::EvaluationPage *TabSheetAuswertungen = nullptr;

    // The login window's print components; printing fills their data set and runs their report.
    PrintComponents *Printing = nullptr;

    bool IntRunning = false;
    bool ReloadBewohner = false;
    bool ReloadWaesche = false;
    bool ReloadWasch = false;
    bool NoMoreBew = false;
    bool NoMoreWae = false;
    bool NoMoreWasch = false;

    void FormCreate();
    void FormShow();
    void FormHide();
    void FormClose();

    void InitBewohnerSheet();
    void InitWaescheSheet();
    void InitWaschSheet();

    void BitBtnBewLadenClick();
    void BitBtnWaeLadenClick();
    void BitBtnWaschLadenClick();

    void BitBtnBewExportClick();
    void BitBtnWaeExportClick();
    void BitBtnWaschExportClick();
    void BewButtonControl(bool Status);
    void WaeButtonControl(bool Status);
    void WaschButtonControl(bool Status);

    void BitBtnBewDruckenClick();
    void BitBtnWaeDruckenClick();
    void BitBtnWaschDruckClick();

    void Timer1Timer();
    void AddBewohnerDataToSheet();
    void AddWaescheDataToSheet();
    void AddWaschDataToSheet();

    // A list whose exchange or row walk failed waits for its "Neu Laden".
    bool isPaused(Sheet sheet) const;
    bool isPaused(int pageIndex) const { return isPaused(static_cast<Sheet>(pageIndex)); }

    // Milliseconds between ticks ("LadeIntervall"); 0: the next chunk of the
    // list on top is asked for as soon as the previous reply is placed.
    void setLoadInterval(int milliseconds);
    int loadInterval() const { return m_loadInterval; }
    // The show sequence (counts, pickers, widths, first sheet, timer) is still
    // waiting for a count reply; meanwhile the sheets take no input.
    bool isShowing() const { return m_showing; }
    // The rows' jumps to the other sheets and back (Alt+Left).
    dataview::WindowJumps *jumps() const { return m_jumps; }

signals:
    // The show sequence has ended, its error box (if any) closed.
    void showFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The sheet a handler of the given sheet works on.
    dataview::DataSheet &sheetAt(Sheet sheet) const;
    void fillSheets();
    void connectHandlers();
    void connectKeys();
    bool isOnTop(const dataview::DataSheet &sheet) const;
    void showStep(std::size_t index);
    void countStep(dataview::DataSheet &sheet, std::function<void()> next);
    void finishShow();
    void focusSheetOnTop();
    void takeOutcome(dataview::SheetLoading &loading, std::exception_ptr error);
    bool runListStep(dataview::DataSheet &sheet, const std::function<void()> &step);
    void runHandler(const std::function<void()> &handler);
    void showError(std::exception_ptr error);
    void showBox(const std::function<void()> &box);
    void showWaitingErrors();
    void announceChanges();
    void initSheet(dataview::DataSheet &sheet);
    void reloadSheet(dataview::DataSheet &sheet);
    void exportSheet(dataview::DataSheet &sheet);
    void printSheet(dataview::DataSheet &sheet);
    void buttonControl(dataview::DataSheet &sheet, bool on);
    void resetPickers(dataview::DataSheet &sheet);
    void presentStates();

    std::vector<std::unique_ptr<dataview::DataSheet>> m_sheets; // in page order
    dataview::PaintPacer *m_pacer = nullptr;
    int m_loadInterval = 500;
    bool m_showing = false;
    bool m_boxOpen = false; // one error box at a time
    std::optional<QString> m_showError; // the first error of the show sequence
    dataview::SheetKeys *m_keys = nullptr;
    dataview::WindowJumps *m_jumps = nullptr;
};

extern TFPlivoraDaten *FPlivoraDaten;
