#pragma once

#include "service/Store.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// What goes back for one request. An empty body goes out without Content-Type.
struct Reply
{
    unsigned status = 200;
    std::string body;
    // A chunk sent at the size the request's rows header asked for: the rows
    // used, named in the reply's rows header. 0 for every other reply.
    int chunkRows = 0;
    // A full chunk of that size: its last row's key, for the last-key header; empty otherwise.
    std::string lastKey{};
    bool gzipped = false; // the body is gzip-compressed
    std::string setCookie{}; // a Set-Cookie value, or empty
    std::optional<std::chrono::seconds> retryAfter{};
};

// Turns a request target into a reply: the seven paths of the service, their
// query parameters, the credential check and the filters. Knows nothing of sockets.
class RequestHandler
{
public:
    // maxChunkRows caps what a request's rows header may ask for.
    explicit RequestHandler(VerifiedCredentials &verified, int maxChunkRows = 1000);

    // Never throws: a failure of the store becomes status 500, an unreachable database 503.
    // rowsHeader is the value of the request's rows header (contract/ChunkSize.h),
    // empty when it has none: a chunk then holds ten rows.
    Reply handle(Store &store, std::string_view target, std::string_view rowsHeader = {}) const;
    // The target of the chunk request after a full chunk whose last key is
    // lastKey: the same request with that paging key, byte for byte as a
    // client that reads ahead sends it. Nothing for a target that is no chunk request.
    std::optional<std::string> aheadTarget(std::string_view target, std::string_view lastKey) const;
    // Whether the request's customer and password passed a check before (no
    // database needed): such a request skips the queue of password checks.
    bool vouchedFor(std::string_view target) const;

private:
    VerifiedCredentials &m_verified;
    int m_maxChunkRows;
};

} // namespace service
