#pragma once

#include "exchange/LoginData.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <functional>

// Loading a list through the real data window, its loaders and exchange object,
// shared by the loading benchmarks.
namespace benchload {

// Prints "<program>: <why>" and ends the process with exit code 1.
[[noreturn]] void fail(const QString &why);

// The worst lateness of a 10 ms timer on this thread while it runs.
class LatencyProbe
{
public:
    LatencyProbe();
    double worstMs() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_worst = 0;
};

// Runs the event loop as exec() would, sleeping while nothing happens (a
// spinning wait would take a core from the worker and the service).
bool waitFor(const std::function<bool()> &done, int ms);

struct WindowRun
{
    double seconds = 0;
    int rows = 0;
    double worstLateMs = 0;
    QString counter;
};

// A list through the real data window with its loader and exchange object;
// `untilMs` stops early instead of waiting for the end. The time is that of
// the loading after the show; the probe runs from the show (with its counts) on.
WindowRun throughTheWindow(LoginData &login, int loadInterval, int sheet, int untilMs);

} // namespace benchload
