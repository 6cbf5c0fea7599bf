/*
 * Drives a full list load through the global data window and exchange objects and measures it.
 * throughTheWindow creates both objects and shows the window. It waits until the show has
 * finished, then waits for the chosen sheet's end flag or a time limit. Finally it collects the
 * time, the records read and the counter text, then deletes both objects. LatencyProbe records the
 * worst lateness of a 10 ms timer, and waitFor keeps the event loop running meanwhile.
 */
#include "WindowLoad.h"

#include "dataview/UPlivoraDaten.h"
#include "dataview/widgets/TLabeledEdit.h"
#include "exchange/UPlivoraCom.h"

#include <QCoreApplication>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace benchload {

void fail(const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(why));
    std::exit(1);
}

LatencyProbe::LatencyProbe()
{
    // A precise timer keeps the timer's own rounding out of the measured lateness.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        // Lateness is the gap minus the 10 ms interval: a tick 25 ms after the last one gives 15
        // ms. Early ticks give negative values, which the max ignores.
        m_worst = std::max(m_worst, (now - m_last) / 1e6 - 10.0);
        m_last = now;
    });
    m_clock.start();
    m_last = m_clock.nsecsElapsed();
    m_timer.start();
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wakeUp; // the condition is also looked at without any event of its own
    // Makes processEvents return at least every 50 ms, so the time limit is also checked when
    // nothing else happens.
    wakeUp.start(50);
    while (!done()) {
        // done() is checked first, so a condition that already holds returns true even with ms 0.
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

WindowRun throughTheWindow(LoginData &login, int loadInterval, int sheet, int untilMs)
{
    FPlivoraDaten = new TFPlivoraDaten;
    FPlivoraCom = new TFPlivoraCom(login);
    FPlivoraDaten->setLoadInterval(loadInterval);
    // sheet also indexes the three-element arrays below, so it must be 0, 1 or 2.
    QObject::connect(FPlivoraDaten, &TFPlivoraDaten::showFinished, FPlivoraDaten,
                     [sheet] { FPlivoraDaten->PageControlData->setCurrentIndex(sheet); });
    // From the show on (building the window's controls is start-up, not loading).
    std::optional<LatencyProbe> probe(std::in_place);
    FPlivoraDaten->show();
    if (!waitFor([] { return !FPlivoraDaten->isShowing(); }, 60000))
        fail(QStringLiteral("the counts did not come back"));

    WindowRun run;
    bool *const ends[3] = {&FPlivoraDaten->NoMoreBew, &FPlivoraDaten->NoMoreWae, &FPlivoraDaten->NoMoreWasch};
    QElapsedTimer clock;
    clock.start();
    // This clock starts before waitFor's own clock, so the lambda's untilMs cut always ends the
    // wait first, and the result needs no check.
    waitFor([&] { return *ends[sheet] || clock.elapsed() > untilMs; }, untilMs + 60000);
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.worstLateMs = probe->worstMs();
    probe.reset();
    TLabeledEdit *const counters[3] = {FPlivoraDaten->DatenBew, FPlivoraDaten->DatenWae, FPlivoraDaten->DatenWasch};
    const TFPlivoraCom *com = FPlivoraCom;
    // The counts are read before FPlivoraCom is deleted.
    const int read[3] = {com->BWTransfer.AnzahlDatensaetzeGelesen, com->WAETransfer.AnzahlDatensaetzeGelesen,
                         com->WASCHTransfer.AnzahlDatensaetzeGelesen};
    run.rows = read[sheet];
    run.counter = counters[sheet]->text();
    delete FPlivoraCom;
    FPlivoraCom = nullptr;
    delete FPlivoraDaten;
    return run;
}

} // namespace benchload
