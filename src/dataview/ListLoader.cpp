#include "dataview/ListLoader.h"

#include "contract/ChunkSize.h"
#include "grid/StringGridModel.h"
#include "exchange/ChunkRows.h"
#include "exchange/RecordFields.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace dataview {

template <class Record>
ListLoader<Record>::ListLoader(ListExchange<Record> &exchange, StringGridModel &grid, SheetView &view, bool &reloadFlag,
                               bool &endFlag, const contract::ListContract &columns, Guard guard)
    : m_exchange(exchange), m_grid(grid), m_view(view), m_reload(reloadFlag), m_noMore(endFlag), m_columns(columns),
      m_guard(std::move(guard)), m_outcome([this](std::exception_ptr error) { takeOutcome(error); })
{
}

template <class Record>
bool ListLoader<Record>::serve()
{
    const bool served = m_guard([this] {
        Record &record = m_exchange.record();
        if (record.Status != 1 && m_reload)
            startNewLoad(record);
        if (m_paused)
            return;
        // A reply of more than ten rows (asked for and confirmed) has its
        // rows placed after the next request has gone out: the key is known
        // once they are read, and placing them then overlaps the round trip.
        // Ten-row replies keep the tick's order, counter before request.
        const bool replied = record.Status == 2;
        const bool placeLater = replied && record.rowsInReply > contract::standardChunkRows;
        std::optional<ReadRows> read;
        if (replied) {
            read = takeReply(record);
            if (!placeLater)
                placeReply(record, read);
        }
        try {
            if (record.Status == 0)
                requestNext(record);
        } catch (...) {
            if (placeLater)
                placeReply(record, read); // rows read are rows counted: never dropped
            throw;
        }
        if (placeLater)
            placeReply(record, read);
    });
    if (!served)
        pause();
    return served;
}

std::chrono::milliseconds RetryPacing::afterReply(bool brought, std::optional<std::chrono::milliseconds> asked,
                                                  bool grow)
{
    if (brought) {
        reset();
        return m_wait;
    }
    if (asked)
        return std::min(*asked, longestAskedWait);
    if (!grow)
        return std::chrono::milliseconds{0};
    m_wait = m_wait.count() == 0 ? firstWait : std::min(m_wait * 2, longestWait);
    return m_wait;
}

template <class Record>
bool ListLoader<Record>::takeOutcome(std::exception_ptr error)
{
    if (!error) {
        const bool brought = m_exchange.record().XMLFile.generation() != m_askedGeneration;
        m_nextRequest = std::chrono::steady_clock::now()
                        + m_retryPacing.afterReply(brought, m_exchange.retryAfter(), m_growRetryWait);
        return true;
    }
    const bool served = m_guard([&error] { std::rethrow_exception(error); });
    if (!served)
        pause();
    return served;
}

template <class Record>
void ListLoader<Record>::pause()
{
    // The error box has been shown by now; the list waits for "Neu Laden".
    m_paused = true;
    m_view.showLamp(Lamp::Maroon);
}

template <class Record>
void ListLoader<Record>::startNewLoad(Record &record)
{
    m_reload = false;
    record.Status = -1;
    m_view.showLamp(Lamp::Maroon);
    record.AnzahlDatensaetzeGelesen = 0;
    setStartPagingKey(record);
    m_grid.setGridRowCount(2);
    m_view.initSheet();
    showCounter(record);
    m_grid.clearRow(m_grid.gridRowCount() - 1);
    m_paused = false;
    m_placedGeneration = record.XMLFile.generation(); // a waiting reply is dropped
    m_retryPacing.reset();
    m_nextRequest = {};
    m_view.processPendingMessages();
    record.Status = 0;
}

template <class Record>
std::optional<typename ListLoader<Record>::ReadRows> ListLoader<Record>::takeReply(Record &record)
{
    m_view.showLamp(Lamp::Red);
    m_view.processPendingMessages();
    std::optional<ReadRows> read = readReply();
    record.Status = 0;
    return read;
}

template <class Record>
void ListLoader<Record>::placeReply(Record &record, std::optional<ReadRows> &read)
{
    if (read)
        m_grid.placeRows(read->first, std::move(read->rows));
    read.reset();
    showCounter(record);
}

