#pragma once

#include "service/LoginLockout.h"

#include <mutex>
#include <string>
#include <unordered_map>

struct pg_conn;

namespace service {

// Failed logins in the PostgreSQL database, so that every instance on it
// counts the same failures and enforces the same window (on the database
// server's clock). Also keeps the device cookies' key, made by the first
// instance, so that every instance accepts the cookies of every other.
// One connection of its own, used under a lock. Every request without a device
// cookie asks whether its address or customer number is locked out: what the
// database said is kept for a second (a refusal until it ends), so verified
// clients that load their lists cost it no more than one query per key and second.
class PgLoginFailures : public LoginFailures
{
public:
    // Creates its two tables when missing; throws EDatabaseError when the server cannot be reached.
    PgLoginFailures(std::string uri, int limit, std::chrono::seconds window);
    ~PgLoginFailures() override;
    PgLoginFailures(const PgLoginFailures &) = delete;
    PgLoginFailures &operator=(const PgLoginFailures &) = delete;

    // The key every instance signs device cookies with; made and stored by the first to ask.
    std::string sharedCookieKey();

    std::optional<std::chrono::seconds> refusedFor(const std::vector<std::string> &keys) override;
    std::vector<std::string> recordFailure(const std::vector<std::string> &keys) override;

private:
    class Result;
    pg_conn *connection();
    Result run(const char *sql, std::initializer_list<std::string> params);

    struct Known
    {
        std::chrono::steady_clock::time_point until; // what was found holds until then
        std::optional<std::chrono::seconds> refused;
    };
    static constexpr std::size_t maxKnown = 65536;

    const std::string m_uri;
    std::unordered_map<std::string, Known> m_known;
    const int m_limit;
    const std::string m_windowSeconds;
    // Keys are stored under the limit and window: instances that share a
    // policy share its counts, one with another policy keeps its own.
    const std::string m_policy;
    std::mutex m_mutex;
    pg_conn *m_conn = nullptr;
};

} // namespace service
