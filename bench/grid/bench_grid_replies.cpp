// Placing 1 000-row replies into a shown grid the way the loading cycle does
// (one change of the trailing row, one insertion of the rest), then letting the
// event loop run for the next reply's round trip, as a fast load does:
//   - the grid as it is, and
//   - the same grid repainting its whole view for every change and insertion,
//     as the item view does by itself,
// side by side, with the window thread's CPU time per reply (placing and the
// painting that follows) and the lateness of a 1 ms timer meanwhile (worst and
// 99th percentile). Run with QT_QPA_PLATFORM=offscreen (set when missing).
//
//   bench_grid_replies [REPLIES] [ROUNDS]     default 15 replies, 3 rounds
#include "dataview/widgets/TStringGrid.h"
#include "grid/StringGridModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int cols = 15;
constexpr int rowsPerReply = 1000;
constexpr int roundTripMs = 30;

// The view's own reactions, as QTableView has them: every insertion lays the
// view out and paints it again, and every change of several cells repaints it.
class WholeViewGrid : public TStringGrid
{
public:
    void doItemsLayout() override { QTableView::doItemsLayout(); } // NOLINT(bugprone-parent-virtual-call)

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) override
    {
        QTableView::dataChanged(topLeft, bottomRight, roles); // NOLINT(bugprone-parent-virtual-call)
    }
    void rowsInserted(const QModelIndex &parent, int first, int last) override
    {
        QTableView::rowsInserted(parent, first, last); // NOLINT(bugprone-parent-virtual-call)
    }
};

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

const QStringList headers{"WaescheID",   "TraegerNr", "Name",         "Vorname",  "ArtNr",
                          "Artikel",     "Ort",       "AnzEingang",   "Angelegt", "Eingang",
                          "LieferAdrID", "Ausgang",   "LetzteCharge", "Groesse",  "MaxWasch"};

// A reply's rows as the row reader hands them on: the trailing row filled,
// then the new rows, the last one the new empty trailing row.
std::vector<QStringList> replyRows(int firstRecord)
{
    std::vector<QStringList> rows;
    rows.reserve(rowsPerReply + 1);
    for (int r = firstRecord; r < firstRecord + rowsPerReply; ++r) {
        const QString n = QString::number(r);
        rows.push_back({QStringLiteral("S%1").arg(r, 6, 10, QLatin1Char('0')), QString::number(r % 900 + 100),
                        QStringLiteral("Müller-Lüdenscheidt"), QStringLiteral("Jürgen"), QStringLiteral("4711"),
                        QStringLiteral("Kasack weiß Gr. ") + n.right(2), QStringLiteral("Wäscherei"),
                        QString::number(r % 97), QStringLiteral("01.02.2021"), QStringLiteral("03.04.2022"),
                        QStringLiteral("12"), QStringLiteral("05.06.2023"), QStringLiteral("240315-") + n.right(1),
                        QStringLiteral("XL"), QStringLiteral("50")});
    }
    rows.push_back(QStringList(cols));
    return rows;
}

struct Result
{
    double placeMs = 0; // the model taking the rows in: median over the replies
    double layoutPaintMs = 0; // what the view does with them until it has painted: median
    double worstLateMs = 0;
    double p99LateMs = 0;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + std::ptrdiff_t(p * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// Everything the view has been asked to do so far: posted events, the
// delayed layout (a zero timer) and the paint it brings.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

Result run(TStringGrid &grid, int replies)
{
    StringGridModel &model = *grid.gridModel();
    model.setGridColCount(cols);
    model.setGridRowCount(2);
    for (int c = 0; c < cols; ++c)
        model.setCell(c, 0, headers.at(c));
    grid.resize(1354, 580);
    grid.show();
    settle();

    // In the grid's own form, as the loader makes them while it walks a reply.
    std::vector<std::vector<StringGridModel::EncodedRow>> prepared(static_cast<std::size_t>(replies));
    for (int reply = 0; reply < replies; ++reply)
        for (const QStringList &row : replyRows(reply * rowsPerReply + 1)) {
            const std::vector<QStringView> cells(row.begin(), row.end());
            prepared[size_t(reply)].push_back(model.encodeRow(cells.data(), int(cells.size())));
        }

    std::vector<double> lateness;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(std::max(0.0, (now - last) / 1e6 - 1.0));
        last = now;
    });

    std::vector<double> place, paint;
    for (int reply = 0; reply < replies; ++reply) {
        const double before = threadCpuMs();
        model.placeRows(model.gridRowCount() - 1, std::move(prepared[size_t(reply)]));
        const double placed = threadCpuMs();
        settle();
        place.push_back(placed - before);
        paint.push_back(threadCpuMs() - placed);
        // The next reply is a round trip away; the probe runs from now until
        // the last reply has been placed and painted, so it sees each one.
        if (reply == 0) {
            last = clock.nsecsElapsed();
            probe.start();
        }
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < roundTripMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, roundTripMs);
    }
    probe.stop();
    if (model.gridRowCount() != replies * rowsPerReply + 2 || model.cell(0, 1) != QStringLiteral("S000001"))
        std::fprintf(stderr, "bench_grid_replies: the grid holds the wrong rows\n");
    return {percentile(place, 0.5), percentile(paint, 0.5), percentile(lateness, 1.0), percentile(lateness, 0.99)};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    const int replies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    // Taking turns, so that a busy machine weighs on both alike; medians of the rounds.
    std::vector<Result> now, whole;
    for (int round = 0; round < rounds; ++round) {
        {
            TStringGrid grid;
            now.push_back(run(grid, replies));
        }
        {
            WholeViewGrid grid;
            whole.push_back(run(grid, replies));
        }
    }
    const auto median = [](const std::vector<Result> &results, double Result::*field) {
        std::vector<double> values;
        for (const Result &r : results)
            values.push_back(r.*field);
        return percentile(values, 0.5);
    };
    std::printf("%d replies of %d rows x %d cells placed into a shown 1354x580 grid, %d ms of event loop after each;"
                " CPU time of the window's thread, medians of %d rounds\n",
                replies, rowsPerReply, cols, roundTripMs, rounds);
    std::printf("  %-40s %9s %16s %15s %13s\n", "", "place ms", "layout+paint ms", "worst late ms", "p99 late ms");
    for (const auto &[name, results] :
         {std::pair{"TStringGrid", &now}, std::pair{"repainting the whole view each reply", &whole}})
        std::printf("  %-40s %9.2f %16.2f %15.2f %13.2f\n", name, median(*results, &Result::placeMs),
                    median(*results, &Result::layoutPaintMs), median(*results, &Result::worstLateMs),
                    median(*results, &Result::p99LateMs));
    std::printf("  ratio whole view / TStringGrid: layout+paint %.2f, worst lateness %.2f, p99 lateness %.2f\n",
                median(whole, &Result::layoutPaintMs) / median(now, &Result::layoutPaintMs),
                median(whole, &Result::worstLateMs) / median(now, &Result::worstLateMs),
                median(whole, &Result::p99LateMs) / std::max(1e-3, median(now, &Result::p99LateMs)));
    return 0;
}
