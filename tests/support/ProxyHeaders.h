#pragma once

#include <string>

namespace testsupport {

// A PROXY protocol version 2 header: the signature, version and command,
// family and protocol, then the address block with its length.
inline std::string proxyV2Header(unsigned char command, unsigned char family, const std::string &block)
{
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += char(0x20 | command);
    h += char(family);
    h += char(block.size() >> 8);
    h += char(block.size() & 0xFF);
    return h + block;
}

} // namespace testsupport
