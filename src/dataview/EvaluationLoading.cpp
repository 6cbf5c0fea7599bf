/*
 * Runs the two-phase fetch as a small state machine. start sets Phase::Wearers, and countPhase
 * asks the exchange for a count. serve then drives that list's ListLoader on each reply and on
 * each 50 ms timer beat, until the loader's end flag is set and the record's Status is 0. The
 * wearer phase then hands over to the item phase, and the end of that phase copies both grids'
 * rows and emits finished. An error from a step, a count or an outcome goes through fail, which
 * stops the timer, returns to Idle and emits failed.
 */
#include "dataview/EvaluationLoading.h"

#include "exchange/UPlivoraCom.h"
#include "platform/ErrorBox.h"

#include <QTimer>

#include <utility>

namespace dataview {

// One list's side of the exchange object, over a record of the evaluations' own.
template <class Record>
class EvaluationLoading::Exchange final : public ListExchange<Record>
{
public:
    // Each Exchange owns its own record with its own XML document, so a fetch here writes into
    // none of the sheets' records.
    Exchange() { m_record.XMLFile = NewXMLDocument(QStringLiteral("1.0")); }

    Record &record() override { return m_record; }
    void requestChunk(std::function<void(std::exception_ptr)> done) override
    {
        FPlivoraCom->chunkInto(m_record, std::move(done));
    }
    // Asks the shared exchange object, so a request from here waits while any other exchange,
    // including a sheet's, is out.
    bool busy() const override { return FPlivoraCom->exchangeInFlight(); }
    std::optional<std::chrono::milliseconds> retryAfter() const override { return FPlivoraCom->chunkRetryAfter(); }

    void count(std::function<void(std::exception_ptr)> done) { FPlivoraCom->countInto(m_record, std::move(done)); }

private:
    // Every filter stays empty: the evaluations need every record of the list.
    Record m_record;
};

class EvaluationLoading::View final : public SheetView
{
public:
    // m_display refers to the owner's member, which is declared before m_view and is therefore
    // built first.
    View(const Display &display, const QString &list) : m_display(display), m_list(list) { }

    void showLamp(Lamp colour) override { m_display.lamp(colour); }
    // Prefixes the current list's name, for example Träger followed by the loader's counter text.
    void showCounter(const QString &text) override { m_display.counter(m_list + QLatin1Char(' ') + text); }
    // Nothing to do, since no visible sheet stands behind this view.
    void initSheet() override { }
    void processPendingMessages() override { }

