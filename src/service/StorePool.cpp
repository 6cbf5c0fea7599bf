#include "service/StorePool.h"

namespace service {

StorePool::StorePool(int workers, const std::function<std::unique_ptr<Store>()> &open)
{
    for (int i = 0; i < std::max(1, workers); ++i)
        m_stores.push_back(open());
    for (auto &store : m_stores)
        m_threads.emplace_back([this, s = store.get()] { work(*s); });
}

StorePool::~StorePool()
{
    const auto dropped = m_jobs.stop();
    for (auto &t : m_threads)
        t.join();
}

void StorePool::post(Job job)
{
    m_jobs.push(std::move(job)); // refused while stopping
}

void StorePool::work(Store &store)
{
    while (std::optional<Job> job = m_jobs.wait())
        (*job)(store);
}

} // namespace service
