/*
 * Throttles the data window's painting. Update requests that come within `interval` ms of the last
 * one let through are swallowed, and a low-priority one is posted when that interval ends.
 */
#include "dataview/PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace dataview {

PaintPacer::PaintPacer(QWidget *window) : QObject(window), m_window(window)
{
    m_resume.setSingleShot(true);
    connect(&m_resume, &QTimer::timeout, this,
            [this] { QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority); });
    m_sincePaint.start();
    window->installEventFilter(this);
}

void PaintPacer::paintNowIfDue(QWidget *widget)
{
    if (m_sincePaint.elapsed() >= quiet && widget->isVisible())
        widget->repaint();
}

bool PaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return false;
    const qint64 since = m_sincePaint.elapsed();
    // Ten ms after the last request let through, a request is held and the timer is set for 23 ms;
    // further requests in that time reuse the running timer.
    if (since < interval) {
        if (!m_resume.isActive())
            m_resume.start(int(interval - since));
        return true;
    }
    m_sincePaint.restart();
    return false;
}

} // namespace dataview
