#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace platform {

// Jobs handed from any thread to worker threads, first in first out. Plain
// standard C++, so that the service uses it as well as the HTTP worker.
template <typename Job>
class WorkQueue
{
public:
    // Queues the job and wakes one waiter. Once stopped the job is refused and
    // left with the caller (false).
    bool push(Job &&job)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                return false;
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
        return true;
    }

    // The next job, waiting for one; nullopt once stopped, even with jobs left.
    std::optional<Job> wait()
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
        if (m_stopped)
            return std::nullopt;
        std::optional<Job> job(std::move(m_jobs.front()));
        m_jobs.pop_front();
        return job;
    }

    // Refuses later jobs, wakes every waiter and gives back the jobs no one took.
    std::deque<Job> stop()
    {
        std::deque<Job> left;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            left.swap(m_jobs);
        }
        m_wake.notify_all();
        return left;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopped = false;
};

} // namespace platform
