// A file handed to the service's --import: the first byte picks the list
// (wearers, laundry items, wash processes), the rest is the file. A file that
// is not the client's export of that list must be refused with EImportError.
#include "service/CsvImport.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto list = static_cast<service::ImportKind>(data[0] % 3);
    const std::string file(reinterpret_cast<const char *>(data) + 1, size - 1);
    try {
        service::parseImport(list, file);
    } catch (const service::EImportError &) {
    }
    return 0;
}
