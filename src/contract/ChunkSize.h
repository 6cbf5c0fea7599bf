#pragma once

#include <string_view>

// Larger chunks, agreed per request: a client that wants more than ten rows
// names how many it will take in a request header of this name; a service that
// sends more names how many it used in a reply header of the same name. Without
// that reply header a client reads ten rows, so either side may not know it.
namespace contract {

inline constexpr std::string_view rowsHeader = "X-Plivora-Rows";
// What a chunk reply holds when nothing else is agreed.
inline constexpr int standardChunkRows = 10;
// The most rows a client asks for in one request.
inline constexpr int maxChunkRowsAsked = 5000;

} // namespace contract
