/*
 * Gives a login client a signed device cookie and decides which failure counters a login attempt
 * uses. DeviceCookies::issue builds "v1.<customer hex>.<random id hex>.<HMAC hex>" with the
 * object's key, and deviceOf finds such a cookie in a Cookie header and returns its id only if the
 * MAC and customer match. LoginAttempt::keys picks the throttle keys: the device alone when one is
 * set, else the address and the customer. MemoryLoginFailures checks and counts all those keys at
 * one instant, and lockoutNotice turns a key into a log line.
 */
#include "service/LoginLockout.h"

#include "service/ServiceLog.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace service {

namespace {

// Cookies carry the customer number: a longer one gets none (and is counted as any client without one).
constexpr std::size_t maxCookieCustomer = 64;
// 16 random bytes give the 32 hex characters deviceOf insists on.
constexpr std::size_t idBytes = 16;
// A year: a home's PC keeps its standing as long as it logs in now and then.
constexpr long cookieSeconds = 365L * 24 * 3600;
// Both the cookie's first field and part of the MAC input, so changing it makes every issued
// cookie fail to verify.
constexpr std::string_view version = "v1";

// Lowercase only, matching unhex, which rejects uppercase digits.
std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// Odd length or any character outside 0-9 and a-f gives nullopt; an empty text gives an empty
// result.
std::optional<std::string> unhex(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
    }
    return out;
}

std::string_view trimmed(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    return t;
}

} // namespace

DeviceCookies::DeviceCookies(std::string key) : m_key(std::move(key))
{
    // A key shorter than keyBytes is refused at construction, so mac never runs with a short key.
    if (m_key.size() < keyBytes)
        throw std::invalid_argument("the device cookies' key is shorter than 32 bytes");
}

std::string DeviceCookies::randomKey()
{
    std::string key(keyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), int(key.size())) != 1)
        throw std::runtime_error("no random bytes for the device cookies' key");
    return key;
}

// HMAC-SHA256 over "v1.<customer hex>.<id hex>": 32 bytes, returned as 64 lowercase hex
// characters.
std::string DeviceCookies::mac(std::string_view customerHex, std::string_view id) const
{
    const std::string text = std::string(version) + "." + std::string(customerHex) + "." + std::string(id);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), m_key.data(), int(m_key.size()), reinterpret_cast<const unsigned char *>(text.data()),
              text.size(), out, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return hex(std::string_view(reinterpret_cast<const char *>(out), length));
}

// An empty string means no cookie was issued: the customer number is longer than 64 bytes, or no
// random bytes came.
std::string DeviceCookies::issue(std::string_view customer) const
{
    if (customer.size() > maxCookieCustomer)
        return {};
    std::string id(idBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(id.data()), int(id.size())) != 1)
        return {};
    const std::string customerHex = hex(customer), idHex = hex(id);
    return std::string(version) + "." + customerHex + "." + idHex + "." + mac(customerHex, idHex);
}

// Walks the "name=value" pairs separated by ';'. A pair is skipped if it has another name, fewer
// than four dot-separated fields, another version, another customer, or an id that is not 32
// lowercase hex characters. The id of the first pair whose MAC matches is returned, so one bad
// cookie does not hide a later good one.
std::optional<std::string> DeviceCookies::deviceOf(std::string_view header, std::string_view customer) const
{
    while (!header.empty()) {
        const std::size_t semicolon = header.find(';');
        const std::string_view pair = trimmed(header.substr(0, semicolon));
        header = semicolon == std::string_view::npos ? std::string_view{} : header.substr(semicolon + 1);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos || trimmed(pair.substr(0, eq)) != name)
            continue;
        const std::string_view value = trimmed(pair.substr(eq + 1));
        // version . customer . id . mac
        const std::size_t a = value.find('.'), b = value.find('.', a + 1), c = value.find('.', b + 1);
        if (a == std::string_view::npos || b == std::string_view::npos || c == std::string_view::npos
            || value.substr(0, a) != version)
            continue;
        const std::string_view customerHex = value.substr(a + 1, b - a - 1), id = value.substr(b + 1, c - b - 1),
                               signature = value.substr(c + 1);
        const auto named = unhex(customerHex);
        // The customer is compared after decoding, so only the exact bytes of `customer` match.
        if (!named || *named != customer || id.size() != idBytes * 2 || !unhex(id))
            continue;
        const std::string expected = mac(customerHex, id);
        // Lengths are checked first because CRYPTO_memcmp compares a fixed count of bytes.
        // CRYPTO_memcmp takes the same time wherever the bytes differ.
        if (signature.size() == expected.size()
            && CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) == 0)
            return std::string(id);
    }
    return std::nullopt;
}

std::string DeviceCookies::setCookie(std::string_view value)
{
    // Sent only over HTTPS, hidden from scripts and not sent on cross-site requests; kept for a
    // year of seconds.
    return std::string(name) + "=" + std::string(value) + "; Path=/; Max-Age=" + std::to_string(cookieSeconds)
           + "; Secure; HttpOnly; SameSite=Strict";
}

// The longest wait any key still has, or nullopt if no key refuses. All keys are checked against
// one `now`.
std::optional<std::chrono::seconds> MemoryLoginFailures::refusedFor(const std::vector<std::string> &keys)
{
    std::optional<std::chrono::seconds> longest;
    const auto now = LoginThrottle::Clock::now();
    for (const std::string &key : keys)
        if (const auto wait = m_throttle.refusedFor(key, now); wait && (!longest || *wait > *longest))
            longest = wait;
    return longest;
}

// Counts the failure on every key at one `now` and returns the keys for which the throttle's
// recordFailure returned true.
std::vector<std::string> MemoryLoginFailures::recordFailure(const std::vector<std::string> &keys)
{
    std::vector<std::string> started;
    const auto now = LoginThrottle::Clock::now();
    for (const std::string &key : keys)
        if (m_throttle.recordFailure(key, now))
            started.push_back(key);
    return started;
}

std::vector<std::string> LoginAttempt::keys() const
{
    // A client with a device id is counted only under that id, not under its address or customer.
    if (device)
        return {"device " + *device};
    return {"address " + address, "customer " + customer};
}

// "address " is 8 characters and "customer " is 9, so substr leaves the bare value. A device key
// keeps its first 8 id characters after "device ": "device 0123456789..." gives "device cookie
// 01234567...".
std::string lockoutNotice(const std::string &key, int limit, std::chrono::seconds window)
{
    const std::string counts =
        std::to_string(limit) + " failed logins within " + std::to_string(window.count()) + " s; ";
    const std::string until = " get 429 for up to " + std::to_string(window.count()) + " s";
    if (key.starts_with("address "))
        return key.substr(8) + ": " + counts + "its requests" + until;
    if (key.starts_with("customer "))
        return "customer \"" + loggable(key.substr(9), 64) + "\": " + counts
               + "its logins from clients without its device cookie" + until;
    return "device cookie " + key.substr(7, 8) + "...: " + counts + "its logins" + until;
}

} // namespace service
