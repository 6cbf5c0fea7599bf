/*
 * Builds the evaluations page: a row of buttons, the lamp, the counter and the settings, one
 * sortable table view per entry of evaluation::views, and an EvaluationLoading that fetches both
 * lists. When loading finishes, setLists parses the rows into m_lists, refills the filter boxes
 * and calls recompute. recompute builds every view's table from m_lists, the settings and the two
 * filters. A change of the reference date, a spin box or a filter recomputes all views from the
 * lists already held, without fetching. Export and print take the current tab's table in the order
 * the user sorted it.
 */
#include "dataview/EvaluationPage.h"

#include "dataview/DataWindowLayout.h"
#include "dataview/EvaluationLoading.h"
#include "dataview/EvaluationModel.h"
#include "dataview/SheetLoading.h"
#include "dataview/widgets/TShape.h"
#include "dataview/widgets/TStringGrid.h"
#include "output/CsvExport.h"
#include "output/PrintComponents.h"
#include "platform/ErrorBox.h"
#include "report/ReportTable.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace dataview {

namespace {

QSpinBox *spinBox(int minimum, int maximum, int value, const QString &suffix, QWidget *parent)
{
    auto *spin = new QSpinBox(parent);
    // setValue below clamps into this range, so a default outside it would be moved to the nearest
    // bound.
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setSuffix(suffix);
    return spin;
}

QLabel *caption(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The & in the caption text marks the letter that, pressed with Alt, moves the focus to the
    // buddy.
    label->setBuddy(buddy);
    return label;
}

} // namespace

EvaluationPage::EvaluationPage(std::function<PrintComponents *()> printing, QWidget *parent)
    : QWidget(parent), m_printing(std::move(printing))
{
    // Runs first because the connections below need the widgets it creates.
    layOut();
    // The display callbacks write straight to this page's lamp and counter.
    m_loading = new EvaluationLoading({[this](Lamp lamp) { ShapeStatusAusw->setPenColor(lampColour(lamp)); },
                                       [this](const QString &text) { DatenAusw->setText(text); }},
                                      this);
    connect(m_loading, &EvaluationLoading::finished, this, [this] {
        // setLists runs under runGuarded, and computed is emitted only after setLists has
        // returned.
        platform::runGuarded([this] {
            setLists(m_loading->itemRows(), m_loading->wearerRows());
            BitBtnAuswBerechnen->setEnabled(true);
            emit computed();
        });
    });
    // After a failure only the button comes back; the views keep the lists they had before.
    connect(m_loading, &EvaluationLoading::failed, this, [this] { BitBtnAuswBerechnen->setEnabled(true); });

    connect(BitBtnAuswBerechnen, &QPushButton::clicked, this,
            platform::guarded([this] { BitBtnAuswBerechnenClick(); }));
    connect(BitBtnAuswExport, &QPushButton::clicked, this, platform::guarded([this] { BitBtnAuswExportClick(); }));
    connect(BitBtnAuswDrucken, &QPushButton::clicked, this, platform::guarded([this] { BitBtnAuswDruckenClick(); }));
    // A single guarded callable serves every settings control, so each change recomputes all
    // views.
    const auto again = platform::guarded([this] { recompute(); });
    connect(DateEditStichtag, &QDateEdit::dateChanged, this, again);
    for (QSpinBox *spin : {SpinEditUeberfaellig, SpinEditVerschleiss, SpinEditWochen})
        connect(spin, &QSpinBox::valueChanged, this, again);
    for (QComboBox *combo : {ComboBoxWohnbereich, ComboBoxTraeger})
        connect(combo, &QComboBox::currentIndexChanged, this, again);
    // Fills the tabs before any fetch, showing bare captions with Export and Drucken disabled,
    // since no lists are held yet.
    recompute();
}

EvaluationPage::~EvaluationPage() = default;

