// The bound of a list load: an HTTPS server that answers "GET /bytes?n=N" with
// N bytes in one response, so the client can time fetching as many bytes as a
// whole load brought, over one TLS connection at the same round trip.
// The bytes are random: no layer can make them smaller than they are.
//
//   bench_network_bound_server ADDRESS PORT CERT_FILE KEY_FILE
//
// Prints "listening" once it accepts connections; runs until killed.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// More than the largest load sends; the client checks it got what it asked for.
constexpr std::size_t largestBody = 64u << 20;

void serve(tcp::socket socket, ssl::context &tls, const std::string &bytes)
{
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(ssl::stream_base::server, ec);
    if (ec)
        return;
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::empty_body> request;
        http::read(stream, buffer, request, ec);
        if (ec)
            return;
        const std::string target(request.target());
        const auto at = target.find("n=");
        std::size_t size = 0;
        if (at != std::string::npos)
            size = std::min<std::size_t>(std::strtoull(target.c_str() + at + 2, nullptr, 10), largestBody);
        http::response<http::string_body> response{http::status::ok, 11};
        response.set(http::field::content_type, "text/plain; charset=ISO-8859-1");
        response.body().assign(bytes, 0, std::min(size, bytes.size()));
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        http::write(stream, response, ec);
        if (ec || !request.keep_alive())
            return;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_network_bound_server ADDRESS PORT CERT_FILE KEY_FILE\n");
        return 2;
    }
    try {
        ssl::context tls{ssl::context::tls_server};
        tls.use_certificate_chain_file(argv[3]);
        tls.use_private_key_file(argv[4], ssl::context::pem);
        std::string bytes(largestBody, '\0');
        std::mt19937_64 random(20);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(&bytes[i], &word, 8);
        }
        asio::io_context io;
        tcp::acceptor acceptor(
            io, tcp::endpoint(asio::ip::make_address(argv[1]), static_cast<unsigned short>(std::stoi(argv[2]))));
        std::printf("listening on %s:%s\n", argv[1], argv[2]);
        std::fflush(stdout);
        for (;;) {
            tcp::socket socket(io);
            acceptor.accept(socket);
            std::thread(serve, std::move(socket), std::ref(tls), std::cref(bytes)).detach();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_network_bound_server: %s\n", e.what());
        return 1;
    }
}
