#pragma once

#include "dataview/ListLoader.h"
#include "exchange/TransferRecords.h"
#include "grid/StringGridModel.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

class QTimer;

namespace dataview {

// Fetches the complete wearer list and then the complete item list for the
// evaluations, through the list exchanges but over transfer records of its
// own: the sheets' records, filters and grids are never touched. Each list is
// counted, then loaded chunk by chunk by a ListLoader into a grid nobody sees,
// at full pace; the requests go out one at a time with the sheets' own.
class EvaluationLoading : public QObject
{
    Q_OBJECT

public:
    // What the loading shows: the lamp colours of the lists, and a counter text.
    struct Display
    {
        std::function<void(Lamp)> lamp;
        std::function<void(const QString &)> counter;
    };

    EvaluationLoading(Display display, QObject *parent = nullptr);
    ~EvaluationLoading() override;

    // Fetches both lists anew; a fetch under way goes on instead.
    void start();
    bool isRunning() const { return m_phase != Phase::Idle; }

    // The rows fetched by the last fetch that ended, in their grids' columns.
    const QList<QStringList> &wearerRows() const { return m_wearerRows; }
    const QList<QStringList> &itemRows() const { return m_itemRows; }

signals:
    // Both lists are complete.
    void finished();
    // The fetch stopped at an error, which has been shown.
    void failed();

private:
    enum class Phase { Idle, Wearers, Items };
    template <class Record>
    class Exchange;
    class View;

    void countPhase();
    void serve();
    void takeOutcome(std::exception_ptr error);
    void fail(std::exception_ptr error);
    bool guard(const std::function<void()> &step);
    QList<QStringList> rowsOf(const StringGridModel &grid) const;

    Display m_display;
    Phase m_phase = Phase::Idle;
    bool m_serving = false;
    std::exception_ptr m_stepError;
    std::unique_ptr<View> m_view;
    std::unique_ptr<Exchange<TBWKom>> m_wearers;
    std::unique_ptr<Exchange<TWaeKom>> m_items;
    StringGridModel m_wearerGrid;
    StringGridModel m_itemGrid;
    bool m_wearerReload = false, m_wearerEnd = false;
    bool m_itemReload = false, m_itemEnd = false;
    std::unique_ptr<ListLoader<TBWKom>> m_wearerLoader;
    std::unique_ptr<ListLoader<TWaeKom>> m_itemLoader;
    QTimer *m_timer;
    QList<QStringList> m_wearerRows;
    QList<QStringList> m_itemRows;
};

} // namespace dataview
