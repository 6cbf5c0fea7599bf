#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The PROXY protocol header (versions 1 and 2) a load balancer sends before
// the client's own bytes, carrying the client's address. Debian has no library
// that parses it, so it is read here, by hand, within fixed bounds.
struct ProxyHeader
{
    enum class Status { NeedMore, Complete, Invalid };
    Status status = Status::NeedMore;
    // Bytes of the header, to be taken off the stream (when Complete).
    std::size_t length = 0;
    // The client's address; none for a LOCAL command (the balancer's own check)
    // or an unknown or unspecified family: the connection's peer then stands.
    std::optional<boost::asio::ip::address> source;
    std::string problem; // why it is Invalid
};

// The most bytes a header may take: a version 1 line is at most 107; a version 2
// header's address block may carry extensions, of which this much is read.
inline constexpr std::size_t maxProxyHeaderBytes = 16 + 1024;

// Reads a header from the start of `bytes`. NeedMore while what is there could
// still begin a header and maxProxyHeaderBytes are not in yet.
ProxyHeader parseProxyHeader(std::string_view bytes);

// Whether `bytes` begin a PROXY header (or could, when fewer bytes than its
// signature are in): a sender that may not use the protocol is refused on it.
enum class ProxySignature { No, Maybe, Yes };
ProxySignature proxySignature(std::string_view bytes);

// The addresses a PROXY header is taken from: single addresses and CIDR
// ranges, IPv4 and IPv6; a v4-mapped IPv6 peer counts as its IPv4 address.
class TrustedProxies
{
public:
    // Reads "10.0.0.1", "10.0.0.0/8", "::1", "fd00::/8"; a list separated by
    // commas or blanks adds each. The message when an entry is no address.
    std::optional<std::string> add(std::string_view text);
    bool contains(const boost::asio::ip::address &address) const;
    bool empty() const { return m_ranges.empty(); }

private:
    struct Range
    {
        boost::asio::ip::address network;
        unsigned prefix = 0;
    };
    std::vector<Range> m_ranges;
};

// The address as limits and logs key it: a v4-mapped IPv6 address as IPv4.
boost::asio::ip::address plainAddress(const boost::asio::ip::address &address);

} // namespace service
