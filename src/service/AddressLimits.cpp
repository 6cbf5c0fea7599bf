/*
 * Limits what each client address may use; each class guards its own state with its own mutex.
 * ConnectionsPerAddress counts open connections per address, and every Admitted admit must be
 * matched by one release. LoginThrottle keeps each address's recent failure times: recordFailure
 * appends to them and refusedFor reads them. WaitingConnections numbers connections by rising
 * ticket, and when the list is full enter hands back the oldest one's closer.
 */
#include "service/AddressLimits.h"

#include <algorithm>
#include <utility>

namespace service {

ConnectionsPerAddress::Admission ConnectionsPerAddress::admit(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    // An unseen address gets a zero entry here. Admitting resets refusalLogged, so the next
    // refusal after the count was below the limit is RefusedFirst again.
    Held &held = m_held[address];
    if (held.connections < m_limit) {
        ++held.connections;
        held.refusalLogged = false;
        return Admission::Admitted;
    }
    // std::exchange sets the flag and returns its old value: the first refusal sees false and
    // reports RefusedFirst, later ones see true.
    return std::exchange(held.refusalLogged, true) ? Admission::Refused : Admission::RefusedFirst;
}

void ConnectionsPerAddress::release(const std::string &address)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_held.find(address);
    // The entry goes once its count reaches zero, so only addresses holding connections stay in
    // the map. A release for an unknown address changes nothing.
    if (it != m_held.end() && --it->second.connections <= 0)
        m_held.erase(it);
}

LoginThrottle::LoginThrottle(int limit, std::chrono::seconds window) : m_limit(std::max(1, limit)), m_window(window)
{
}

std::optional<std::chrono::seconds> LoginThrottle::refusedFor(const std::string &address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_failures.find(address);
    if (it == m_failures.end() || static_cast<int>(it->second.size()) < m_limit)
        return std::nullopt;
    // With limit 3, a 60 s window and failures at 0 s, 10 s and 20 s, a call at 50 s gives 0 + 60
    // - 50 = 10 s left.
    const auto left = it->second.front() + m_window - now;
    if (left <= Clock::duration::zero())
        return std::nullopt;
    // Rounded up: a client that waits as long as told is let in.
    return std::chrono::ceil<std::chrono::seconds>(left);
}

bool LoginThrottle::recordFailure(const std::string &address, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // Stale entries are pruned only when a new address would grow a full table.
    if (m_failures.size() >= maxAddresses && !m_failures.count(address))
        forgetExpired(now);
    auto &times = m_failures[address];
    while (!times.empty() && times.front() + m_window <= now)
        times.pop_front();
    times.push_back(now);
    if (static_cast<int>(times.size()) > m_limit)
        times.pop_front(); // only the newest `limit` failures can decide a refusal
    // The deque is capped at the limit, so this is true whenever the address holds exactly limit
    // failures in the window after this one.
    return static_cast<int>(times.size()) == m_limit;
}

void LoginThrottle::forgetExpired(Clock::time_point now)
{
    std::erase_if(m_failures, [&](const auto &entry) { return entry.second.back() + m_window <= now; });
    if (m_failures.size() >= maxAddresses)
        m_failures.clear();
}

std::pair<WaitingConnections::Ticket, WaitingConnections::Closer> WaitingConnections::enter(Closer close)
{
    std::lock_guard lock(m_mutex);
    Closer dropped;
    // A limit of 0 means no cap. begin() is the lowest ticket, which is the oldest connection.
    if (m_limit > 0 && m_waiting.size() >= m_limit) {
        dropped = std::move(m_waiting.begin()->second);
        m_waiting.erase(m_waiting.begin());
    }
    const Ticket ticket = m_next++;
    m_waiting.emplace(ticket, std::move(close));
    // The closer is returned rather than called, so the caller runs it after the mutex is
    // released.
    return {ticket, std::move(dropped)};
}

bool WaitingConnections::leave(Ticket ticket)
{
    std::lock_guard lock(m_mutex);
    return m_waiting.erase(ticket) > 0;
}

std::size_t WaitingConnections::size()
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

} // namespace service
