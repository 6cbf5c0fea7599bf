/*
 * Derives and checks PBKDF2-HMAC-SHA256 password hashes through OpenSSL and remembers successful
 * checks. hashPassword draws a fresh 16-byte salt, and derive() produces a 32-byte digest, adding
 * each successful run's iterations to a process-wide counter. verifyPassword derives again with
 * the stored salt and count and compares in constant time. VerifiedCredentials turns customer,
 * stored hash and password into HMAC tags under a per-process random key: full tags go in one set,
 * and tags over an empty stored hash go in the other.
 */
#include "service/PasswordHash.h"

#include "platform/Exception.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>

namespace service {

namespace {

constexpr int digestLength = 32;
constexpr int saltLength = 16;

std::atomic<std::uint64_t> iterationsRun{0};

std::string randomBytes(int n)
{
    std::string bytes(static_cast<std::size_t>(n), '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), n) != 1)
        throw Exception(QStringLiteral("No random bytes available from OpenSSL"));
    return bytes;
}

std::string derive(std::string_view password, std::string_view salt, int iterations)
{
    std::string digest(digestLength, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), digestLength, reinterpret_cast<unsigned char *>(digest.data()))
        != 1)
        throw Exception(QStringLiteral("PBKDF2 failed"));
    // Counted only after a successful derivation, so a throwing run adds nothing.
    iterationsRun += static_cast<std::uint64_t>(iterations);
    return digest;
}

} // namespace

PasswordHash hashPassword(std::string_view password, int iterations)
{
    PasswordHash hash;
    hash.salt = randomBytes(saltLength);
    hash.iterations = iterations;
    hash.digest = derive(password, hash.salt, iterations);
    return hash;
}

bool verifyPassword(std::string_view password, const PasswordHash &stored)
{
    // A record without a positive iteration count or with a digest of the wrong length fails at
    // once, without any PBKDF2 run.
    if (stored.iterations <= 0 || stored.digest.size() != digestLength)
        return false;
    const std::string digest = derive(password, stored.salt, stored.iterations);
    return CRYPTO_memcmp(digest.data(), stored.digest.data(), digestLength) == 0;
}

bool verifyAgainstNoRecord(std::string_view password)
{
    // Random salt and digest: no password derives this digest, and making the
    // record costs no PBKDF2 run of its own.
    static const PasswordHash noRecord{randomBytes(saltLength), randomBytes(digestLength), defaultPbkdf2Iterations};
    verifyPassword(password, noRecord);
    return false;
}

std::uint64_t pbkdf2IterationsRun()
{
    return iterationsRun.load();
}

VerifiedCredentials::VerifiedCredentials() : m_key(randomBytes(32))
{
}

std::string VerifiedCredentials::tag(std::string_view customer, const PasswordHash &stored,
                                     std::string_view password) const
{
    std::string message;
    // Each part is written as its length, a colon and its bytes, so no bytes can shift from one
    // field into the next: customer "1001", empty salt and digest, and password "pw" give
    // "4:10010:0:2:pw".
    const auto part = [&](std::string_view p) {
        message += std::to_string(p.size());
        message += ':';
        message += p;
    };
    part(customer);
    part(stored.salt);
    part(stored.digest);
    part(password);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_key.data(), static_cast<int>(m_key.size()),
         reinterpret_cast<const unsigned char *>(message.data()), message.size(), out, &length);
    // The message holds the plain password, so it is wiped before the string is freed.
    OPENSSL_cleanse(message.data(), message.size());
    return std::string(reinterpret_cast<const char *>(out), length);
}

bool VerifiedCredentials::contains(std::string_view customer, const PasswordHash &stored,
                                   std::string_view password) const
{
    // The HMAC is computed before the mutex is taken, so hashing never holds up other threads.
    const std::string t = tag(customer, stored, password);
    std::lock_guard lock(m_mutex);
    return m_tags.count(t) != 0;
}

void VerifiedCredentials::insert(std::string_view customer, const PasswordHash &stored, std::string_view password)
{
    std::string t = tag(customer, stored, password);
    // The empty PasswordHash gives the tag that vouchedFor and forget look up, one that does not
    // depend on the stored salt or digest.
    std::string pair = tag(customer, {}, password);
    std::lock_guard lock(m_mutex);
    // When either set reaches 4096 entries, both are emptied together, so every credential passes
    // a full check again before its tags return.
    if (m_tags.size() >= capacity || m_pairs.size() >= capacity) {
        m_tags.clear(); // bounded memory; a cleared entry only costs one more PBKDF2 run
        m_pairs.clear();
    }
    m_tags.insert(std::move(t));
    m_pairs.insert(std::move(pair));
}

bool VerifiedCredentials::vouchedFor(std::string_view customer, std::string_view password) const
{
    const std::string pair = tag(customer, {}, password);
    std::lock_guard lock(m_mutex);
    return m_pairs.count(pair) != 0;
}

void VerifiedCredentials::forget(std::string_view customer, std::string_view password)
{
    const std::string pair = tag(customer, {}, password);
    std::lock_guard lock(m_mutex);
    // Only the pair goes. The full tag stays, but it covers the old stored hash, which a changed
    // hash no longer matches.
    m_pairs.erase(pair);
}

} // namespace service