void EvaluationPage::layOut()
{
    BitBtnAuswBerechnen = new QPushButton(QStringLiteral("Berechnen"), this);
    BitBtnAuswBerechnen->setToolTip(QStringLiteral("Träger- und Wäscheliste vollständig laden und auswerten (F5)"));
    ShapeStatusAusw = new TShape(this);
    ShapeStatusAusw->setFixedSize(27, 27);
    ShapeStatusAusw->makeSquareDisc();
    ShapeStatusAusw->setPenColor(lampMaroon);
    ShapeStatusAusw->setAccessibleName(QStringLiteral("Ladezustand"));
    DatenAusw = new QLineEdit(this);
    DatenAusw->setReadOnly(true);
    DatenAusw->setFrame(false);
    DatenAusw->setFocusPolicy(Qt::NoFocus);
    DatenAusw->setMinimumWidth(190);
    DatenAusw->setAccessibleName(QStringLiteral("Geladen"));
    DateEditStichtag = new QDateEdit(QDate::currentDate(), this);
    DateEditStichtag->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    DateEditStichtag->setCalendarPopup(true);
    // The defaults are 14 days overdue, 90 percent worn and 8 weeks unseen; the ranges allow up to
    // 3650 days, 1000 percent and 520 weeks.
    SpinEditUeberfaellig = spinBox(1, 3650, 14, QStringLiteral(" Tagen"), this);
    SpinEditVerschleiss = spinBox(1, 1000, 90, QStringLiteral(" %"), this);
    SpinEditWochen = spinBox(1, 520, 8, QStringLiteral(" Wochen"), this);
    ComboBoxWohnbereich = new QComboBox(this);
    ComboBoxWohnbereich->setMinimumContentsLength(22);
    ComboBoxWohnbereich->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ComboBoxTraeger = new QComboBox(this);
    ComboBoxTraeger->setMinimumContentsLength(22);
    ComboBoxTraeger->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    BitBtnAuswExport = new QPushButton(QStringLiteral("Export"), this);
    BitBtnAuswExport->setToolTip(QStringLiteral("Export (Strg+E) der gezeigten Auswertung"));
    BitBtnAuswDrucken = new QPushButton(QStringLiteral("Drucken"), this);
    BitBtnAuswDrucken->setToolTip(QStringLiteral("Drucken (Strg+P) der gezeigten Auswertung"));
    LabelHinweis = new QLabel(this);
    LabelHinweis->setWordWrap(true);
    LabelHinweis->setVisible(false);

    // Three short rows rather than two long ones, so a small screen shows them whole.
    auto *first = new QHBoxLayout;
    first->addWidget(BitBtnAuswBerechnen);
    first->addWidget(ShapeStatusAusw);
    first->addWidget(DatenAusw);
    first->addSpacing(12);
    first->addWidget(caption(QStringLiteral("&Stichtag"), DateEditStichtag, this));
    first->addWidget(DateEditStichtag);
    first->addSpacing(12);
    first->addWidget(BitBtnAuswExport);
    first->addWidget(BitBtnAuswDrucken);
    first->addStretch();

    auto *second = new QHBoxLayout;
    second->addWidget(caption(QStringLiteral("über&fällig ab"), SpinEditUeberfaellig, this));
    second->addWidget(SpinEditUeberfaellig);
    second->addSpacing(12);
    second->addWidget(caption(QStringLiteral("&verschlissen ab"), SpinEditVerschleiss, this));
    second->addWidget(SpinEditVerschleiss);
    second->addSpacing(12);
    second->addWidget(caption(QStringLiteral("nicht &gesehen seit"), SpinEditWochen, this));
    second->addWidget(SpinEditWochen);
    second->addStretch();

    auto *third = new QHBoxLayout;
    third->addWidget(caption(QStringLiteral("&Wohnbereich"), ComboBoxWohnbereich, this));
    third->addWidget(ComboBoxWohnbereich);
    third->addSpacing(12);
    third->addWidget(caption(QStringLiteral("&Träger"), ComboBoxTraeger, this));
    third->addWidget(ComboBoxTraeger);
    third->addStretch();

    TabViews = new QTabWidget(this);
    // Tab i, model i, proxy i and grid i all belong to evaluation::views[i]; currentView,
    // recompute and shownTable rely on this shared index.
    for (std::size_t i = 0; i < grids.size(); ++i) {
        const evaluation::View view = evaluation::views[i];
        m_models[i] = new EvaluationModel(this);
        m_sorted[i] = new QSortFilterProxyModel(this);
        m_sorted[i]->setSourceModel(m_models[i]);
        // The proxy sorts by SortRole, so numbers and dates sort by value rather than as text.
        m_sorted[i]->setSortRole(EvaluationModel::SortRole);
        m_sorted[i]->setSortLocaleAware(true);
        m_sorted[i]->setSortCaseSensitivity(Qt::CaseInsensitive);
        auto *grid = new QTableView;
        grid->setModel(m_sorted[i]);
        grid->setSortingEnabled(true);
        grid->sortByColumn(-1, Qt::AscendingOrder); // the computation's order until a header is clicked
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        grid->setAlternatingRowColors(false);
        grid->verticalHeader()->setDefaultSectionSize(TStringGrid::defaultRowHeight());
        grid->verticalHeader()->setVisible(false);
        grid->horizontalHeader()->setResizeContentsPrecision(500); // a long list is sampled, not read whole
        grid->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { background: rgb(166, 202, 240);"
                                                               " border: 1px solid gray; padding: 0 4px; }"));
        grid->setAccessibleName(QStringLiteral("Auswertung „%1“").arg(evaluation::captionOf(view)));
        grids[i] = grid;
        TabViews->addTab(grid, evaluation::captionOf(view));
    }

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(6, 6, 6, 6);
    page->addLayout(first);
    page->addLayout(second);
    page->addLayout(third);
    page->addWidget(LabelHinweis);
    page->addWidget(TabViews, 1);
}

