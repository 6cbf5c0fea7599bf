#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

namespace dataview {

// Paints the data window at most about 30 times a second, however fast
// replies come: an update request that comes sooner after the last paint is
// held back and made at the end of that interval.
class PaintPacer final : public QObject
{
public:
    static constexpr int interval = 33; // ms
    static constexpr int quiet = 100; // ms

    explicit PaintPacer(QWidget *window);

    // Paints what changed now when the window has been quiet for a while, as
    // between ticks at the standard pace: each step of a tick is then seen,
    // every lamp colour included. In a fast run the event loop paints at its
    // pace instead, while the next reply is on its way.
    void paintNowIfDue(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QTimer m_resume;
    QElapsedTimer m_sincePaint;
};

} // namespace dataview
