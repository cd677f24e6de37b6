/*
 * Converts text between a code page and UTF-8, appending the result to a ByteBuffer. UTF-8 input
 * is checked or repaired by hand, with each ill-formed run replaced by U+FFFD and runs of eight
 * ASCII bytes copied at once. Other code pages go through an ICU converter: decoding goes through
 * a UTF-16 chunk buffer, and encoding uses a UTF-8 source converter. Output is written by
 * reserving the worst-case size, writing, and then committing only what was written.
 * CodePage::open maps US-ASCII and UTF-8 to a page that has no converter.
 */
#include "TextEncoding.h"

#include "ByteBuffer.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <langinfo.h>
#include <vector>

namespace qm {

namespace {

// U+FFFD encoded as UTF-8, three bytes.
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// memcpy reads eight bytes from any alignment.
inline std::uint64_t load64(const unsigned char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// If a word ANDed with this mask is zero, all eight of its bytes are ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the well-formed sequence that starts at p[0] (1 to 4), or 0 when it is ill-formed;
// `subpart` then receives the length of its maximal ill-formed prefix (at least 1).
inline std::size_t sequenceLength(const unsigned char* p, std::size_t avail, std::size_t& subpart)
{
    const unsigned char b = p[0];
    // lo and hi bound only the second byte. E0 needs A0..BF, which excludes overlong forms. ED
    // needs 80..9F, which excludes surrogates. F0 needs 90..BF, which excludes overlong forms. F4
    // needs 80..8F, which caps the value at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t len;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        // This branch covers lead bytes 80..C1 and F5..FF, which cannot start a sequence.
        subpart = 1;
        return 0;
    }
    if (avail < 2 || p[1] < lo || p[1] > hi) {
        subpart = 1;
        return 0;
    }
    for (std::size_t k = 2; k < len; ++k) {
        if (k >= avail || (p[k] & 0xC0) != 0x80) {
            // subpart counts the bytes that were valid so far. For E2 82 41, the check fails at
            // k=2, so E2 82 becomes one U+FFFD and 41 is read again.
            subpart = k;
            return 0;
        }
    }
    return len;
}

// No range check is done here. The callers pass values up to 0x10FFFF and turn lone surrogates
// into 0xFFFD first.
inline char* putUtf8(char* out, std::uint32_t c)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

// UTF-16 code units to UTF-8; a high surrogate at the very end is handed back through `pending`
// so that a pair split between two calls is still joined.
char* putUtf16Units(const char16_t* u, std::size_t n, char* out, char16_t& pending)
{
    std::size_t i = 0;
    if (pending) {
        // A high surrogate D83D left by the last call, followed by DE00, gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. With no input units, the pending surrogate is kept for the next
        // call.
        if (n > 0 && u[0] >= 0xDC00 && u[0] <= 0xDFFF) {
            out = putUtf8(out, 0x10000 + ((std::uint32_t(pending) - 0xD800) << 10) + (u[0] - 0xDC00));
            i = 1;
        } else if (n > 0) {
            out = putUtf8(out, 0xFFFD);
        }
        if (n > 0)
            pending = 0;
    }
    for (; i < n; ++i) {
        std::uint32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
                ++i;
            } else if (c <= 0xDBFF && i + 1 == n) {
                pending = char16_t(c);
                break;
            } else {
                c = 0xFFFD;
            }
        }
        out = putUtf8(out, c);
    }
    return out;
}

} // namespace

bool isWellFormedUtf8(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size && (load64(p + i) & kHighBits) == 0) {
            i += 8;
            continue;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t subpart;
        std::size_t len = sequenceLength(p + i, size - i, subpart);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// Each ill-formed byte becomes at most three bytes and valid sequences are copied unchanged, so
// size * 3 is enough. Because subpart is at least 1, the loop always moves forward.
void appendUtf8Lenient(const char* data, std::size_t size, ByteBuffer& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // Every ill-formed byte becomes at most three bytes.
    char* o = out.reserveMore(size * 3);
    char* const begin = o;
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size && (load64(p + i) & kHighBits) == 0) {
            std::memcpy(o, p + i, 8);
            o += 8;
            i += 8;
            continue;
        }
        if (p[i] < 0x80) {
            *o++ = char(p[i++]);
            continue;
        }
        std::size_t subpart = 0;
        std::size_t len = sequenceLength(p + i, size - i, subpart);
        if (len == 0) {
            std::memcpy(o, kReplacementUtf8, 3);
            o += 3;
            i += subpart;
        } else {
            std::memcpy(o, p + i, len);
            o += len;
            i += len;
        }
    }
    out.commit(std::size_t(o - begin));
}