bool EvaluationPage::isLoading() const
{
    return m_loading->isRunning();
}

evaluation::Settings EvaluationPage::settings() const
{
    evaluation::Settings s;
    s.today = DateEditStichtag->date();
    s.overdueDays = SpinEditUeberfaellig->value();
    s.wearPercent = SpinEditVerschleiss->value();
    s.notSeenWeeks = SpinEditWochen->value();
    return s;
}

evaluation::View EvaluationPage::currentView() const
{
    // currentIndex is -1 when the tab widget has no tabs; max keeps the index at 0.
    return evaluation::views[std::max(0, TabViews->currentIndex())];
}

void EvaluationPage::BitBtnAuswBerechnenClick()
{
    // "Today" is the day the lists are fetched; the user may set another one after.
    DateEditStichtag->setDate(QDate::currentDate());
    // Stays disabled until the loading emits finished or failed, whose handlers re-enable it.
    BitBtnAuswBerechnen->setEnabled(false);
    // start does nothing if a fetch is already running.
    m_loading->start();
}

void EvaluationPage::setLists(const QList<QStringList> &itemRows, const QList<QStringList> &wearerRows)
{
    m_lists = evaluation::readLists(itemRows, wearerRows);
    m_haveLists = true;
    fillFilters();
    QStringList notes;
    for (const evaluation::Unreadable &u : std::as_const(m_lists.unreadable)) {
        // At most three unreadable entries are named, and a fourth one adds … and stops the list;
        // five unreadable entries give the count 5 with three names and …, while exactly three
        // give no ellipsis.
        if (notes.size() == 3) {
            notes << QStringLiteral("…");
            break;
        }
        notes << QStringLiteral("%1 %2 „%3“").arg(u.itemId, u.column, u.text);
    }
    LabelHinweis->setVisible(!notes.isEmpty());
    LabelHinweis->setText(notes.isEmpty() ? QString()
                                          : QStringLiteral("%1 Angaben unlesbar, ohne sie gerechnet: %2")
                                                .arg(m_lists.unreadable.size())
                                                .arg(notes.join(QStringLiteral(", "))));
    recompute();
}

void EvaluationPage::fillFilters()
{
    // The choices come from the lists; a choice made before stays when it is still there.
    const QString area = ComboBoxWohnbereich->currentData().toString();
    const QString wearer = ComboBoxTraeger->currentData().toString();
    // Blocked so that clearing and refilling does not trigger a recompute on each change; setLists
    // recomputes once afterwards.
    const QSignalBlocker blockArea(ComboBoxWohnbereich);
    const QSignalBlocker blockWearer(ComboBoxTraeger);
    ComboBoxWohnbereich->clear();
    ComboBoxWohnbereich->addItem(QStringLiteral("alle"), QString());
    for (const QString &a : evaluation::livingAreasOf(m_lists))
        ComboBoxWohnbereich->addItem(a, a);
    ComboBoxTraeger->clear();
    ComboBoxTraeger->addItem(QStringLiteral("alle"), QString());
    for (const evaluation::Wearer &w : std::as_const(m_lists.wearers))
        ComboBoxTraeger->addItem(QStringLiteral("%1 %2, %3").arg(w.number, w.surname, w.firstName), w.number);
    // findData gives -1 when the earlier choice is gone, and max turns that into 0, the alle
    // entry.
    ComboBoxWohnbereich->setCurrentIndex(std::max(0, ComboBoxWohnbereich->findData(area)));
    ComboBoxTraeger->setCurrentIndex(std::max(0, ComboBoxTraeger->findData(wearer)));
}

