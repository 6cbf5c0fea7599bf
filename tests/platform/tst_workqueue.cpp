/*
 * Tests WorkQueue<T> as a first-in, first-out hand-over: push adds a job and reports whether it
 * was taken, wait blocks until a job comes or the queue stops, and stop wakes waiters and returns
 * the untaken jobs. Once stopped, push refuses and wait gives an empty optional.
 */
#include "platform/WorkQueue.h"

#include <QtTest>

#include <future>
#include <memory>
#include <thread>

using platform::WorkQueue;

class TestWorkQueue : public QObject
{
    Q_OBJECT

private slots:
    void jobsComeOutInOrder();
    void stopWakesAWaitingWorker();
    void stopRefusesLaterJobsAndGivesBackTheUntaken();
};

void TestWorkQueue::jobsComeOutInOrder()
{
    WorkQueue<int> queue;
    QVERIFY(queue.push(1));
    QVERIFY(queue.push(2));
    QCOMPARE(queue.wait(), std::optional<int>(1));
    QCOMPARE(queue.wait(), std::optional<int>(2));
}

void TestWorkQueue::stopWakesAWaitingWorker()
{
    WorkQueue<int> queue;
    std::promise<std::optional<int>> taken;
    std::future<std::optional<int>> result = taken.get_future();
    std::thread worker([&] { taken.set_value(queue.wait()); });
    // After 50 ms the worker has not returned, showing that wait blocks on an empty queue until
    // stop.
    QCOMPARE(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.stop();
    QCOMPARE(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    worker.join();
    QCOMPARE(result.get(), std::optional<int>());
}

void TestWorkQueue::stopRefusesLaterJobsAndGivesBackTheUntaken()
{
    WorkQueue<std::unique_ptr<int>> queue;
    QVERIFY(queue.push(std::make_unique<int>(1)));
    QVERIFY(queue.push(std::make_unique<int>(2)));
    const auto left = queue.stop();
    QCOMPARE(left.size(), std::size_t{2});
    QCOMPARE(*left.front(), 1);
    // A refused job stays with the caller, who must still answer it.
    auto late = std::make_unique<int>(3);
    QVERIFY(!queue.push(std::move(late)));
    // A refused push leaves the moved-from pointer still holding its job.
    QVERIFY(late);
    QVERIFY(!queue.wait());
}

QTEST_GUILESS_MAIN(TestWorkQueue)
#include "tst_workqueue.moc"
