/*
 * Builds the data window's jumps and acts as the surface that SheetJumps drives. The constructor
 * adds each list's jumps to its grid's context menu and binds Alt+Left to going back. A menu entry
 * or a double-click reads the row's cell through valueFor and hands it to SheetJumps, which calls
 * the overrides below to switch pages, read, set or clear filters and press a sheet's reload
 * button. While the tab widget is disabled, jumps and the back key do nothing.
 */
#include "dataview/WindowJumps.h"

#include "dataview/widgets/TDateTimePicker.h"
#include "dataview/widgets/TLabeledEdit.h"
#include "dataview/widgets/TStringGrid.h"
#include "exchange/ContractText.h"
#include "platform/ErrorBox.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

namespace dataview {

WindowJumps::WindowJumps(QWidget *window, QTabWidget *pages, const SheetTable &sheets,
                         std::function<void(DataSheet &)> resetPickers)
    : QObject(window), m_pages(pages), m_sheets(sheets), m_resetPickers(std::move(resetPickers)), m_jumps(*this)
{
    for (const auto &sheet : m_sheets)
        addToMenu(*sheet);
    // The shortcut belongs to the window, so Alt+Left works whichever sheet or control has the
    // focus.
    auto *back = new QShortcut(backKey(), window);
    connect(back, &QShortcut::activated, this, platform::guarded([this] {
                // Not while the window's show sequence keeps the sheets from input.
                if (m_pages->isEnabled())
                    m_jumps.goBack();
            }));
}

const QKeySequence &WindowJumps::backKey()
{
    static const QKeySequence key(Qt::ALT | Qt::Key_Left);
    return key;
}

void WindowJumps::addToMenu(DataSheet &sheet)
{
    QMenu *menu = sheet.grid->contextMenu();
    // New entries go above the menu's existing actions; on an empty menu value(0) is null and
    // insertAction appends.
    QAction *before = menu->actions().value(0);
    QList<std::pair<QAction *, const Jump *>> entries;
    for (const Jump &jump : jumpsFrom(sheet.sheet)) {
        auto *action = new QAction(QString::fromUtf8(jump.caption), menu);
        menu->insertAction(before, action);
        // The row comes from m_menuRow, which menuAboutToShow sets just before the menu opens.
        connect(action, &QAction::triggered, this,
                platform::guarded([this, &jump] { this->jump(jump, m_menuRow[jump.from]); }));
        entries.append({action, &jump});
    }
    if (entries.isEmpty())
        return;
    // The separator sits below the jump entries, between them and the menu's own actions.
    menu->insertSeparator(before);
    QFont first = entries.first().first->font();
    first.setBold(true); // what a double-click on the row does
    entries.first().first->setFont(first);

    const Sheet from = sheet.sheet;
    // Each opening checks the row it was opened on and greys out any entry whose column is empty
    // in that row.
    connect(sheet.grid, &TStringGrid::menuAboutToShow, this, [this, from, entries](int gridRow) {
        m_menuRow[from] = gridRow;
        for (const auto &[action, jump] : entries)
            action->setEnabled(!valueFor(*jump, gridRow).isEmpty());
    });
    const Jump *onDoubleClick = entries.first().second;
    connect(sheet.grid, &QAbstractItemView::doubleClicked, this, [this, onDoubleClick](const QModelIndex &index) {
        // view row i is grid row i + 1
        platform::runGuarded([&] { jump(*onDoubleClick, index.row() + 1); });
    });
}

QString WindowJumps::valueFor(const Jump &jump, int gridRow) const
{
    const DataSheet *sheet = sheetOf(jump.from);
    // Rows below 1 hold no data, so they give an empty value. So do an unknown sheet and a caption
    // the list's columns lack.
    if (!sheet || gridRow < 1)
        return {};
    const auto &columns = sheet->list->columns;
    // The index of the first column whose caption matches is used as the grid column; a caption
    // third in the list reads grid column 2.
    for (std::size_t col = 0; col < columns.size(); ++col)
        if (columns[col].caption == jump.column)
            return sheet->grid->cell(int(col), gridRow).trimmed();
    return {};
}

bool WindowJumps::jump(const Jump &jump, int gridRow)
{
    if (!m_pages->isEnabled())
        return false;
    return m_jumps.jump(jump, valueFor(jump, gridRow));
}

DataSheet *WindowJumps::sheetOf(Sheet sheet) const
{
    for (const auto &s : m_sheets)
        if (s->sheet == sheet)
            return s.get();
    return nullptr;
}

Sheet WindowJumps::sheetOnTop() const
{
    // The tab index is read directly as a Sheet value.
    return static_cast<Sheet>(m_pages->currentIndex());
}

void WindowJumps::showSheet(Sheet sheet)
{
    m_pages->setCurrentIndex(pageIndexOf(sheet));
    // The grid shown takes the keys (Ctrl+F, the next jump), as the one left had them.
    if (const DataSheet *s = sheetOf(sheet))
        s->grid->setFocus(Qt::OtherFocusReason);
}

FilterValues WindowJumps::filters(Sheet sheet) const
{
    FilterValues values;
    if (const DataSheet *s = sheetOf(sheet)) {
        for (const auto &[field, edit] : s->edits)
            values.push_back({field, edit->text(), {}});
        for (const auto &[field, picker] : s->pickers)
            values.push_back({field, {}, picker->date()});
    }
    return values;
}

void WindowJumps::setFilters(Sheet sheet, const FilterValues &values)
{
    const DataSheet *s = sheetOf(sheet);
    if (!s)
        return;
    for (const FilterValue &value : values) {
        // A field that has an edit takes the text. Otherwise a picker takes the date only when it
        // is valid, so an entry without a date leaves the picker as it is.
        if (TLabeledEdit *edit = s->editFor(value.field))
            edit->setText(value.text);
        else if (TDateTimePicker *picker = s->pickerFor(value.field); picker && value.date.isValid())
            picker->setDate(value.date);
    }
}

void WindowJumps::clearFilters(Sheet sheet)
{
    DataSheet *s = sheetOf(sheet);
    if (!s)
        return;
    for (const auto &[field, edit] : s->edits)
        edit->clear();
    // Pickers go back through the window's reset, to the same dates a fresh show gives them.
    m_resetPickers(*s);
}

void WindowJumps::pressReload(Sheet sheet)
{
    // The reload goes through the button's clicked handler, as a user's click would.
    if (const DataSheet *s = sheetOf(sheet))
        s->reload->click();
}

} // namespace dataview
