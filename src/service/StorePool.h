#pragma once

#include "platform/WorkQueue.h"
#include "service/Store.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace service {

// A few database connections, each with its own worker thread. The network
// threads hand every database call to it, so a slow query holds up one worker,
// never the TLS traffic of other connections.
//
// Two lanes: requests whose credentials passed a check before, and requests
// that need a password check (tens of milliseconds of PBKDF2 each). Checks
// have their own workers and a bounded backlog, so wrong passwords from any
// number of addresses neither delay verified clients nor pile up work.
class StorePool
{
public:
    using Job = std::function<void(Store &)>;

    struct Lanes
    {
        int connections = 4; // both lanes together
        int checkWorkers = 1; // of them the checks' lane, the checks that run at once;
            // with a single connection both lanes share it
        int checkBacklog = 64; // checks held, running ones included
    };

    // Opens every connection at once (throws when one cannot be opened), then starts the workers.
    StorePool(Lanes lanes, const std::function<std::unique_ptr<Store>()> &open);
    // Drops the jobs not yet started and waits for the running ones.
    ~StorePool();
    StorePool(const StorePool &) = delete;
    StorePool &operator=(const StorePool &) = delete;

    // May be called from any thread. A job must not throw.
    void post(Job job);
    // A job that runs a password check; false (and the job dropped) when the
    // backlog of checks is full.
    bool postCheck(Job job);

private:
    static void work(platform::WorkQueue<Job> &jobs, Store &store);

    std::vector<std::unique_ptr<Store>> m_stores;
    std::vector<std::thread> m_threads;
    platform::WorkQueue<Job> m_jobs;
    platform::WorkQueue<Job> m_checks;
    const int m_checkBacklog;
    bool m_sharedLane = false;
    std::atomic<int> m_checksHeld{0};
};

} // namespace service
