/*
 * Case-folds UTF-8 text one code point at a time. decodeAt reads a code point, or marks a single
 * byte invalid; fold lowers capitals of ASCII, Latin-1, Latin Extended-A and the capital sharp s;
 * encode writes the result back as UTF-8. foldPieces drives these steps and passes invalid bytes
 * through unchanged. foldCase gathers the pieces, startsWithFolded compares them with a prefix
 * that is already folded, and isValidUtf8 uses decodeAt alone.
 */
#include "service/TextFold.h"

#include <cstdint>

namespace service {

namespace {

struct Decoded
{
    char32_t codePoint; // meaningful only when valid
    int length;
    bool valid;
};

// Requires i < s.size(); an invalid result always has length 1, so callers step one byte past it.
Decoded decodeAt(std::string_view s, std::size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return {b0, 1, true};
    int length = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        // A continuation byte or a byte from 0xF8 up cannot start a sequence.
        return {0, 1, false};
    }
    if (i + length > s.size())
        return {0, 1, false};
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return {0, 1, false};
        // For é (C3 A9), cp starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by sequence length. For example C0 80 decodes to 0, which is below 0x80, so it is
    // rejected as overlong.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {0, 1, false}; // overlong forms and surrogates are not text
    return {cp, length, true};
}

char32_t fold(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + 32;
    if (c < 0xC0)
        return c;
    // Latin-1 capitals 0xC0–0xDE are 32 below their small letters, e.g. Ä 0xC4 → 0xE4. Values from
    // 0xDF to 0xFF fall through unchanged.
    if (c <= 0xDE)
        return c == 0xD7 ? c : c + 32; // × has no lower case
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x178)
            return 0xFF; // Ÿ
        // In Latin Extended-A, capitals sit at even code points in most runs and at odd ones in
        // 0x139–0x148 and 0x179–0x17E. So 0x100 → 0x101 and 0x139 → 0x13A, while 0x130, 0x131,
        // 0x138, 0x149 and 0x17F stay as they are.
        const bool oddCapitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        const bool evenCapitals = (c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
        if ((oddCapitals && (c & 1)) || (evenCapitals && !(c & 1)))
            return c + 1;
        return c;
    }
    if (c == 0x1E9E)
        return 0xDF; // ẞ
    return c;
}

// out must have room for 4 bytes; c is always a valid code point here, since fold only maps
// decoded ones.
int encode(char32_t c, char *out)
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Calls sink(bytes, length) with each folded piece of text, until sink returns false.
template <typename Sink>
void foldPieces(std::string_view text, Sink &&sink)
{
    char buffer[4];
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decodeAt(text, i);
        bool more;
        if (d.valid)
            more = sink(buffer, encode(fold(d.codePoint), buffer));
        else
            more = sink(text.data() + i, 1);
        if (!more)
            return;
        i += d.length;
    }
}

} // namespace

std::string foldCase(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    foldPieces(utf8, [&](const char *p, int n) {
        out.append(p, n);
        return true;
    });
    return out;
}

bool startsWithFolded(std::string_view text, std::string_view foldedPrefix)
{
    std::size_t matched = 0;
    bool mismatch = false;
    foldPieces(text, [&](const char *p, int n) {
        // matched carries over from one piece to the next. A prefix that ends partway through a
        // piece's bytes stops the loop there and counts as matched.
        for (int k = 0; k < n && matched < foldedPrefix.size(); ++k) {
            if (p[k] != foldedPrefix[matched++]) {
                mismatch = true;
                return false;
            }
        }
        return matched < foldedPrefix.size();
    });
    // An empty prefix matches any text. The first piece ends the walk with matched 0, and an empty
    // text never calls sink, so that case matches too.
    return !mismatch && matched == foldedPrefix.size();
}

bool isValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decodeAt(bytes, i);
        if (!d.valid)
            return false;
        i += d.length;
    }
    return true;
}

} // namespace service