void EvaluationPage::recompute()
{
    const evaluation::Settings s = settings();
    const QString area = ComboBoxWohnbereich->currentData().toString();
    const QString wearer = ComboBoxTraeger->currentData().toString();
    for (std::size_t i = 0; i < m_models.size(); ++i) {
        const evaluation::View view = evaluation::views[i];
        // Every view is computed afresh, not only the visible tab, and each setTable resets its
        // model.
        m_models[i]->setTable(evaluation::filtered(evaluation::compute(view, m_lists, s), area, wearer));
        // Identifiers, dates and living areas whole from the start (a reset model forgets the widths anyway).
        grids[i]->resizeColumnsToContents();
        // Example: with lists held and 12 rows, the tab shows its caption followed by (12); before
        // the first fetch it shows the caption alone.
        TabViews->setTabText(
            int(i), m_haveLists
                        ? QStringLiteral("%1 (%2)").arg(evaluation::captionOf(view)).arg(m_models[i]->rowCount())
                        : evaluation::captionOf(view));
    }
    const bool any = m_haveLists;
    BitBtnAuswExport->setEnabled(any);
    BitBtnAuswDrucken->setEnabled(any);
}

evaluation::Table EvaluationPage::shownTable(evaluation::View view) const
{
    // The view's position in evaluation::views, which is also the index of its model and proxy;
    // view must be one of those entries.
    const auto i = std::size_t(std::find(std::begin(evaluation::views), std::end(evaluation::views), view)
                               - std::begin(evaluation::views));
    const evaluation::Table &all = m_models[i]->table();
    evaluation::Table shown;
    shown.view = all.view;
    shown.columns = all.columns;
    // Walks the proxy's rows in shown order and copies each source row together with its entries
    // in livingAreas, wearers and marked, so those lists stay aligned with rows.
    for (int r = 0; r < m_sorted[i]->rowCount(); ++r) {
        const int source = m_sorted[i]->mapToSource(m_sorted[i]->index(r, 0)).row();
        shown.rows.append(all.rows.at(source));
        shown.livingAreas.append(all.livingAreas.at(source));
        shown.wearers.append(all.wearers.at(source));
        shown.marked.append(all.marked.at(source));
    }
    return shown;
}

void EvaluationPage::buttonControl(bool on)
{
    BitBtnAuswExport->setEnabled(on);
    BitBtnAuswDrucken->setEnabled(on);
    // Berechnen stays off while a fetch runs, even when on is true.
    BitBtnAuswBerechnen->setEnabled(on && !isLoading());
}

void EvaluationPage::BitBtnAuswExportClick()
{
    const evaluation::View view = currentView();
    const evaluation::Table table = shownTable(view);
    QList<QStringList> lines;
    QStringList header;
    for (const evaluation::Column &c : table.columns)
        header << c.caption;
    // The header row comes first, then the rows in shown order.
    lines << header << table.rows;
    buttonControl(false);
    try {
        output::writeLinesCsv(lines, evaluation::csvFileOf(view));
    } catch (...) {
        buttonControl(true);
        throw;
    }
    buttonControl(true);
}

void EvaluationPage::BitBtnAuswDruckenClick()
{
    // Nothing is printed when no provider was given or when it returns null.
    PrintComponents *printing = m_printing ? m_printing() : nullptr;
    if (!printing)
        return;
    const evaluation::View view = currentView();
    const evaluation::Table table = shownTable(view);
    ReportTable records(evaluation::reportFields(table));
    for (const QStringList &row : table.rows)
        records.appendRecord(evaluation::reportRecord(table, row));
    // settingsText receives the settings and both filter values, the wearer given by number.
    printing->printTable(records, evaluation::reportProjectOf(view),
                         {{QStringLiteral("Einstellungen"),
                           evaluation::settingsText(view, settings(), ComboBoxWohnbereich->currentData().toString(),
                                                    ComboBoxTraeger->currentData().toString())}});
}

} // namespace dataview
