/*
 * Wraps zlib for gzip bodies. gzipCompress deflates everything in one call into a buffer sized for
 * the worst case. gzipDecompress inflates in 64 KiB steps, enforcing a size limit and reading
 * concatenated members as one body. Every failure goes through one lambda that fills `why` when it
 * is given.
 */
#include "net/Gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace net {

namespace {

// zlib's window bits plus 16: the gzip wrapper instead of zlib's own.
constexpr int gzipWindowBits = 15 + 16;

} // namespace

std::string gzipCompress(std::string_view data, int level)
{
    z_stream stream{};
    // Memory level 8 with the default strategy; `level` goes to zlib as given.
    if (deflateInit2(&stream, level, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: deflateInit2 failed");
    // deflateBound gives the worst-case size for this input, so a single Z_FINISH call can write
    // the whole stream.
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int rc = deflate(&stream, Z_FINISH); // deflateBound leaves room for all of it
    // total_out is read and the stream freed before any throw, so the failing path frees zlib's
    // state too.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("zlib: deflate did not finish");
    return out;
}

std::optional<std::string> gzipDecompress(std::string_view body, std::size_t maxSize, std::string *why)
{
    auto fail = [why](std::string text) -> std::optional<std::string> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    // An empty body fails before zlib is started.
    if (body.empty())
        return fail("the body is empty");
    z_stream stream{};
    if (inflateInit2(&stream, gzipWindowBits) != Z_OK)
        return fail("zlib could not start");
    std::string out;
    char buffer[64 * 1024];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
    stream.avail_in = uInt(body.size());
    std::optional<std::string> problem;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        // Only what this call wrote is appended: the buffer size minus the room left.
        out.append(buffer, sizeof buffer - stream.avail_out);
        // Checked after each append and before the end test, so output may pass maxSize by up to
        // one buffer before failing, and even a complete stream over the limit fails.
        if (out.size() > maxSize) {
            problem = "it unpacks to more than " + std::to_string(maxSize) + " bytes";
            break;
        }
        if (rc == Z_STREAM_END) {
            // Input left after a member's end is read as a further member after a reset; bytes
            // that are not gzip then fail as a zlib error.
            if (stream.avail_in == 0)
                break;
            // Concatenated members are one gzip body (RFC 1952, 2.2).
            if (inflateReset(&stream) != Z_OK) {
                problem = "zlib could not go on";
                break;
            }
            continue;
        }
        if (rc == Z_OK)
            continue;
        // No input left and no progress possible means the stream was cut short.
        if (rc == Z_BUF_ERROR && stream.avail_in == 0) {
            problem = "it ends before its last block";
            break;
        }
        problem = stream.msg ? std::string(stream.msg) : "zlib error " + std::to_string(rc);
        break;
    }
    // Reached on every path after a successful inflateInit2, so the stream is always freed.
    inflateEnd(&stream);
    if (problem)
        return fail(*problem);
    return out;
}

} // namespace net
