#pragma once

#include "service/AddressLimits.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The device cookie a client gets at a successful login (OWASP's "device
// cookies"): the customer number and a random identifier, signed with the
// service's key (HMAC-SHA256). A client presenting a valid one for the customer
// it logs in as is known to have logged in before: it is counted and locked out
// on its own, never with the address or customer number a guesser shares.
class DeviceCookies
{
public:
    static constexpr std::string_view name = "plivora_device";
    static constexpr std::size_t keyBytes = 32;

    // key: at least keyBytes bytes.
    explicit DeviceCookies(std::string key);
    static std::string randomKey();

    // A new cookie value for the customer; empty for a customer number too long to carry.
    std::string issue(std::string_view customer) const;
    // The identifier of the first valid cookie for `customer` in a Cookie header; nullopt when none.
    std::optional<std::string> deviceOf(std::string_view cookieHeader, std::string_view customer) const;
    // The Set-Cookie value that hands `value` to the client.
    static std::string setCookie(std::string_view value);

private:
    std::string mac(std::string_view customerHex, std::string_view id) const;

    std::string m_key;
};

// Failed logins in a sliding window under text keys. Thread-safe.
class LoginFailures
{
public:
    virtual ~LoginFailures() = default;
    // How long the longest refused of the keys stays refused; nullopt when none is.
    // May throw EStoreUnavailable (the counts in a database out of reach).
    virtual std::optional<std::chrono::seconds> refusedFor(const std::vector<std::string> &keys) = 0;
    // Records one failure under every key; the keys whose refusal it starts.
    virtual std::vector<std::string> recordFailure(const std::vector<std::string> &keys) = 0;
};

// The counts of one instance, in memory.
class MemoryLoginFailures : public LoginFailures
{
public:
    MemoryLoginFailures(int limit, std::chrono::seconds window) : m_throttle(limit, window) { }
    std::optional<std::chrono::seconds> refusedFor(const std::vector<std::string> &keys) override;
    std::vector<std::string> recordFailure(const std::vector<std::string> &keys) override;

private:
    LoginThrottle m_throttle;
};

// Who tries to log in, and the keys its failures count under: a client with a
// valid device cookie under that cookie alone; any other under its address and
// under the customer number it tries.
struct LoginAttempt
{
    std::string address;
    std::string customer;
    std::optional<std::string> device;

    std::vector<std::string> keys() const;
};

// The log line of a key whose refusal has begun.
std::string lockoutNotice(const std::string &key, int limit, std::chrono::seconds window);

} // namespace service
