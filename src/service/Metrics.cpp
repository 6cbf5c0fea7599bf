/*
 * Counts requests, latencies and login refusals in atomics and renders them as Prometheus text.
 * request() maps a path to one of pathCount slots by a linear search of servicePaths, with unknown
 * paths going to the last slot, then bumps that slot's status counter and latency histogram; it
 * records nothing when the metrics are disabled. text() reads the counters and writes a HELP/TYPE
 * header before each family's samples. Each DurationHistogram keeps one non-cumulative count per
 * bucket and makes them cumulative le buckets only when written.
 */
#include "service/Metrics.h"

#include "contract/ListContract.h"

#include <algorithm>
#include <cstdio>

namespace service {

namespace {

// Seven entries for the eight slots of Metrics: index i here is slot i, and slot 7 (pathCount - 1)
// has no entry and is labelled other.
constexpr std::array<std::string_view, 7> servicePaths{
    contract::loginPath,         contract::wearers.countPath, contract::items.countPath,  contract::washes.countPath,
    contract::wearers.chunkPath, contract::items.chunkPath,   contract::washes.chunkPath,
};

std::string number(double value)
{
    char text[32];
    // %g prints the bucket bounds as short decimals, 0.0025 as "0.0025" and 10 as "10", which then
    // serve as the le label values.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void header(std::string &out, std::string_view name, std::string_view type, std::string_view help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void sample(std::string &out, std::string_view name, std::string_view labels, const std::string &value)
{
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += value;
    out += '\n';
}

} // namespace

void DurationHistogram::observe(std::chrono::steady_clock::duration duration)
{
    const double seconds = std::chrono::duration<double>(duration).count();
    // This finds the first bound not below the value, so a bucket holds values up to and including
    // its bound: 0.003 s goes to index 3 (0.005), exactly 0.001 s to index 1, and 12 s, past every
    // bound, to index 14, the +Inf slot.
    const auto bucket = std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin();
    m_counts[std::size_t(bucket)].fetch_add(1, std::memory_order_relaxed);
    // The sum is kept in whole microseconds so that it can be an integer atomic; a negative
    // duration adds nothing to it.
    m_sumMicroseconds.fetch_add(std::uint64_t(std::max<std::int64_t>(
                                    0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count())),
                                std::memory_order_relaxed);
}

void DurationHistogram::write(std::string &out, std::string_view name, std::string_view labels) const
{
    // Labels are joined to le by a comma, as in path="/Login",le="0.5"; with no labels, le stands
    // alone.
    const std::string prefix = labels.empty() ? std::string() : std::string(labels) + ",";
    std::uint64_t cumulative = 0;
    // Runs bounds.size() + 1 times: the last pass emits le="+Inf", whose cumulative total covers
    // every observation and so also serves as _count.
    for (std::size_t i = 0; i <= bounds.size(); ++i) {
        cumulative += m_counts[i].load(std::memory_order_relaxed);
        const std::string le = i < bounds.size() ? number(bounds[i]) : std::string("+Inf");
        sample(out, std::string(name) + "_bucket", prefix + "le=\"" + le + "\"", std::to_string(cumulative));
    }
    char sum[32];
    // Converts microseconds back to seconds with six decimals, so 1500000 becomes "1.500000".
    std::snprintf(sum, sizeof sum, "%.6f", double(m_sumMicroseconds.load(std::memory_order_relaxed)) / 1e6);
    sample(out, std::string(name) + "_sum", labels, sum);
    sample(out, std::string(name) + "_count", labels, std::to_string(cumulative));
}

Metrics::Metrics(bool enabled) : m_enabled(enabled)
{
}

std::size_t Metrics::pathIndex(std::string_view path)
{
    for (std::size_t i = 0; i < servicePaths.size(); ++i)
        if (servicePaths[i] == path)
            return i;
    return pathCount - 1;
}

void Metrics::request(std::string_view path, unsigned status, std::chrono::steady_clock::duration latency)
{
    if (!m_enabled)
        return;
    const std::size_t p = pathIndex(path);
    // Statuses outside 100 to 599 have no counter and are not counted, but their latency is still
    // observed below.
    if (status >= unsigned(firstStatus) && status < unsigned(firstStatus + statusCount))
        m_requests[p][status - firstStatus].fetch_add(1, std::memory_order_relaxed);
    m_latency[p].observe(latency);
}

std::string Metrics::text() const
{
    std::string out;
    out.reserve(16 * 1024);
    // A path the service does not know is "other": a scanner's paths must not grow the series without bound.
    const auto pathLabel = [](std::size_t p) {
        return "path=\"" + std::string(p < servicePaths.size() ? servicePaths[p] : std::string_view("other")) + "\"";
    };
    header(out, "plivora_requests_total", "counter", "Requests answered, by path and status.");
    // Only counters above zero are written, so a path and status pair appears once it has first
    // been answered.
    for (std::size_t p = 0; p < pathCount; ++p)
        for (int s = 0; s < statusCount; ++s)
            if (const auto n = m_requests[p][std::size_t(s)].load(std::memory_order_relaxed))
                sample(out, "plivora_requests_total",
                       pathLabel(p) + ",status=\"" + std::to_string(firstStatus + s) + "\"", std::to_string(n));
    header(out, "plivora_request_duration_seconds", "histogram",
           "Time from a request's arrival to its reply written, by path.");
    for (std::size_t p = 0; p < pathCount; ++p)
        m_latency[p].write(out, "plivora_request_duration_seconds", pathLabel(p));
    header(out, "plivora_pool_queue_wait_seconds", "histogram",
           "Time a request waited for a database connection of the pool.");
    m_queueWait.write(out, "plivora_pool_queue_wait_seconds", "");
    header(out, "plivora_database_errors_total", "counter", "Requests the database failed (answered 500 or 503).");
    sample(out, "plivora_database_errors_total", "", std::to_string(m_databaseErrors.load()));
    header(out, "plivora_refused_logins_total", "counter",
           "Requests refused for their credentials: wrong ones (401), or locked out after failures (429).");
    sample(out, "plivora_refused_logins_total", "reason=\"wrong_credentials\"",
           std::to_string(m_wrongCredentials.load()));
    sample(out, "plivora_refused_logins_total", "reason=\"locked_out\"", std::to_string(m_lockedOut.load()));
    header(out, "plivora_open_connections", "gauge", "Client connections open now.");
    sample(out, "plivora_open_connections", "", std::to_string(m_openConnections.load()));
    header(out, "plivora_requests_in_flight", "gauge", "Requests begun and not yet answered.");
    sample(out, "plivora_requests_in_flight", "", std::to_string(m_inFlight.load()));
    return out;
}

} // namespace service