template <class Record>
void ListLoader<Record>::requestNext(Record &record)
{
    if (m_noMore) {
        m_view.showLamp(Lamp::Lime);
        return;
    }
    // One exchange at a time over the one connection: while another list's
    // reply is still out, this list waits for a later tick.
    if (m_exchange.busy())
        return;
    if (std::chrono::steady_clock::now() < m_nextRequest)
        return; // the last reply brought nothing: not yet again
    m_view.showLamp(Lamp::Yellow);
    m_view.processPendingMessages();
    record.Status = 1;
    m_askedGeneration = record.XMLFile.generation();
    try {
        m_exchange.requestChunk([this](std::exception_ptr error) { m_outcome(error); });
    } catch (...) {
        record.Status = 2;
        throw;
    }
}

template <class Record>
void ListLoader<Record>::showCounter(const Record &record)
{
    m_view.showCounter(
        QStringLiteral("%1 / %2").arg(record.AnzahlDatensaetzeGelesen).arg(record.AnzahlDatensaetzeGesamt));
}

template <class Record>
void ListLoader<Record>::readRows()
{
    if (std::optional<ReadRows> read = readReply())
        m_grid.placeRows(read->first, std::move(read->rows));
}

template <class Record>
std::optional<typename ListLoader<Record>::ReadRows> ListLoader<Record>::readReply()
{
    Record &record = m_exchange.record();
    if (record.XMLFile.generation() == m_placedGeneration)
        return std::nullopt;
    m_placedGeneration = record.XMLFile.generation();

    // The reply's rows are worked out from the rows it can touch (the trailing
    // row on) and enter the model in one go: a view follows one change (the
    // trailing row) and one insertion, however many rows came. Each row is put
    // into the grid's own form as soon as the walk has left it.
    ReadRows read;
    read.first = m_grid.gridRowCount() - 1;
    const int columns = m_grid.gridColCount();
    // The row being written: its cells' texts back to back, each column's (start, length).
    std::u16string text;
    std::vector<std::pair<std::size_t, std::size_t>> spans(size_t(std::max(columns, 0)));
    const auto write = [&](int col, QStringView value) {
        spans[size_t(col)] = {text.size(), size_t(value.size())};
        text.append(value.utf16(), size_t(value.size()));
    };
    const QStringList trailing = m_grid.rowCells(read.first);
    for (int col = 0; col < columns && col < trailing.size(); ++col)
        write(col, trailing[col]);
    std::vector<QStringView> views(spans.size());
    bool emptiedRowAfter = false; // the walk has put an emptied row after the one being written
    const auto clearCells = [&] {
        text.clear();
        std::fill(spans.begin(), spans.end(), std::pair<std::size_t, std::size_t>{});
    };
    const auto finishRow = [&] {
        for (std::size_t col = 0; col < spans.size(); ++col)
            views[col] = QStringView(text.data() + spans[col].first, qsizetype(spans[col].second));
        read.rows.push_back(m_grid.encodeRow(views.data(), columns));
        clearCells();
    };
    RowSink sink;
    sink.rowStarts = [&](bool endRow) {
        if (endRow)
            m_noMore = true;
        if (emptiedRowAfter)
            finishRow(); // on to the emptied row
        else if (endRow)
            clearCells(); // the end row empties the row it is written to
        emptiedRowAfter = !endRow;
    };
    sink.cell = [&](int cellNumber, QStringView value) {
        const int col = m_columns.columnOfCell(cellNumber);
        if (col >= 0 && col < columns)
            write(col, value);
    };
    const auto finishRows = [&] {
        finishRow();
        if (emptiedRowAfter)
            read.rows.emplace_back();
    };
    // A walk that fails part-way keeps the rows handed on so far.
    try {
        walkChunkRows(record, sink);
    } catch (...) {
        finishRows();
        m_grid.placeRows(read.first, std::move(read.rows));
        throw;
    }
    finishRows();
    return read;
}

template class ListLoader<TBWKom>;
template class ListLoader<TWaeKom>;
template class ListLoader<TWaschKom>;

} // namespace dataview
