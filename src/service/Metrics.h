#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace service {

// A Prometheus histogram of durations, its buckets in seconds. Lock-free: every
// serving thread adds to it at once.
class DurationHistogram
{
public:
    static constexpr std::array<double, 14> bounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,    0.25,  0.5,    1,     2.5,  5,     10};
    void observe(std::chrono::steady_clock::duration duration);
    // The series of `name` with `labels` ("" or `path="/Login"`) in the text format.
    void write(std::string &out, std::string_view name, std::string_view labels) const;

private:
    std::array<std::atomic<std::uint64_t>, bounds.size() + 1> m_counts{}; // the last: above every bound
    std::atomic<std::uint64_t> m_sumMicroseconds{0};
};

// What the service counts for its operator, shown on /metrics in the Prometheus
// text format (version 0.0.4). Counting costs a few atomic additions per request;
// without a metrics port only connections and requests in flight are counted
// (the stop needs them).
class Metrics
{
public:
    explicit Metrics(bool enabled);

    // A request answered (the access log's line): its path, status and time from its end to the reply sent.
    void request(std::string_view path, unsigned status, std::chrono::steady_clock::duration latency);
    // The time a request waited for a database connection of the pool.
    void queueWait(std::chrono::steady_clock::duration wait)
    {
        if (m_enabled)
            m_queueWait.observe(wait);
    }
    void databaseError() { ++m_databaseErrors; }
    void wrongCredentials() { ++m_wrongCredentials; }
    void lockedOut() { ++m_lockedOut; }
    void connectionOpened() { ++m_openConnections; }
    void connectionClosed() { --m_openConnections; }
    // From a request's first byte to its reply written.
    void requestBegun() { ++m_inFlight; }
    void requestEnded() { --m_inFlight; }
    std::int64_t inFlight() const { return m_inFlight.load(); }

    std::string text() const;

private:
    static constexpr int firstStatus = 100, statusCount = 500; // 100 to 599
    // The service's paths; the last slot takes every other.
    static constexpr std::size_t pathCount = 8;
    static std::size_t pathIndex(std::string_view path);

    const bool m_enabled;
    std::array<std::array<std::atomic<std::uint64_t>, statusCount>, pathCount> m_requests{};
    std::array<DurationHistogram, pathCount> m_latency{};
    DurationHistogram m_queueWait;
    std::atomic<std::uint64_t> m_databaseErrors{0};
    std::atomic<std::uint64_t> m_wrongCredentials{0};
    std::atomic<std::uint64_t> m_lockedOut{0};
    std::atomic<std::int64_t> m_openConnections{0};
    std::atomic<std::int64_t> m_inFlight{0};
};

} // namespace service
