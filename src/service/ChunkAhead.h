#pragma once

#include "service/RequestHandler.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace service {

// The chunk after a full larger chunk, made while that one travels to the
// client: a client that reads ahead asks for it one round trip later, and the
// database's work has then overlapped the trip. One per connection; a request
// for anything else drops it.
class ChunkAhead
{
public:
    // The reply for `key` (target, rows asked, gzip) is being made now.
    void start(std::string key);
    // It is made; replies other than 200 are not kept.
    void finish(const std::string &key, Reply reply);
    // The reply made ahead for exactly this key, waiting while it is being
    // made; nothing for another key (whatever was kept is dropped then).
    std::optional<Reply> take(const std::string &key);

private:
    std::mutex m_mutex;
    std::condition_variable m_made;
    std::string m_key; // empty: nothing ahead
    bool m_pending = false;
    std::optional<Reply> m_reply;
};

} // namespace service
