/*
 * Holds at most one reply made ahead, under a mutex and a condition variable. start marks a key
 * pending, finish keeps a 200 reply for the key that is still current and wakes waiters, and take
 * hands the reply over once it is done, or clears everything for any other key.
 */
#include "service/ChunkAhead.h"

namespace service {

void ChunkAhead::start(std::string key)
{
    std::lock_guard lock(m_mutex);
    m_key = std::move(key);
    m_pending = true;
    m_reply.reset();
}

void ChunkAhead::finish(const std::string &key, Reply reply)
{
    {
        std::lock_guard lock(m_mutex);
        if (key != m_key)
            return; // dropped meanwhile
        m_pending = false;
        if (reply.status == 200)
            m_reply = std::move(reply);
        else
            m_key.clear();
    }
    m_made.notify_all();
}

std::optional<Reply> ChunkAhead::take(const std::string &key)
{
    std::unique_lock lock(m_mutex);
    if (m_key.empty() || key != m_key) {
        m_key.clear();
        m_pending = false;
        m_reply.reset();
        return std::nullopt;
    }
    // The wait ends when finish for this key has run, or when another start replaced the key.
    m_made.wait(lock, [&] { return !m_pending || m_key != key; });
    std::optional<Reply> reply = std::move(m_reply);
    m_reply.reset();
    m_key.clear();
    return reply;
}

} // namespace service
