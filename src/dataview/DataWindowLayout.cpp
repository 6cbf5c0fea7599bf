/*
 * Builds the data window's three sheets and its page control in code, placing each control at
 * fixed pixel coordinates and storing it in the window's named members. The wearer sheet is placed
 * by explicit calls. The two item sheets share layoutItemSheet, which walks an ItemSheetLayout
 * whose places give both the creation order and the Tab order, and writes each new control through
 * the reference fields of ItemSheetMembers. layOutDataWindow must run before placePageControl,
 * which resizes the page control it creates. firstControlOf then follows the focus chain that
 * those tab orders set up.
 */
#include "dataview/DataWindowLayout.h"

#include "dataview/UPlivoraDaten.h"
#include "dataview/widgets/TDateTimePicker.h"
#include "dataview/widgets/TLabeledEdit.h"
#include "dataview/widgets/TShape.h"
#include "dataview/widgets/TStringGrid.h"
#include "contract/ListContract.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <array>

namespace dataview {

namespace {

// Sizes fonts in pixels rather than points; the window uses 11, and the page control and two of
// the grids use 16.
QFont tahoma(int pixelHeight)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelHeight);
    return font;
}

// The few places that know how the stand-in widgets are constructed.
TLabeledEdit *makeEdit(QWidget *sheet, const QString &label, int left, int top, int width = 98, int height = 27)
{
    // With the defaults, every labeled edit is 98 by 27 pixels; only the counter passes a size of
    // its own.
    auto *edit = new TLabeledEdit(sheet);
    edit->setLabelCaption(label);
    edit->setGeometry(left, top, width, height);
    return edit;
}

TLabeledEdit *makeCounter(QWidget *sheet, int left, int top)
{
    // The counter is a 139 by 24 labeled edit that is disabled and flat, so it shows a count but
    // takes no input, and Tab passes over it although it keeps a place in the chain.
    TLabeledEdit *counter = makeEdit(sheet, QStringLiteral("Datensätze"), left, top, 139, 24);
    counter->setEnabled(false);
    counter->setFlat(true);
    return counter;
}

QPushButton *makeButton(QWidget *sheet, const QString &caption, int left, int top)
{
    auto *button = new QPushButton(caption, sheet);
    // Every button shares the size 97 by 25; only its position differs.
    button->setGeometry(left, top, 97, 25);
    return button;
}

TDateTimePicker *makePicker(QWidget *sheet, int left, int top)
{
    auto *picker = new TDateTimePicker(sheet);
    // Pickers are 121 by 27; their caption label is made separately by makeLabel.
    picker->setGeometry(left, top, 121, 27);
    return picker;
}

// A caption that keeps its size fitting its text: the sheets take the page
// control's larger font only once they are on their pages, after the labels
// were made.
class CaptionLabel final : public QLabel
{
public:
    CaptionLabel(const QString &caption, QWidget *parent) : QLabel(caption, parent) { adjustSize(); }

protected:
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        // Without this, the label would keep the width measured in the font it had when made and
        // would cut off its caption in the page control's larger 16-pixel font.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            adjustSize();
    }
};

QLabel *makeLabel(QWidget *sheet, const QString &caption, int left, int top)
{
    auto *label = new CaptionLabel(caption, sheet);
    // Only moved, not resized, because CaptionLabel sizes itself.
    label->move(left, top);
    return label;
}

TShape *makeLamp(QWidget *sheet, int left, int top)
{
    auto *lamp = new TShape(sheet);
    // A square of 55 by 55; the pen colour is the only colour set here.
    lamp->setGeometry(left, top, 55, 55);
    lamp->setPenColor(lampMaroon);
    return lamp;
}

TStringGrid *makeGrid(QWidget *sheet, const contract::ListContract &list, int left, int top, int width, int height)
{
    auto *grid = new TStringGrid(sheet);
    // One grid column per column of the list's contract; the grid starts with two rows before
    // anything is loaded.
    grid->setColCount(static_cast<int>(list.columns.size()));
    grid->setRowCount(2);
    grid->setGeometry(left, top, width, height);
    return grid;
}

