/*
 * Runs database work on one thread per store connection. Each thread owns its store and loops on
 * one of two queues, general jobs or password checks, until that queue stops. postCheck counts
 * each check from posting until it finishes, which keeps the backlog bounded. The destructor stops
 * both queues before it joins the threads.
 */
#include "service/StorePool.h"

#include <algorithm>

namespace service {

StorePool::StorePool(Lanes lanes, const std::function<std::unique_ptr<Store>()> &open)
    : m_checkBacklog(std::max(1, lanes.checkBacklog))
{
    const int connections = std::max(1, lanes.connections);
    // With 4 connections and 1 check worker, threads 0–2 take general jobs and thread 3 takes
    // checks. A single connection gets no check worker, so its one thread serves both lanes.
    const int checkWorkers = connections == 1 ? 0 : std::clamp(lanes.checkWorkers, 1, connections - 1);
    const int workers = connections - checkWorkers;
    // Set before any thread starts, because postCheck reads it to choose the queue.
    m_sharedLane = checkWorkers == 0;
    for (int i = 0; i < connections; ++i)
        m_stores.push_back(open());
    for (int i = 0; i < connections; ++i)
        m_threads.emplace_back(
            [this, i, workers, s = m_stores[i].get()] { work(i < workers ? m_jobs : m_checks, *s); });
}

StorePool::~StorePool()
{
    const auto dropped = m_jobs.stop();
    const auto droppedChecks = m_checks.stop();
    for (auto &t : m_threads)
        t.join();
}

void StorePool::post(Job job)
{
    m_jobs.push(std::move(job)); // refused while stopping
}

bool StorePool::postCheck(Job job)
{
    // fetch_add returns the count from before this check. With a backlog of 64 and 64 already
    // held, the call undoes its increment and refuses.
    if (m_checksHeld.fetch_add(1) >= m_checkBacklog) {
        --m_checksHeld;
        return false;
    }
    (m_sharedLane ? m_jobs : m_checks).push([this, job = std::move(job)](Store &store) {
        job(store);
        // Decremented only after the job has run, so running checks count against the backlog too.
        --m_checksHeld;
    });
    return true;
}

void StorePool::work(platform::WorkQueue<Job> &jobs, Store &store)
{
    while (std::optional<Job> job = jobs.wait())
        (*job)(store);
}

} // namespace service
