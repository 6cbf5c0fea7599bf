// The first bytes of a connection from a trusted proxy: a PROXY header of
// version 1 or 2, or anything else a broken or hostile sender puts there.
#include "service/ProxyHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const service::ProxyHeader header = service::parseProxyHeader(bytes);
    // A header never claims more than arrived or more than the bound, and a
    // sender is never asked for more once the bound is reached.
    if (header.status == service::ProxyHeader::Status::Complete
        && (header.length > size || header.length > service::maxProxyHeaderBytes))
        std::abort();
    if (header.status == service::ProxyHeader::Status::NeedMore && size >= service::maxProxyHeaderBytes)
        std::abort();
    service::proxySignature(bytes);
    return 0;
}
