/*
 * Reads PROXY protocol headers, version 1 as a text line and version 2 as a binary block, from the
 * start of a byte buffer, and decides which peers may send them. parseProxyHeader first asks
 * proxySignature whether the buffer begins with either signature, then hands it to parseV1 or
 * parseV2. Each parser answers NeedMore (a default ProxyHeader) while bytes are still missing,
 * Invalid with a problem text, or Complete with the header length to strip and the client address,
 * if one is given. TrustedProxies::add collects address ranges, and contains() matches a peer
 * against them by prefix bits. plainAddress lets a v4-mapped IPv6 address compare as IPv4 on both
 * sides.
 */
#include "service/ProxyHeader.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace service {

namespace ip = boost::asio::ip;

namespace {

constexpr std::string_view v1Signature = "PROXY ";
constexpr std::string_view v2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
// "PROXY TCP6 " + two addresses of 39, two ports of 5, three blanks and CRLF.
constexpr std::size_t v1MaxLine = 107;
// The 12 signature bytes, then the four bytes parseV2 reads by index: byte 12 holds version and
// command, byte 13 the family, and bytes 14 and 15 the block length.
constexpr std::size_t v2FixedPart = 16;

ProxyHeader invalid(std::string problem)
{
    ProxyHeader h;
    h.status = ProxyHeader::Status::Invalid;
    h.problem = std::move(problem);
    return h;
}

ProxyHeader complete(std::size_t length, std::optional<ip::address> source)
{
    ProxyHeader h;
    h.status = ProxyHeader::Status::Complete;
    h.length = length;
    h.source = source;
    return h;
}

// The whole text must be consumed, must not be empty, and may have at most five digits. So "80"
// passes, while "080000", "8x" and "" fail. Parsing into unsigned also rejects a leading "-".
bool readPort(std::string_view text)
{
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() && text.size() <= 5 && port <= 65535;
}

// Doubled blanks yield empty parts, so "PROXY  TCP4 …" has one part too many and fails the count
// of six in parseV1.
std::vector<std::string_view> splitBlanks(std::string_view line)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = line.find(' ', start);
        parts.push_back(line.substr(start, blank - start));
        if (blank == std::string_view::npos)
            return parts;
        start = blank + 1;
    }
}

ProxyHeader parseV1(std::string_view bytes)
{
    // CR LF is looked for only within the first 107 bytes. Without it, 107 or more bytes mean the
    // line is too long, and an earlier bare LF means a wrong line end. Otherwise more bytes may
    // still complete the line.
    const std::size_t end = bytes.substr(0, v1MaxLine).find("\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= v1MaxLine)
            return invalid("version 1 line longer than 107 bytes");
        if (bytes.find('\n') != std::string_view::npos)
            return invalid("version 1 line not ended by CR LF");
        return {};
    }
    const std::string_view line = bytes.substr(0, end);
    const auto parts = splitBlanks(line);
    // UNKNOWN is taken whatever follows it on the line. The length end + 2 also consumes the CR
    // LF.
    if (parts.size() >= 2 && parts[1] == "UNKNOWN")
        return complete(end + 2, std::nullopt); // the sender does not know: the peer stands
    if (parts.size() != 6 || (parts[1] != "TCP4" && parts[1] != "TCP6"))
        return invalid("version 1 line is not \"PROXY TCP4|TCP6 source destination port port\"");
    boost::system::error_code ec;
    // The error_code overload reports a bad address instead of throwing. Both addresses must be of
    // the family the protocol word names.
    const ip::address source = ip::make_address(std::string(parts[2]), ec);
    boost::system::error_code ec2;
    const ip::address destination = ip::make_address(std::string(parts[3]), ec2);
    const bool v4 = parts[1] == "TCP4";
    if (ec || ec2 || source.is_v4() != v4 || destination.is_v4() != v4)
        return invalid("version 1 addresses do not fit " + std::string(parts[1]));
    if (!readPort(parts[4]) || !readPort(parts[5]))
        return invalid("version 1 port is no number from 0 to 65535");
    return complete(end + 2, source);
}