void chainTabOrder(std::initializer_list<QWidget *> widgets)
{
    // Links each widget to the next in the order given; a list of zero or one widget sets nothing,
    // and the last widget is not linked back to the first.
    QWidget *previous = nullptr;
    for (QWidget *w : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// The controls of an item sheet ("Wäsche", "Waschvorgänge"). The pickers run
// Ang, Eing, Ausg, each "nach" before "vor".
enum class ItemControl {
    // Order matters: firstPicker and the picker index k count from AngNach, so the six picker
    // enumerators must stay last and keep the order of pickerCaptions and of
    // ItemSheetMembers::pickers and labels.
    Grid,
    WaescheID,
    BewNr,
    Vorname,
    Name,
    ArtNr,
    Artikel,
    Charge,
    Groesse,
    MaxWasch,
    AnzWasch,
    Laden,
    Counter,
    Export,
    Drucken,
    AngNach,
    AngVor,
    EingNach,
    EingVor,
    AusgNach,
    AusgVor
};
// Must equal the number of enumerators; each layout below has this many places and lists every
// control exactly once.
constexpr int itemControlCount = 21;
// Equals 15, so AngNach maps to picker index 0 and AusgVor to 5.
constexpr int firstPicker = static_cast<int>(ItemControl::AngNach);

// One control's top-left corner on its sheet; widths and heights come from the make functions,
// apart from the grid height, which comes from the layout.
struct ItemPlace
{
    ItemControl control;
    int left, top;
    int labelLeft = 0, labelTop = 0; // pickers only: their caption label
};

// Where one item sheet puts its controls. The places are listed in tab
// order, which is also the order they are created in; the two sheets order
// and place them differently, irregular spots included.
struct ItemSheetLayout
{
    // Each entry's index is its position in the Tab chain; for example, Tab starts at Laden on the
    // Waschvorgänge sheet and at Grid on the Wäsche sheet.
    std::array<ItemPlace, itemControlCount> places;
    // The grid width is fixed at 1354 in layoutItemSheet; only the height differs per sheet.
    int gridHeight;
    // When true, the grid gets a 16-pixel Tahoma font of its own, as the wearer grid does.
    bool gridHasOwnFont;
    QString chargeCaption;
    // The lamp has no entry in places and stays outside the Tab chain.
    int lampLeft, lampTop;
    // Refers to a contract that lives outside the layout; only its column count is read, to size
    // the grid.
    const contract::ListContract &list;
};

// The values after the places follow ItemSheetLayout's field order: grid height 580 without its
// own font, the Charge edit captioned LetzteCharge, the lamp at (1157, 1), and columns from
// contract::items.
const ItemSheetLayout waescheLayout{{{{ItemControl::Grid, 3, 116},
                                      {ItemControl::WaescheID, 3, 25},
                                      {ItemControl::Vorname, 207, 25},
                                      {ItemControl::Name, 310, 25},
                                      {ItemControl::ArtNr, 950, 25},
                                      {ItemControl::Laden, 1054, 27},
                                      {ItemControl::Counter, 1218, 28},
                                      {ItemControl::Artikel, 412, 25},
                                      {ItemControl::Charge, 619, 25},
                                      {ItemControl::BewNr, 105, 25},
                                      {ItemControl::MaxWasch, 721, 25},
                                      {ItemControl::AnzWasch, 824, 25},
                                      {ItemControl::Groesse, 515, 25},
                                      {ItemControl::AngNach, 3, 83, 3, 58},
                                      {ItemControl::AngVor, 130, 83, 130, 58},
                                      {ItemControl::EingNach, 257, 83, 257, 55},
                                      {ItemControl::EingVor, 384, 83, 384, 55},
                                      {ItemControl::AusgNach, 511, 83, 511, 58},
                                      {ItemControl::AusgVor, 638, 83, 638, 58},
                                      {ItemControl::Export, 1054, 85},
                                      {ItemControl::Drucken, 1157, 85}}},
                                    580,
                                    false,
                                    QStringLiteral("LetzteCharge"),
                                    1157,
                                    1,
                                    contract::items};

// Same fields as above, but here the grid is 579 high with its own font, the caption is Charge,
// the lamp sits at (1157, 8) and the columns come from contract::washes; Drucken comes before
// Export in the Tab chain on this sheet.
const ItemSheetLayout waschLayout{{{{ItemControl::Laden, 1054, 32},
                                    {ItemControl::Counter, 1218, 33},
                                    {ItemControl::Grid, 3, 117},
                                    {ItemControl::WaescheID, 3, 26},
                                    {ItemControl::BewNr, 103, 26},
                                    {ItemControl::Vorname, 203, 26},
                                    {ItemControl::Name, 303, 26},
                                    {ItemControl::ArtNr, 910, 26},
                                    {ItemControl::Artikel, 404, 26},
                                    {ItemControl::Charge, 604, 26},
                                    {ItemControl::Drucken, 1157, 86},
                                    {ItemControl::Groesse, 504, 26},
                                    {ItemControl::MaxWasch, 705, 26},
                                    {ItemControl::AnzWasch, 806, 26},
                                    {ItemControl::AngNach, 3, 84, 3, 59},
                                    {ItemControl::AngVor, 130, 84, 130, 59},
                                    {ItemControl::EingNach, 257, 84, 257, 59},
                                    {ItemControl::EingVor, 384, 84, 379, 59},
                                    {ItemControl::AusgNach, 511, 84, 511, 59},
                                    {ItemControl::AusgVor, 638, 84, 638, 59},
                                    {ItemControl::Export, 1054, 86}}},
                                  579,
                                  true,
                                  QStringLiteral("Charge"),
                                  1157,
                                  8,
                                  contract::washes};

// The window's members one item sheet fills.
struct ItemSheetMembers
{
    // These are references to the window's pointer members, so an assignment in layoutItemSheet
    // sets the window's field itself; the aggregate initialisers in createWaescheSheet and
    // createWaschSheet must follow this field order.
    TStringGrid *&grid;
    TLabeledEdit *&waescheId, *&bewNr, *&vorname, *&name, *&artNr, *&artikel, *&charge, *&groesse, *&maxWasch,
        *&anzWasch, *&counter;
    QPushButton *&laden, *&exportButton, *&drucken;
    // Addresses of the window's picker members, indexed like pickerCaptions, from 0 for Ang. nach
    // to 5 for Ausg. vor.
    std::array<TDateTimePicker **, 6> pickers;
    // The caption labels, in the same index order as pickers.
    std::array<QLabel **, 6> labels;
    TShape *&lamp;
};

void layoutItemSheet(QWidget *sheet, const ItemSheetLayout &layout, const ItemSheetMembers &m)
{
    // Indexed by k = control - firstPicker, so this order must match the picker enumerators.
    static const QString pickerCaptions[6] = {QStringLiteral("Ang. nach"),  QStringLiteral("Ang. vor"),
                                              QStringLiteral("Eing. nach"), QStringLiteral("Eing. vor"),
                                              QStringLiteral("Ausg. nach"), QStringLiteral("Ausg. vor")};
    // Slot i receives the control of places[i]; every case of the switch below yields a widget, so
    // every slot is filled.
    std::array<QWidget *, itemControlCount> tabOrder{};
    for (std::size_t i = 0; i < layout.places.size(); ++i) {
        const ItemPlace &p = layout.places[i];
        // Creates the edit at the current place, stores it in the window member and returns it for
        // the Tab chain.
        auto edit = [&](TLabeledEdit *&member, const QString &caption) {
            member = makeEdit(sheet, caption, p.left, p.top);
            return member;
        };
        QWidget *made = nullptr;
        switch (p.control) {
        case ItemControl::Grid:
            // Both item sheets use width 1354; the height comes from the layout, 580 or 579.
            m.grid = makeGrid(sheet, layout.list, p.left, p.top, 1354, layout.gridHeight);
            if (layout.gridHasOwnFont)
                m.grid->setFont(tahoma(16));
            made = m.grid;
            break;
        case ItemControl::WaescheID: made = edit(m.waescheId, QStringLiteral("WaescheID")); break;
        case ItemControl::BewNr: made = edit(m.bewNr, QStringLiteral("TrägerNr")); break;
        case ItemControl::Vorname: made = edit(m.vorname, QStringLiteral("Vorname")); break;
        case ItemControl::Name: made = edit(m.name, QStringLiteral("Name")); break;
        case ItemControl::ArtNr:
            made = edit(m.artNr, QStringLiteral("ArtNr"));
            // The ArtNr edit is created and placed but hidden; it keeps its slot in the Tab chain,
            // and firstControlOf passes over it because it is not visible.
            m.artNr->setVisible(false);
            break;
        case ItemControl::Artikel: made = edit(m.artikel, QStringLiteral("Artikel")); break;
        case ItemControl::Charge: made = edit(m.charge, layout.chargeCaption); break;
        case ItemControl::Groesse: made = edit(m.groesse, QStringLiteral("Größe")); break;
        case ItemControl::MaxWasch: made = edit(m.maxWasch, QStringLiteral("Max. Wasch.")); break;
        case ItemControl::AnzWasch: made = edit(m.anzWasch, QStringLiteral(">Anz. Wasch.")); break;
        case ItemControl::Counter: made = m.counter = makeCounter(sheet, p.left, p.top); break;
        case ItemControl::Laden: made = m.laden = makeButton(sheet, QStringLiteral("Neu Laden"), p.left, p.top); break;
        case ItemControl::Export:
            made = m.exportButton = makeButton(sheet, QStringLiteral("Export"), p.left, p.top);
            break;
        case ItemControl::Drucken:
            made = m.drucken = makeButton(sheet, QStringLiteral("Drucken"), p.left, p.top);
            break;
        default: { // a date picker with its caption label
            // Worked example: EingVor has the value 18, so k = 18 - 15 = 3, which picks the
            // caption Eing. vor and the fourth picker and label members.
            const int k = static_cast<int>(p.control) - firstPicker;
            // The caption goes to its own spot, which in both layouts is 25 to 28 pixels above its
            // picker.
            QLabel *label = *m.labels[k] = makeLabel(sheet, pickerCaptions[k], p.labelLeft, p.labelTop);
            made = *m.pickers[k] = makePicker(sheet, p.left, p.top);
            // A picker is named by the label a sighted user reads.
            label->setBuddy(made);
            made->setAccessibleName(label->text());
            break;
        }
        }
        // Stored at the place's index, not the enumerator's, so the chain follows the layout
        // order.
        tabOrder[i] = made;
    }
    // Made after the loop, so the lamp is not in tabOrder and stays outside the chain linked
    // below.
    m.lamp = makeLamp(sheet, layout.lampLeft, layout.lampTop);
    // Starting at 1 links each control to the next: 20 links for 21 controls.
    for (std::size_t i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void createBewohnerSheet(TFPlivoraDaten &w)
{
    // The wearer sheet has no pickers and its own set of edits, so its controls are placed by
    // explicit calls rather than through layoutItemSheet.
    QWidget *s = w.TabSheetBewohner;
    w.StringGridBewohner = makeGrid(s, contract::wearers, 3, 61, 1354, 635);
    // Set right after creation, as gridHasOwnFont does for the Waschvorgänge grid.
    w.StringGridBewohner->setFont(tahoma(16));
    w.DatenBew = makeCounter(s, 855, 25);
    w.LabeledEditBewNr = makeEdit(s, QStringLiteral("TraegerNr"), 8, 28);
    w.LabeledEditBewVorname = makeEdit(s, QStringLiteral("Vorname"), 112, 28);
    w.LabeledEditBewName = makeEdit(s, QStringLiteral("Name"), 216, 28);
    w.LabeledEditWohnbereich = makeEdit(s, QStringLiteral("Wohnbereich"), 323, 28);
    w.BitBtnBewLaden = makeButton(s, QStringLiteral("Neu Laden"), 576, 32);
    w.BitBtnBewExport = makeButton(s, QStringLiteral("Export"), 473, 3);
    w.BitBtnBewDrucken = makeButton(s, QStringLiteral("Drucken"), 576, 1);
    // The lamp is left out of the Tab chain below.
    w.ShapeStatusBew = makeLamp(s, 719, 0);
    // Tab runs from the grid past the disabled counter, through the four edits and then the three
    // buttons.
    chainTabOrder({w.StringGridBewohner, w.DatenBew, w.LabeledEditBewNr, w.LabeledEditBewVorname, w.LabeledEditBewName,
                   w.LabeledEditWohnbereich, w.BitBtnBewLaden, w.BitBtnBewExport, w.BitBtnBewDrucken});
}

void createWaescheSheet(TFPlivoraDaten &w)
{
    // Binds the window's Wäsche members in ItemSheetMembers field order; Label7 to Label12 caption
    // the six pickers.
    layoutItemSheet(w.TabSheetWaesche, waescheLayout,
                    {w.StringGridWaesche,
                     w.LabeledEditWaeWaescheID,
                     w.LabeledEditWaeBewNr,
                     w.LabeledEditWaeVorname,
                     w.LabeledEditWaeName,
                     w.LabeledEditWaeArtNr,
                     w.LabeledEditWaeArtikel,
                     w.LabeledEditWaeLetzteCharge,
                     w.LabeledEditWaeGroesse,
                     w.LabeledEditWaeMaxWasch,
                     w.LabeledEditWaeAnzWasch,
                     w.DatenWae,
                     w.BitBtnWaeLaden,
                     w.BitBtnWaeExport,
                     w.BitBtnWaeDrucken,
                     {&w.DateTimePickerWAEAngNach, &w.DateTimePickerWAEAngVor, &w.DateTimePickerWAEEingNach,
                      &w.DateTimePickerWAEEingVor, &w.DateTimePickerWAEAusgNach, &w.DateTimePickerWAEAusgVor},
                     {&w.Label7, &w.Label8, &w.Label9, &w.Label10, &w.Label11, &w.Label12},
                     w.ShapeStatusWae});
}

void createWaschSheet(TFPlivoraDaten &w)
{
    // Binds the window's Waschvorgänge members in the same field order; here Label1 to Label6
    // caption the pickers.
    layoutItemSheet(w.TabSheetWaschvorgaenge, waschLayout,
                    {w.StringGridWaschVG,
                     w.LabeledEditWaschWaescheID,
                     w.LabeledEditWaschBewNr,
                     w.LabeledEditWaschVorname,
                     w.LabeledEditWaschName,
                     w.LabeledEditWaschArtNr,
                     w.LabeledEditWaschArtikel,
                     w.LabeledEditWaschCharge,
                     w.LabeledEditWaschGroesse,
                     w.LabeledEditWaschMaxWasch,
                     w.LabeledEditWaschAnzWasch,
                     w.DatenWasch,
                     w.BitBtnWaschLaden,
                     w.BitBtnWaschExport,
                     w.BitBtnWaschDruck,
                     {&w.DateTimePickerWaschAngNach, &w.DateTimePickerWaschAngVor, &w.DateTimePickerWaschEingNach,
                      &w.DateTimePickerWaschEingVor, &w.DateTimePickerWaschAusgNach, &w.DateTimePickerWaschAusgVor},
                     {&w.Label1, &w.Label2, &w.Label3, &w.Label4, &w.Label5, &w.Label6},
                     w.ShapeStatusWasch});
}

} // namespace

void layOutDataWindow(TFPlivoraDaten &w)
{
    w.setWindowTitle(QStringLiteral("PlivoraDaten"));
    w.setFont(tahoma(11));
    // This size and the page control's geometry below are the figures from which placePageControl
    // derives its margins, so they must change together.
    w.resize(1383, 761);
    // The window fills its background with the palette's button colour.
    w.setBackgroundRole(QPalette::Button);
    w.setAutoFillBackground(true);

    w.PageControlData = new QTabWidget(&w);
    w.PageControlData->setGeometry(8, 20, 1368, 733);
    // Sheets placed on pages take this 16-pixel font after their labels exist, which is why
    // makeLabel uses CaptionLabel.
    w.PageControlData->setFont(tahoma(16));

    // Created without a parent, and before the create calls below, which parent every control to
    // these sheets.
    w.TabSheetBewohner = new QWidget;
    w.TabSheetWaesche = new QWidget;
    w.TabSheetWaschvorgaenge = new QWidget;
    createBewohnerSheet(w);
    createWaescheSheet(w);
    createWaschSheet(w);
}

void placePageControl(TFPlivoraDaten &w)
{
    // Margins derived from the design size: right = 1383 - 8 - 1368 = 7 and bottom = 761 - 20 -
    // 733 = 8, so a 1383 by 761 window gives back the 1368 by 733 page control.
    constexpr int left = 8, top = 20, right = 1383 - 8 - 1368, bottom = 761 - 20 - 733;
    // Clamped at zero, so a window smaller than its margins gives an empty size rather than a
    // negative one.
    w.PageControlData->setGeometry(left, top, std::max(0, w.width() - left - right),
                                   std::max(0, w.height() - top - bottom));
}

QWidget *firstControlOf(QWidget *sheet)
{
    // Walks the focus chain from the widget after sheet until it comes back to sheet; the chain
    // follows the setTabOrder links made when the sheets were built.
    for (QWidget *w = sheet->nextInFocusChain(); w != sheet; w = w->nextInFocusChain()) {
        // isVisibleTo(sheet) ignores whether the sheet itself is shown, so this also works for a
        // sheet that is not the current page; disabled or hidden controls, such as the counter and
        // the ArtNr edit, are passed over.
        if (sheet->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(sheet))
            return w;
    }
    // Reached when no descendant of the sheet takes the focus by Tab.
    return nullptr;
}

} // namespace dataview
