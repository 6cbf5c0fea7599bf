#pragma once

#include "contract/ListContract.h"
#include "exchange/TransferRecords.h"
#include "grid/StringGridModel.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace dataview {

// The colours a list's lamp shows.
enum class Lamp { Maroon, Red, Yellow, Lime };

// What a loader needs of its sheet besides the grid's rows.
class SheetView
{
public:
    virtual ~SheetView() = default;
    virtual void showLamp(Lamp colour) = 0;
    virtual void showCounter(const QString &text) = 0;
    // The sheet initialisation: headers kept, end flag cleared, lamp kept a disc.
    virtual void initSheet() = 0;
    // The moments of a tick where the window lets what it shows be painted.
    virtual void processPendingMessages() = 0;
};

// One list's side of the exchange object: its transfer record and its chunk exchange.
template <class Record>
class ListExchange
{
public:
    virtual ~ListExchange() = default;
    virtual Record &record() = 0;
    // Asks for the chunk after the record's paging key and returns at once.
    // When the outcome is in, the record shows Status 2 and `done` gets the
    // error the exchange ended in, if any; until then the record shows 1 and
    // the loader leaves the list alone. An error thrown by the call itself
    // also leaves Status 2.
    virtual void requestChunk(std::function<void(std::exception_ptr)> done) = 0;
    // Some exchange (of any list) is under way: no request may start now.
    virtual bool busy() const = 0;
    // The wait the server asked for with the latest chunk reply, if any.
    virtual std::optional<std::chrono::milliseconds> retryAfter() const { return std::nullopt; }
};

// How long a list waits before it asks again after a reply that brought
// nothing (empty, or an error status): the wait the server asked for, else,
// when the list runs at full pace, a wait that doubles up to longestWait.
// The next reply that brings a document ends the waiting.
class RetryPacing
{
public:
    static constexpr std::chrono::milliseconds firstWait{50};
    static constexpr std::chrono::milliseconds longestWait{1000};
    // A "Retry-After" beyond this is taken as this: the user can still reload.
    static constexpr std::chrono::milliseconds longestAskedWait{60000};

    std::chrono::milliseconds afterReply(bool brought, std::optional<std::chrono::milliseconds> asked, bool grow);
    void reset() { m_wait = std::chrono::milliseconds{0}; }

private:
    std::chrono::milliseconds m_wait{0};
};

// Runs one step of the cycle and says whether it ended normally; the window's
// guard shows the error box of a step that failed.
using Guard = std::function<bool(const std::function<void()> &)>;

// The loading cycle of one list, driven by the window's tick while its sheet
// is on top. Status, read count, paging key and filters stay in the list's
// transfer record; the loader keeps only what the record cannot tell: which
// reply it placed last and whether the list paused after a failure.
template <class Record>
class ListLoader
{
public:
    // columns: which grid column each reply cell lands in; a cell without a
    // column only feeds the paging key.
    ListLoader(ListExchange<Record> &exchange, StringGridModel &grid, SheetView &view, bool &reloadFlag, bool &endFlag,
               const contract::ListContract &columns, Guard guard);

    // One tick: a new load after "Neu Laden", then the append of a waiting
    // reply, then the next request. Returns false when a step failed; the
    // list then pauses, with a maroon lamp, until its next "Neu Laden".
    bool serve();

    // A chunk exchange's outcome, on the window's thread: an error is raised
    // in the guard, which shows it, and the list pauses as after a failed
    // tick. Returns false then. By default the outcome of each request comes
    // here; the window puts its own step in between with setOutcomeHandler.
    bool takeOutcome(std::exception_ptr error);
    void setOutcomeHandler(std::function<void(std::exception_ptr)> handler) { m_outcome = std::move(handler); }

    // The row reader: places the rows of the record document into the grid.
    // An empty reply leaves the previous one in the document, so a document
    // that was placed already is not placed again.
    void readRows();

    bool isPaused() const { return m_paused; }

    // At full pace a reply that brought nothing is asked again only after a
    // growing wait; at a set pace the ticks space the requests already.
    void setGrowingRetryWait(bool grow) { m_growRetryWait = grow; }

private:
    // A reply's rows as read, not yet placed: the grid's trailing row and below.
    struct ReadRows
    {
        int first = 0;
        std::vector<StringGridModel::EncodedRow> rows;
    };

    void startNewLoad(Record &record);
    std::optional<ReadRows> takeReply(Record &record);
    void placeReply(Record &record, std::optional<ReadRows> &read); // and empties it
    std::optional<ReadRows> readReply();
    void requestNext(Record &record);
    void showCounter(const Record &record);
    void pause();

    ListExchange<Record> &m_exchange;
    StringGridModel &m_grid;
    SheetView &m_view;
    bool &m_reload;
    bool &m_noMore;
    const contract::ListContract &m_columns;
    const Guard m_guard;
    bool m_paused = false;
    std::uint64_t m_placedGeneration = 0;
    std::uint64_t m_askedGeneration = 0; // the document's when the last request went out
    RetryPacing m_retryPacing;
    bool m_growRetryWait = false;
    std::chrono::steady_clock::time_point m_nextRequest{};
    std::function<void(std::exception_ptr)> m_outcome;
};

extern template class ListLoader<TBWKom>;
extern template class ListLoader<TWaeKom>;
extern template class ListLoader<TWaschKom>;

} // namespace dataview
