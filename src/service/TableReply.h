#pragma once

#include "service/Store.h"

#include <string>
#include <vector>

// Reply bodies: small XML documents shaped like an HTML table, UTF-8.
namespace service {

inline constexpr int rowsPerChunk = 10;

std::string loginReply();
std::string countReply(std::int64_t count);
// The rows with the list's free-text cells percent-encoded; `ended` appends the
// end row (a row whose first cell is empty).
std::string chunkReply(ListKind list, const std::vector<Row> &rows, bool ended);
// The row's key cell as a client reads it from the reply, when it can go into a
// header (printable ASCII, no space); empty otherwise.
std::string keyCellText(ListKind list, const Row &row);

// Whether cell c (0-based) of the list's rows travels percent-encoded.
bool isEncodedCell(ListKind list, std::size_t cell);

void appendXmlEscaped(std::string &out, std::string_view text);

} // namespace service