ProxyHeader parseV2(std::string_view bytes)
{
    if (bytes.size() < v2FixedPart)
        return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // The high nibble is the version and must be 2. The low nibble is the command: 0 is LOCAL and
    // 1 is PROXY.
    if ((byte(12) >> 4) != 2)
        return invalid("version 2 signature with version " + std::to_string(byte(12) >> 4));
    const unsigned command = byte(12) & 0x0F;
    if (command > 1)
        return invalid("version 2 command " + std::to_string(command));
    // The block length is big-endian. For example, bytes 0x00 0x0C give 12, for a header of 28
    // bytes. It is checked against the cap before waiting for more bytes, so an oversized length
    // fails at once instead of asking for more forever.
    const std::size_t blockLength = (std::size_t(byte(14)) << 8) | byte(15);
    const std::size_t length = v2FixedPart + blockLength;
    if (length > maxProxyHeaderBytes)
        return invalid("version 2 header of " + std::to_string(length) + " bytes, more than "
                       + std::to_string(maxProxyHeaderBytes));
    if (bytes.size() < length)
        return {};
    if (command == 0)
        return complete(length, std::nullopt); // LOCAL: the balancer's own connection
    const unsigned family = byte(13);
    const unsigned char *block = reinterpret_cast<const unsigned char *>(bytes.data()) + v2FixedPart;
    switch (family) {
    case 0x00: // UNSPEC
    case 0x31: // a stream over a Unix socket: no client address to take
        return complete(length, std::nullopt);
    case 0x11: { // TCP over IPv4: source, destination, two ports
        // Twelve bytes are source, destination and two ports. Only the first 4, the source, are
        // taken.
        if (blockLength < 12)
            return invalid("version 2 IPv4 address block of " + std::to_string(blockLength) + " bytes");
        ip::address_v4::bytes_type a;
        std::copy_n(block, a.size(), a.begin());
        return complete(length, ip::address(ip::make_address_v4(a)));
    }
    case 0x21: { // TCP over IPv6
        // 16 + 16 + 2 + 2 bytes; only the first 16, the source, are used.
        if (blockLength < 36)
            return invalid("version 2 IPv6 address block of " + std::to_string(blockLength) + " bytes");
        ip::address_v6::bytes_type a;
        std::copy_n(block, a.size(), a.begin());
        return complete(length, ip::address(ip::make_address_v6(a)));
    }
    default: return invalid("version 2 family and transport " + std::to_string(family) + " is not TCP");
    }
}

// Only the overlapping prefix is compared, so a buffer shorter than the signature that agrees so
// far counts as a match, and so does an empty one.
bool beginsWith(std::string_view bytes, std::string_view signature)
{
    const std::size_t n = std::min(bytes.size(), signature.size());
    return bytes.substr(0, n) == signature.substr(0, n);
}

} // namespace

// An empty buffer gives Maybe.
ProxySignature proxySignature(std::string_view bytes)
{
    for (const std::string_view signature : {v1Signature, v2Signature})
        if (beginsWith(bytes, signature))
            return bytes.size() >= signature.size() ? ProxySignature::Yes : ProxySignature::Maybe;
    return ProxySignature::No;
}

ProxyHeader parseProxyHeader(std::string_view bytes)
{
    switch (proxySignature(bytes)) {
    case ProxySignature::No: return invalid("no PROXY header");
    case ProxySignature::Maybe: return {};
    case ProxySignature::Yes: break;
    }
    // Yes guarantees a whole signature is present; if it is not version 1, it was the version 2
    // one.
    return bytes.starts_with(v1Signature) ? parseV1(bytes) : parseV2(bytes);
}

ip::address plainAddress(const ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

std::optional<std::string> TrustedProxies::add(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        // When no separator follows, end becomes text.size(), and start = end + 1 ends the loop.
        const std::size_t end = std::min(text.find_first_of(", \t", start), text.size());
        const std::string entry(text.substr(start, end - start));
        start = end + 1;
        if (entry.empty())
            continue;
        const std::size_t slash = entry.find('/');
        boost::system::error_code ec;
        const ip::address network = plainAddress(ip::make_address(entry.substr(0, slash), ec));
        if (ec)
            return "\"" + entry + "\" is no IPv4 or IPv6 address or range";
        const unsigned bits = network.is_v4() ? 32 : 128;
        unsigned prefix = bits;
        if (slash != std::string::npos) {
            const std::string_view digits = std::string_view(entry).substr(slash + 1);
            const auto [p, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
            if (error != std::errc() || p != digits.data() + digits.size() || digits.empty() || prefix > bits)
                return "\"" + entry + "\" has no prefix length from 0 to " + std::to_string(bits);
        }
        m_ranges.push_back({network, prefix});
    }
    return std::nullopt;
}

// Both addresses become 16-byte arrays, with IPv4 in the first four bytes. Ranges of the other
// family are skipped.
bool TrustedProxies::contains(const ip::address &peer) const
{
    const ip::address address = plainAddress(peer);
    const auto bytesOf = [](const ip::address &a) {
        std::array<unsigned char, 16> out{};
        if (a.is_v4()) {
            const auto b = a.to_v4().to_bytes();
            std::copy(b.begin(), b.end(), out.begin());
        } else {
            const auto b = a.to_v6().to_bytes();
            std::copy(b.begin(), b.end(), out.begin());
        }
        return out;
    };
    const auto wanted = bytesOf(address);
    for (const Range &range : m_ranges) {
        if (range.network.is_v4() != address.is_v4())
            continue;
        const auto network = bytesOf(range.network);
        unsigned left = range.prefix;
        bool match = true;
        for (std::size_t i = 0; left > 0 && match; ++i) {
            const unsigned take = std::min(left, 8u);
            // For prefix 12, the first byte gets mask 0xFF and the second takes 4 bits, so mask
            // 0xF0. Prefix 0 runs no byte, so it matches every address of its family.
            const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - take));
            match = (wanted[i] & mask) == (network[i] & mask);
            left -= take;
        }
        if (match)
            return true;
    }
    return false;
}

} // namespace service
