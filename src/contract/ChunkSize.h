#pragma once

#include <string_view>

// Larger chunks, agreed per request: a client that wants more than ten rows
// names how many it will take in a request header of this name; a service that
// sends more names how many it used in a reply header of the same name. Without
// that reply header a client reads ten rows, so either side may not know it.
namespace contract {

inline constexpr std::string_view rowsHeader = "X-Plivora-Rows";
// A larger chunk that is full (more rows follow) names its last row's key,
// the first cell as the reply holds it, in a reply header of this name, so a
// client may ask for the next chunk before it has read this one. Sent only when
// the key is printable ASCII without spaces.
inline constexpr std::string_view lastKeyHeader = "X-Plivora-Last-Key";
// What a chunk reply holds when nothing else is agreed.
inline constexpr int standardChunkRows = 10;
// The most rows a client asks for in one request.
inline constexpr int maxChunkRowsAsked = 5000;

} // namespace contract