// An odd last byte is dropped. A surrogate pair is two units turned into four bytes, so units * 3
// is enough room.
void appendUtf16AsUtf8(const char* data, std::size_t size, bool bigEndian, ByteBuffer& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const std::size_t units = size / 2;
    char* o = out.reserveMore(units * 3);
    char* const begin = o;
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned char* q = p + 2 * i;
        std::uint32_t c = bigEndian ? (std::uint32_t(q[0]) << 8 | q[1]) : (std::uint32_t(q[1]) << 8 | q[0]);
        if (c < 0x80) {
            *o++ = char(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            std::uint32_t next = 0;
            if (c <= 0xDBFF && i + 1 < units) {
                const unsigned char* r = q + 2;
                next = bigEndian ? (std::uint32_t(r[0]) << 8 | r[1]) : (std::uint32_t(r[1]) << 8 | r[0]);
            }
            if (next >= 0xDC00 && next <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        }
        o = putUtf8(o, c);
    }
    out.commit(std::size_t(o - begin));
}

// The page owns the converter, and the destructor closes it.
CodePage::CodePage(std::string name, bool utf8, UConverter* converter)
    : name_(std::move(name)), utf8_(utf8), converter_(converter)
{
}

CodePage::~CodePage()
{
    if (converter_)
        ucnv_close(converter_);
}

// Returns nullptr for a name ICU cannot open. For other code pages, characters that cannot be
// mapped are written as '?', and ICU's fallback mappings are allowed.
std::unique_ptr<CodePage> CodePage::open(std::string_view name)
{
    UErrorCode err = U_ZERO_ERROR;
    std::string n(name);
    UConverter* cnv = ucnv_open(n.c_str(), &err);
    if (U_FAILURE(err) || !cnv)
        return nullptr;
    const char* canonical = ucnv_getName(cnv, &err);
    std::string canon = canonical && U_SUCCESS(err) ? canonical : n;
    if (canon == "US-ASCII" || canon == "UTF-8") {
        ucnv_close(cnv);
        return std::unique_ptr<CodePage>(new CodePage("UTF-8", true, nullptr));
    }
    err = U_ZERO_ERROR;
    static const UChar question[] = {u'?'};
    ucnv_setSubstString(cnv, question, 1, &err);
    ucnv_setFallback(cnv, true);
    return std::unique_ptr<CodePage>(new CodePage(canon, false, cnv));
}

std::string CodePage::localeCharsetName()
{
    // An empty or null codeset name falls back to UTF-8.
    const char* codeset = nl_langinfo(CODESET);
    return codeset && *codeset ? codeset : "UTF-8";
}

std::unique_ptr<CodePage> CodePage::fromLocale()
{
    if (auto cp = open(localeCharsetName()))
        return cp;
    // Used when ICU does not know the locale's charset.
    return open("UTF-8");
}

void CodePage::decode(const char* data, std::size_t size, ByteBuffer& utf8) const
{
    if (utf8_) {
        appendUtf8Lenient(data, size, utf8);
        return;
    }
    // The reset keeps converter state from an earlier call out of this one.
    ucnv_resetToUnicode(converter_);
    constexpr std::size_t kChunk = 1 << 16;
    // Room for what one chunk can give; a small file needs no more than its own size.
    std::vector<char16_t> units(2 * std::min(size, kChunk) + 8);
    char16_t pending = 0;
    const char* src = data;
    const char* const end = data + size;
    do {
        const char* chunkEnd = std::size_t(end - src) > kChunk ? src + kChunk : end;
        // Only the last chunk flushes, so a multi-byte character split between chunks stays in the
        // converter's state.
        const bool flush = chunkEnd == end;
        UChar* target = reinterpret_cast<UChar*>(units.data());
        UChar* const targetLimit = target + units.size();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(converter_, &target, targetLimit, &src, chunkEnd, nullptr, flush, &err);
        const std::size_t produced = std::size_t(target - reinterpret_cast<UChar*>(units.data()));
        // The extra 3 bytes cover a pending surrogate from the previous chunk. One low unit can
        // then produce four bytes.
        char* o = utf8.reserveMore(produced * 3 + 3);
        char* e = putUtf16Units(units.data(), produced, o, pending);
        utf8.commit(std::size_t(e - o));
        // When the target overflows, src has already moved past what was read, so the loop
        // continues with the rest of the chunk.
        if (err == U_BUFFER_OVERFLOW_ERROR)
            continue; // the rest of this chunk, then on
        if (U_FAILURE(err))
            break; // cannot happen with the default callbacks; keep what was decoded
        if (flush && src == end)
            break;
    } while (true);
    // A high surrogate still pending at the end of the input becomes U+FFFD.
    if (pending)
        utf8.append(kReplacementUtf8, 3);
}

void CodePage::encode(const char* utf8, std::size_t size, ByteBuffer& out) const
{
    if (utf8_) {
        out.append(utf8, size);
        return;
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter* source = ucnv_open("UTF-8", &err);
    if (U_FAILURE(err))
        throw std::bad_alloc();
    // A new UTF-8 converter is opened on each call. If it cannot be opened, bad_alloc is thrown.
    ucnv_resetFromUnicode(converter_);
    UChar pivot[1024];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    const char* src = utf8;
    const char* const end = utf8 + size;
    bool reset = true;
    std::size_t room = size + 16;
    for (;;) {
        char* begin = out.reserveMore(room);
        char* target = begin;
        err = U_ZERO_ERROR;
        // reset is true only on the first call, so the pivot buffer and both converters keep their
        // state when an overflow makes the loop run again.
        ucnv_convertEx(converter_, source, &target, begin + room, &src, end, pivot, &pivotSource, &pivotTarget,
                       pivot + 1024, reset, true, &err);
        reset = false;
        out.commit(std::size_t(target - begin));
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            // Output already produced stays committed. The next pass reserves at least 1 MiB more
            // room.
            room = room < (1u << 20) ? (1u << 20) : room;
            continue;
        }
        break;
    }
    ucnv_close(source);
}

} // namespace qm
