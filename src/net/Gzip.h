#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// gzip bodies (RFC 1952) through zlib. Standard types only, so that the
// service uses the same code as the client's channel.
namespace net {

// zlib's level 3: on table replies 40 % of the default level's time for
// about an eighth more bytes (the default made zlib half of the service's work).
inline constexpr int fastGzipLevel = 3;

// The gzip form of `data` at a zlib level (1 fastest to 9 smallest, -1 zlib's default).
std::string gzipCompress(std::string_view data, int level = -1);

// The data inside a gzip body; nothing when the body is damaged, cut short,
// followed by anything but more gzip members, or would unpack to more than
// maxSize bytes. `why` then says what was wrong.
std::optional<std::string> gzipDecompress(std::string_view body, std::size_t maxSize, std::string *why = nullptr);

} // namespace net