    void setList(const QString &list) { m_list = list; }

private:
    const Display &m_display;
    QString m_list;
};

EvaluationLoading::EvaluationLoading(Display display, QObject *parent)
    : QObject(parent), m_display(std::move(display)), m_view(std::make_unique<View>(m_display, QString())),
      m_wearers(std::make_unique<Exchange<TBWKom>>()), m_items(std::make_unique<Exchange<TWaeKom>>()),
      m_timer(new QTimer(this))
{
    m_wearerGrid.setGridColCount(int(contract::wearers.columns.size()));
    m_itemGrid.setGridColCount(int(contract::items.columns.size()));
    // Every loader step runs through guard, which turns an exception into a false return and keeps
    // it in m_stepError for serve or takeOutcome to pass to fail.
    const Guard guarded = [this](const std::function<void()> &step) { return guard(step); };
    m_wearerLoader = std::make_unique<ListLoader<TBWKom>>(*m_wearers, m_wearerGrid, *m_view, m_wearerReload,
                                                          m_wearerEnd, contract::wearers, guarded);
    m_itemLoader = std::make_unique<ListLoader<TWaeKom>>(*m_items, m_itemGrid, *m_view, m_itemReload, m_itemEnd,
                                                         contract::items, guarded);
    m_wearerLoader->setGrowingRetryWait(true);
    m_itemLoader->setGrowingRetryWait(true);
    const auto outcome = [this](std::exception_ptr error) { takeOutcome(error); };
    m_wearerLoader->setOutcomeHandler(outcome);
    m_itemLoader->setOutcomeHandler(outcome);
    // The beat only picks up a list that had to wait (another exchange out, a
    // reply that brought nothing); a reply itself brings the next step at once.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] { serve(); });
}

EvaluationLoading::~EvaluationLoading() = default;

void EvaluationLoading::start()
{
    if (isRunning())
        return;
    m_phase = Phase::Wearers;
    countPhase();
}

void EvaluationLoading::countPhase()
{
    const bool wearers = m_phase == Phase::Wearers;
    m_view->setList(wearers ? QStringLiteral("Träger") : QStringLiteral("Wäsche"));
    m_display.lamp(Lamp::Maroon);
    auto counted = [this](std::exception_ptr error) {
        if (error) {
            fail(error);
            return;
        }
        (m_phase == Phase::Wearers ? m_wearerReload : m_itemReload) = true;
        m_timer->start();
        serve();
    };
    // A count that throws before its callback runs fails the fetch at once.
    try {
        if (wearers)
            m_wearers->count(counted);
        else
            m_items->count(counted);
    } catch (...) {
        fail(std::current_exception());
    }
}

bool EvaluationLoading::guard(const std::function<void()> &step)
{
    try {
        step();
        return true;
    } catch (...) {
        m_stepError = std::current_exception();
        return false;
    }
}

void EvaluationLoading::serve()
{
    // m_serving stops a nested serve, for example from an outcome delivered while a loader's serve
    // is still running; in Idle, timer beats after an end or a failure do nothing.
    if (m_serving || m_phase == Phase::Idle)
        return;
    m_serving = true;
    const bool wearers = m_phase == Phase::Wearers;
    const bool served = wearers ? m_wearerLoader->serve() : m_itemLoader->serve();
    m_serving = false;
    if (!served) {
        // std::exchange hands the stored error to fail and clears it, so a later run starts
        // without it.
        fail(std::exchange(m_stepError, nullptr));
        return;
    }
    // A phase ends only when the loader has flagged the end and the record's Status is 0.
    const bool ended =
        wearers ? m_wearerEnd && m_wearers->record().Status == 0 : m_itemEnd && m_items->record().Status == 0;
    if (!ended)
        return;
    m_timer->stop();
    if (wearers) {
        m_phase = Phase::Items;
        countPhase();
        return;
    }
    // Rows are copied only after both phases; a failed fetch leaves the rows of the last completed
    // fetch in place.
    m_phase = Phase::Idle;
    m_wearerRows = rowsOf(m_wearerGrid);
    m_itemRows = rowsOf(m_itemGrid);
    m_display.lamp(Lamp::Lime);
    emit finished();
}

void EvaluationLoading::takeOutcome(std::exception_ptr error)
{
    // A reply that arrives after a failure or after the end is dropped.
    if (m_phase == Phase::Idle)
        return;
    const bool taken =
        m_phase == Phase::Wearers ? m_wearerLoader->takeOutcome(error) : m_itemLoader->takeOutcome(error);
    if (!taken) {
        fail(std::exchange(m_stepError, nullptr));
        return;
    }
    serve();
}

void EvaluationLoading::fail(std::exception_ptr error)
{
    m_timer->stop();
    m_phase = Phase::Idle;
    m_display.lamp(Lamp::Maroon);
    if (error)
        platform::runGuarded([error] { std::rethrow_exception(error); });
    emit failed();
}

QList<QStringList> EvaluationLoading::rowsOf(const StringGridModel &grid) const
{
    // Rows 1 to the last but one: the header row and the empty trailing row stay out.
    QList<QStringList> rows;
    rows.reserve(grid.gridRowCount());
    // Example: a grid of 5 rows yields rows 1 to 3, and a grid of 2 rows or fewer yields nothing.
    for (int r = 1; r + 1 < grid.gridRowCount(); ++r)
        rows.append(grid.rowCells(r));
    return rows;
}

} // namespace dataview
