#include "TextEncoding.h"

#include "ByteBuffer.h"

#include <unicode/ucnv.h>

#include <immintrin.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <langinfo.h>
#include <map>
#include <mutex>
#include <vector>

namespace qm {

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

inline std::uint64_t load64(const unsigned char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the well-formed sequence that starts at p[0] (1 to 4), or 0 when it is ill-formed;
// `subpart` then receives the length of its maximal ill-formed prefix (at least 1).
inline std::size_t sequenceLength(const unsigned char* p, std::size_t avail, std::size_t& subpart)
{
    const unsigned char b = p[0];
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
        subpart = 1;
        return 0;
    }
    if (avail < 2 || p[1] < lo || p[1] > hi) {
        subpart = 1;
        return 0;
    }
    for (std::size_t k = 2; k < len; ++k) {
        if (k >= avail || (p[k] & 0xC0) != 0x80) {
            subpart = k;
            return 0;
        }
    }
    return len;
}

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

bool isWellFormedUtf8Scalar(const unsigned char* p, std::size_t size)
{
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


// The check of Keiser and Lemire ("Validating UTF-8 in less than one instruction per byte"):
// each byte and the one before it are looked up, by their nibbles, in three tables whose bits
// name the errors that the pair could show; what the three lookups have in common is an error,
// except that the second and third continuation bytes of a sequence are expected, not errors.
namespace utf8check {

constexpr std::uint8_t kTooShort = 1 << 0;  // a lead byte not followed by a continuation byte
constexpr std::uint8_t kTooLong = 1 << 1;   // a continuation byte after an ASCII byte
constexpr std::uint8_t kOverlong3 = 1 << 2; // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;  // F4 90..BF, F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4; // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5; // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6; // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;  // a continuation byte after a continuation byte
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

#define QM_TABLE16(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

__attribute__((target("avx2"))) inline __m256i previous(__m256i input, __m256i prior, int n)
{
    const __m256i spliced = _mm256_permute2x128_si256(prior, input, 0x21);
    switch (n) {
    case 1:
        return _mm256_alignr_epi8(input, spliced, 15);
    case 2:
        return _mm256_alignr_epi8(input, spliced, 14);
    default:
        return _mm256_alignr_epi8(input, spliced, 13);
    }
}

__attribute__((target("avx2"))) inline __m256i blockErrors(__m256i input, __m256i prior)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i byte1High = QM_TABLE16(
        char(kTooLong), char(kTooLong), char(kTooLong), char(kTooLong), char(kTooLong), char(kTooLong),
        char(kTooLong), char(kTooLong), char(kTwoConts), char(kTwoConts), char(kTwoConts), char(kTwoConts),
        char(kTooShort | kOverlong2), char(kTooShort), char(kTooShort | kOverlong3 | kSurrogate),
        char(kTooShort | kTooLarge | kTooLarge1000 | kOverlong4));
    const __m256i byte1Low = QM_TABLE16(
        char(kCarry | kOverlong3 | kOverlong2 | kOverlong4), char(kCarry | kOverlong2), char(kCarry), char(kCarry),
        char(kCarry | kTooLarge), char(kCarry | kTooLarge | kTooLarge1000), char(kCarry | kTooLarge | kTooLarge1000),
        char(kCarry | kTooLarge | kTooLarge1000), char(kCarry | kTooLarge | kTooLarge1000),
        char(kCarry | kTooLarge | kTooLarge1000), char(kCarry | kTooLarge | kTooLarge1000),
        char(kCarry | kTooLarge | kTooLarge1000), char(kCarry | kTooLarge | kTooLarge1000),
        char(kCarry | kTooLarge | kTooLarge1000 | kSurrogate), char(kCarry | kTooLarge | kTooLarge1000),
        char(kCarry | kTooLarge | kTooLarge1000));
    const __m256i byte2High = QM_TABLE16(
        char(kTooShort), char(kTooShort), char(kTooShort), char(kTooShort), char(kTooShort), char(kTooShort),
        char(kTooShort), char(kTooShort),
        char(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4),
        char(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge),
        char(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge),
        char(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge), char(kTooShort), char(kTooShort),
        char(kTooShort), char(kTooShort));

    const __m256i prev1 = previous(input, prior, 1);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(byte1High, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                         _mm256_shuffle_epi8(byte1Low, _mm256_and_si256(prev1, nibble))),
        _mm256_shuffle_epi8(byte2High, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
    // Bytes two and three after a lead byte of a three- or four-byte sequence must be
    // continuation bytes, which the tables mark as two continuations in a row.
    const __m256i third = _mm256_subs_epu8(previous(input, prior, 2), _mm256_set1_epi8(char(0xE0 - 1)));
    const __m256i fourth = _mm256_subs_epu8(previous(input, prior, 3), _mm256_set1_epi8(char(0xF0 - 1)));
    const __m256i expected = _mm256_and_si256(
        _mm256_cmpgt_epi8(_mm256_or_si256(third, fourth), _mm256_setzero_si256()), _mm256_set1_epi8(char(0x80)));
    return _mm256_xor_si256(expected, special);
}

#undef QM_TABLE16

// Non-zero where the block ends inside a sequence (a lead byte among its last three bytes that
// needs more bytes than are left).
__attribute__((target("avx2"))) inline __m256i endsIncomplete(__m256i input)
{
    const __m256i limits = _mm256_setr_epi8(
        char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
        char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
        char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
        char(0xFF), char(0xFF), char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
    return _mm256_subs_epu8(input, limits);
}

} // namespace utf8check

__attribute__((target("avx2"))) bool isWellFormedUtf8Avx2(const unsigned char* p, std::size_t size)
{
    using namespace utf8check;
    __m256i error = _mm256_setzero_si256();
    __m256i prior = _mm256_setzero_si256();
    __m256i priorIncomplete = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        if (_mm256_movemask_epi8(input) == 0) {
            // All ASCII: fine unless the block before ended inside a sequence.
            error = _mm256_or_si256(error, priorIncomplete);
            priorIncomplete = _mm256_setzero_si256();
        } else {
            error = _mm256_or_si256(error, blockErrors(input, prior));
            priorIncomplete = endsIncomplete(input);
        }
        prior = input;
        if ((i & 4095) == 4064 && !_mm256_testz_si256(error, error))
            return false;
    }
    // The rest, followed by zeros: a sequence cut short by the end meets a NUL, which is no
    // continuation byte.
    alignas(32) unsigned char tail[32] = {};
    if (size > i)
        std::memcpy(tail, p + i, size - i);
    const __m256i input = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
    error = _mm256_or_si256(error, blockErrors(input, prior));
    return _mm256_testz_si256(error, error);
}

bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

} // namespace

bool isWellFormedUtf8(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    return hasAvx2() ? isWellFormedUtf8Avx2(p, size) : isWellFormedUtf8Scalar(p, size);
}

bool isMostlyUtf8(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t wellFormed = 0, illFormed = 0, i = 0;
    while (i < size) {
        if (i + 8 <= size && (load64(p + i) & kHighBits) == 0) {
            i += 8;
            continue;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t len = sequenceLength(p + i, size - i, subpart);
        if (len != 0) {
            ++wellFormed;
            i += len;
            continue;
        }
        ++illFormed;
        i += subpart;
        // Each sequence still to come takes two bytes at least: once even all of them could not
        // make up for the ill-formed ones, the answer is known (text in another code page is
        // told after a few of its characters).
        if (10 * illFormed > wellFormed + (size - i) / 2)
            return false;
    }
    return wellFormed >= 10 * illFormed;
}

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

CodePage::CodePage(std::string name, bool utf8, UConverter* converter)
    : name_(std::move(name)), utf8_(utf8), converter_(converter)
{
}

CodePage::~CodePage()
{
    if (converter_)
        ucnv_close(converter_);
}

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
    const char* codeset = nl_langinfo(CODESET);
    return codeset && *codeset ? codeset : "UTF-8";
}

std::unique_ptr<CodePage> CodePage::fromLocale()
{
    if (auto cp = open(localeCharsetName()))
        return cp;
    return open("UTF-8");
}

namespace {

// ICU's conversions of a whole text, for converters that the tables below do not serve.
void decodeWithIcu(UConverter* converter, const char* data, std::size_t size, ByteBuffer& utf8)
{
    ucnv_resetToUnicode(converter);
    constexpr std::size_t kChunk = 1 << 16;
    // Room for what one chunk can give; a small file needs no more than its own size.
    std::vector<char16_t> units(2 * std::min(size, kChunk) + 8);
    char16_t pending = 0;
    const char* src = data;
    const char* const end = data + size;
    do {
        const char* chunkEnd = std::size_t(end - src) > kChunk ? src + kChunk : end;
        const bool flush = chunkEnd == end;
        UChar* target = reinterpret_cast<UChar*>(units.data());
        UChar* const targetLimit = target + units.size();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, targetLimit, &src, chunkEnd, nullptr, flush, &err);
        const std::size_t produced = std::size_t(target - reinterpret_cast<UChar*>(units.data()));
        char* o = utf8.reserveMore(produced * 3 + 3);
        char* e = putUtf16Units(units.data(), produced, o, pending);
        utf8.commit(std::size_t(e - o));
        if (err == U_BUFFER_OVERFLOW_ERROR)
            continue; // the rest of this chunk, then on
        if (U_FAILURE(err))
            break; // cannot happen with the default callbacks; keep what was decoded
        if (flush && src == end)
            break;
    } while (true);
    if (pending)
        utf8.append(kReplacementUtf8, 3);
}


void encodeWithIcu(UConverter* converter, const char* utf8, std::size_t size, ByteBuffer& out)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* source = ucnv_open("UTF-8", &err);
    if (U_FAILURE(err))
        throw std::bad_alloc();
    ucnv_resetFromUnicode(converter);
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
        ucnv_convertEx(converter, source, &target, begin + room, &src, end, pivot, &pivotSource, &pivotTarget,
                       pivot + 1024, reset, true, &err);
        reset = false;
        out.commit(std::size_t(target - begin));
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            room = room < (1u << 20) ? (1u << 20) : room;
            continue;
        }
        break;
    }
    ucnv_close(source);
}


// Most of a text in a code page is characters that ICU converts the same way wherever they
// stand: in a stateless converter, a character that ICU turns into one code point (or a code
// point that it turns into a few bytes) without waiting for more input is converted alike in
// any text, as long as it starts where a character starts. Such characters are looked up in
// tables made from ICU's own answers, character by character, the first time a converter is
// used; everything else (ill-formed and unmapped input, characters outside the BMP, mappings of
// several characters) is handed to ICU itself in short slices, each started and ended where no
// character is pending in the converter, so the result is ICU's to the byte.

// A conversion result of up to three bytes, in the order they are written, with their number
// in the top byte; 0 when the character goes through ICU.
using Packed = std::uint32_t;

inline Packed packBytes(const char* bytes, std::size_t n)
{
    Packed v = Packed(n) << 24;
    for (std::size_t k = 0; k < n; ++k)
        v |= Packed(static_cast<unsigned char>(bytes[k])) << (8 * k);
    return v;
}

inline char* putPacked(char* out, Packed v)
{
    std::memcpy(out, &v, 4); // the fourth byte is overwritten by what follows, or not counted
    return out + (v >> 24);
}

inline Packed packUtf8(std::uint32_t c)
{
    char bytes[4];
    return packBytes(bytes, std::size_t(putUtf8(bytes, c) - bytes));
}

// What ICU gives for a code point alone may also be a substitution for an unmapped character;
// those stay with ICU.
inline bool plainCodePoint(UChar u)
{
    return u != 0xFFFD && u != 0x1A && (u < 0xD800 || u > 0xDFFF);
}

struct DecodeTable
{
    bool asciiAsItself = true;   // bytes 00..7F are U+0000..U+007F
    Packed single[256] = {};     // UTF-8 of a byte that is a character by itself
    std::uint32_t rowAt[256] = {}; // where a lead byte's row of `pairs` starts; other bytes: row 0
    std::vector<Packed> pairs;   // UTF-8 of a lead byte and the byte after it, 256 a row; row 0
                                 // is all zeros
};

struct EncodeTable
{
    bool asciiAsItself = true;
    std::vector<Packed> bmp; // the code page bytes of U+0000..U+FFFF
};

bool statelessConverter(UConverter* converter)
{
    switch (ucnv_getType(converter)) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
        return true;
    default:
        return false;
    }
}

// ICU's units for `n` bytes given alone, or nothing when it would wait for more bytes.
std::size_t unitsAlone(UConverter* converter, const char* bytes, std::size_t n, UChar (&units)[8], bool& waits)
{
    ucnv_resetToUnicode(converter);
    UChar* target = units;
    const char* src = bytes;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, units + 8, &src, bytes + n, nullptr, false, &err);
    UErrorCode pendingErr = U_ZERO_ERROR;
    waits = ucnv_toUCountPending(converter, &pendingErr) != 0;
    if (U_FAILURE(err) || U_FAILURE(pendingErr) || src != bytes + n) {
        waits = false;
        return 8; // no use
    }
    return std::size_t(target - units);
}

std::unique_ptr<DecodeTable> makeDecodeTable(UConverter* converter)
{
    auto table = std::make_unique<DecodeTable>();
    table->pairs.assign(256, 0);
    bool lead[256] = {};
    UChar units[8];
    for (unsigned b = 0; b < 256; ++b) {
        const char byte = char(b);
        bool waits;
        const std::size_t n = unitsAlone(converter, &byte, 1, units, waits);
        if (n == 1 && !waits && plainCodePoint(units[0]))
            table->single[b] = packUtf8(units[0]);
        else if (n == 0 && waits)
            lead[b] = true;
        if (b < 0x80 && table->single[b] != packUtf8(b))
            table->asciiAsItself = false;
    }
    for (unsigned b = 0; b < 256; ++b) {
        if (!lead[b])
            continue;
        const std::size_t at = table->pairs.size();
        table->rowAt[b] = std::uint32_t(at);
        table->pairs.resize(at + 256);
        for (unsigned t = 0; t < 256; ++t) {
            const char bytes[2] = {char(b), char(t)};
            bool waits;
            const std::size_t n = unitsAlone(converter, bytes, 2, units, waits);
            if (n == 1 && !waits && plainCodePoint(units[0]))
                table->pairs[at + t] = packUtf8(units[0]);
        }
    }
    ucnv_resetToUnicode(converter);
    return table;
}

std::unique_ptr<EncodeTable> makeEncodeTable(UConverter* converter)
{
    auto table = std::make_unique<EncodeTable>();
    table->bmp.assign(0x10000, 0);
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        ucnv_resetFromUnicode(converter);
        const UChar unit = UChar(c);
        const UChar* src = &unit;
        char bytes[8];
        char* target = bytes;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, bytes + sizeof bytes, &src, &unit + 1, nullptr, false, &err);
        UErrorCode pendingErr = U_ZERO_ERROR;
        const bool waits = ucnv_fromUCountPending(converter, &pendingErr) != 0;
        const std::size_t n = std::size_t(target - bytes);
        if (U_SUCCESS(err) && U_SUCCESS(pendingErr) && !waits && src == &unit + 1 && n >= 1 && n <= 3)
            table->bmp[c] = packBytes(bytes, n);
    }
    for (std::uint32_t c = 0; c < 0x80; ++c)
        if (table->bmp[c] != packBytes(reinterpret_cast<const char*>(&c), 1))
            table->asciiAsItself = false;
    ucnv_resetFromUnicode(converter);
    return table;
}

// The tables of each converter, by its canonical name; every CodePage of one name has the same
// settings, so they serve all of them.
struct ConverterTables
{
    bool decodeMade = false;
    bool encodeMade = false;
    std::unique_ptr<DecodeTable> decode;
    std::unique_ptr<EncodeTable> encode;
};

std::mutex tablesMutex;

ConverterTables& tablesFor(const std::string& name)
{
    static std::map<std::string, ConverterTables> all;
    return all[name];
}

const DecodeTable* decodeTable(const std::string& name, UConverter* converter)
{
    // Many small files in a row are decoded in one code page.
    thread_local std::string lastName;
    thread_local const DecodeTable* lastTable = nullptr;
    if (lastTable && name == lastName)
        return lastTable;
    const std::lock_guard<std::mutex> lock(tablesMutex);
    ConverterTables& t = tablesFor(name);
    if (!t.decodeMade) {
        if (statelessConverter(converter))
            t.decode = makeDecodeTable(converter);
        t.decodeMade = true;
    }
    if (t.decode) {
        lastName = name;
        lastTable = t.decode.get();
    }
    return t.decode.get();
}

const EncodeTable* encodeTable(const std::string& name, UConverter* converter)
{
    const std::lock_guard<std::mutex> lock(tablesMutex);
    ConverterTables& t = tablesFor(name);
    if (!t.encodeMade) {
        if (statelessConverter(converter))
            t.encode = makeEncodeTable(converter);
        t.encodeMade = true;
    }
    return t.encode.get();
}

constexpr std::size_t kSliceBytes = 32;    // handed to ICU at a time
constexpr std::size_t kChunkBytes = 1 << 20; // converted into one reservation of output

// Decodes characters from the tables, from p[i] on, up to the first one they do not hold or
// until `stop` is reached; returns where it stopped. `o` moves past what was written (at most
// three bytes for each byte read, and four bytes of slack).
std::size_t decodeFromTable(const DecodeTable& t, const unsigned char* p, std::size_t i, std::size_t stop,
                            std::size_t size, char*& out)
{
    char* o = out;
    const Packed* const single = t.single;
    const std::uint32_t* const rowAt = t.rowAt;
    const Packed* const pairs = t.pairs.data();
    const bool asciiAsItself = t.asciiAsItself;
    while (i < stop) {
        // Runs of two-byte characters that are three bytes in UTF-8, as a double-byte code
        // page's ideographs are. The lengths are known in advance, so that where one character
        // goes does not wait for the lookup of the one before.
        while (i + 1 < stop) {
            const Packed v = pairs[rowAt[p[i]] + p[i + 1]];
            if ((v >> 24) != 3)
                break;
            std::memcpy(o, &v, 4);
            o += 3;
            i += 2;
        }
        if (asciiAsItself) {
            while (i + 8 <= stop && (load64(p + i) & kHighBits) == 0) {
                std::memcpy(o, p + i, 8);
                o += 8;
                i += 8;
            }
        }
        if (i >= stop)
            break;
        const unsigned char b = p[i];
        Packed v = single[b];
        if (v) {
            ++i;
        } else {
            if (i + 1 >= size)
                break;
            v = pairs[rowAt[b] + p[i + 1]];
            if (!v)
                break;
            i += 2;
        }
        o = putPacked(o, v);
    }
    out = o;
    return i;
}

// Hands bytes from p[i] on to ICU, a slice at a time, until no character is pending in the
// converter; returns where that is.
std::size_t decodeWithIcuSlices(UConverter* converter, const char* data, std::size_t i, std::size_t size,
                                ByteBuffer& utf8, char16_t& pending)
{
    std::size_t end = std::min(size, i + kSliceBytes);
    const char* src = data + i;
    UChar units[4 * kSliceBytes];
    for (;;) {
        const bool flush = end == size;
        UErrorCode err;
        do {
            UChar* target = units;
            err = U_ZERO_ERROR;
            ucnv_toUnicode(converter, &target, units + std::size(units), &src, data + end, nullptr, flush, &err);
            const std::size_t produced = std::size_t(target - units);
            char* o = utf8.reserveMore(produced * 3 + 3);
            char* e = putUtf16Units(reinterpret_cast<const char16_t*>(units), produced, o, pending);
            utf8.commit(std::size_t(e - o));
        } while (err == U_BUFFER_OVERFLOW_ERROR);
        if (flush || U_FAILURE(err))
            return size;
        UErrorCode pendingErr = U_ZERO_ERROR;
        if (ucnv_toUCountPending(converter, &pendingErr) == 0 || U_FAILURE(pendingErr))
            return end;
        ++end; // a character is still open: one byte more
    }
}

void decodeWithTable(const DecodeTable& table, UConverter* converter, const char* data, std::size_t size,
                     ByteBuffer& utf8)
{
    ucnv_resetToUnicode(converter);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    char16_t pending = 0; // a high surrogate from ICU, as in decodeWithIcu
    std::size_t i = 0;
    while (i < size) {
        const std::size_t stop = std::min(size, i + kChunkBytes);
        char* const begin = utf8.reserveMore(3 * (stop - i) + 4);
        char* o = begin;
        if (pending) {
            // What ICU left pending meets a character from the table: no pair.
            char* after = o + 3;
            const std::size_t next = decodeFromTable(table, p, i, std::min(stop, i + 2), size, after);
            if (next != i) {
                std::memcpy(o, kReplacementUtf8, 3);
                pending = 0;
                o = after;
                i = next;
            }
        }
        if (!pending)
            i = decodeFromTable(table, p, i, stop, size, o);
        utf8.commit(std::size_t(o - begin));
        if (i < stop)
            i = decodeWithIcuSlices(converter, data, i, size, utf8, pending);
    }
    if (pending)
        utf8.append(kReplacementUtf8, 3);
}

__attribute__((target("avx2"))) inline std::uint64_t byteMask(__m256i low, __m256i high)
{
    return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(low))) |
           std::uint64_t(std::uint32_t(_mm256_movemask_epi8(high))) << 32;
}

// Encodes 32 bytes at a time of text made of ASCII and of three-byte characters only, which is
// most Chinese text. Where every character starts is known from the whole 32 bytes at once, so
// the characters are looked up one after the other without a branch on their kind. Stops, and
// returns where, at 32 bytes that hold anything else, or a character the table does not hold.
__attribute__((target("avx2"))) std::size_t encodeBlocksAvx2(const EncodeTable& t, const unsigned char* p,
                                                              std::size_t i, std::size_t stop, std::size_t size,
                                                              char*& out)
{
    const Packed* const bmp = t.bmp.data();
    const __m256i top2 = _mm256_set1_epi8(char(0xC0));
    const __m256i top4 = _mm256_set1_epi8(char(0xF0));
    const __m256i contTag = _mm256_set1_epi8(char(0x80));
    const __m256i lead3Tag = _mm256_set1_epi8(char(0xE0));
    const __m256i e0 = _mm256_set1_epi8(char(0xE0));
    const __m256i ed = _mm256_set1_epi8(char(0xED));
    const __m256i below_a0 = _mm256_set1_epi8(char(0x9F));
    char* o = out;
    while (i + 32 <= stop && i + 64 <= size) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const std::uint32_t nonAscii = std::uint32_t(_mm256_movemask_epi8(a));
        if (nonAscii == 0 && t.asciiAsItself) {
            std::memcpy(o, p + i, 32);
            o += 32;
            i += 32;
            continue;
        }
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        const std::uint64_t cont = byteMask(_mm256_cmpeq_epi8(_mm256_and_si256(a, top2), contTag),
                                            _mm256_cmpeq_epi8(_mm256_and_si256(b, top2), contTag));
        const std::uint64_t lead3 =
            std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(a, top4), lead3Tag)));
        const std::uint64_t ascii = std::uint32_t(~nonAscii);
        // Every byte of the 32 starts an ASCII or three-byte character or continues one, and
        // the continuation bytes are just the two after each lead byte.
        const std::uint64_t expected = lead3 << 1 | lead3 << 2;
        if ((ascii | lead3 | (cont & 0xFFFFFFFF)) != 0xFFFFFFFF || (cont & 0xFFFFFFFF) != (expected & 0xFFFFFFFF) ||
            (expected & ~cont))
            break;
        // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
        const __m256i nextLow = _mm256_cmpeq_epi8(_mm256_min_epu8(next, below_a0), next);
        const __m256i bad = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, e0), nextLow),
                                            _mm256_andnot_si256(nextLow, _mm256_cmpeq_epi8(a, ed)));
        if (_mm256_movemask_epi8(bad))
            break;
        // The code point that would start at each of the 32 bytes: the byte itself where it is
        // ASCII, else what it and the two bytes after it make as a three-byte sequence.
        alignas(32) std::uint16_t codePoints[32];
        const __m256i after2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
        for (int half = 0; half < 2; ++half) {
            const __m256i b0 = _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a));
            const __m256i b1 =
                _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(next, 1) : _mm256_castsi256_si128(next));
            const __m256i b2 =
                _mm256_cvtepu8_epi16(half ? _mm256_extracti128_si256(after2, 1) : _mm256_castsi256_si128(after2));
            const __m256i c3 = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x0F)), 12),
                                _mm256_slli_epi16(_mm256_and_si256(b1, _mm256_set1_epi16(0x3F)), 6)),
                _mm256_and_si256(b2, _mm256_set1_epi16(0x3F)));
            const __m256i isAscii = _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), b0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(codePoints + 16 * half), _mm256_blendv_epi8(c3, b0, isAscii));
        }
        char* const blockOut = o;
        Packed missing = 0;
        for (std::uint64_t starts = ascii | lead3; starts; starts &= starts - 1) {
            const Packed v = bmp[codePoints[std::countr_zero(starts)]];
            missing |= v == 0;
            std::memcpy(o, &v, 4);
            o += v >> 24;
        }
        if (missing) {
            o = blockOut;
            break;
        }
        i += 32 + std::size_t(std::popcount(expected >> 32));
    }
    out = o;
    return i;
}

// Encodes well-formed UTF-8 characters of the BMP from the table, from p[i] on, up to the
// first one it does not hold or until `stop`; at most three bytes for each byte read.
std::size_t encodeFromTable(const EncodeTable& t, const unsigned char* p, std::size_t i, std::size_t stop,
                            std::size_t size, char*& out)
{
    char* o = out;
    const Packed* const bmp = t.bmp.data();
    const bool asciiAsItself = t.asciiAsItself;
    const bool wide = hasAvx2();
    std::size_t oneByOneUntil = 0;
    while (i < stop) {
        if (wide && i >= oneByOneUntil) {
            i = encodeBlocksAvx2(t, p, i, stop, size, o);
            oneByOneUntil = i + 32; // what made it stop is taken one character at a time
            if (i >= stop)
                break;
        }
        // Runs of three-byte characters that become two bytes, as ideographs do in a
        // double-byte code page; their lengths are known in advance (see decodeFromTable).
        while (i < stop && i + 4 <= size) {
            std::uint32_t w;
            std::memcpy(&w, p + i, 4);
            if ((w & 0xC0C0F0) != 0x8080E0)
                break;
            const std::uint32_t c = (w & 0x0F) << 12 | (w & 0x3F00) >> 2 | (w & 0x3F0000) >> 16;
            if (c < 0x800)
                break; // overlong; surrogates have no entry
            const Packed v = bmp[c];
            if ((v >> 24) != 2)
                break;
            std::memcpy(o, &v, 4);
            o += 2;
            i += 3;
        }
        if (asciiAsItself) {
            while (i + 8 <= stop && (load64(p + i) & kHighBits) == 0) {
                std::memcpy(o, p + i, 8);
                o += 8;
                i += 8;
            }
        }
        if (i >= stop)
            break;
        const unsigned b0 = p[i];
        std::uint32_t c;
        std::size_t len;
        if (b0 < 0x80) {
            c = b0;
            len = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (i + 2 >= size)
                break;
            const unsigned b1 = p[i + 1], b2 = p[i + 2];
            const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
            if (b1 < lo || b1 > hi || (b2 & 0xC0) != 0x80)
                break;
            c = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
            len = 3;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (i + 1 >= size || (p[i + 1] & 0xC0) != 0x80)
                break;
            c = (b0 & 0x1F) << 6 | (p[i + 1] & 0x3F);
            len = 2;
        } else {
            break;
        }
        const Packed v = bmp[c];
        if (!v)
            break;
        o = putPacked(o, v);
        i += len;
    }
    out = o;
    return i;
}

struct Utf8Source
{
    UConverter* converter = nullptr;
    ~Utf8Source()
    {
        if (converter)
            ucnv_close(converter);
    }
};

// Hands UTF-8 from p[i] on to ICU, a slice at a time, until nothing is pending in either
// converter; returns where that is.
std::size_t encodeWithIcuSlices(UConverter* converter, Utf8Source& source, const char* utf8, std::size_t i,
                                std::size_t size, ByteBuffer& out)
{
    if (!source.converter) {
        UErrorCode err = U_ZERO_ERROR;
        source.converter = ucnv_open("UTF-8", &err);
        if (U_FAILURE(err))
            throw std::bad_alloc();
    }
    UChar pivot[4 * kSliceBytes];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    std::size_t end = std::min(size, i + kSliceBytes);
    const char* src = utf8 + i;
    for (;;) {
        const bool flush = end == size;
        UErrorCode err;
        std::size_t room = 4 * kSliceBytes + 16;
        do {
            char* const begin = out.reserveMore(room);
            char* target = begin;
            err = U_ZERO_ERROR;
            ucnv_convertEx(converter, source.converter, &target, begin + room, &src, utf8 + end, pivot,
                           &pivotSource, &pivotTarget, pivot + std::size(pivot), false, flush, &err);
            out.commit(std::size_t(target - begin));
            room *= 2;
        } while (err == U_BUFFER_OVERFLOW_ERROR);
        if (flush || U_FAILURE(err))
            return size;
        UErrorCode pendingErr = U_ZERO_ERROR;
        const bool waits = ucnv_toUCountPending(source.converter, &pendingErr) != 0 ||
                           ucnv_fromUCountPending(converter, &pendingErr) != 0 || pivotSource != pivotTarget;
        if (!waits || U_FAILURE(pendingErr))
            return end;
        ++end;
    }
}

void encodeWithTable(const EncodeTable& table, UConverter* converter, const char* utf8, std::size_t size,
                     ByteBuffer& out)
{
    ucnv_resetFromUnicode(converter);
    Utf8Source source;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    std::size_t i = 0;
    while (i < size) {
        const std::size_t stop = std::min(size, i + kChunkBytes);
        char* const begin = out.reserveMore(3 * (stop - i) + 4);
        char* o = begin;
        i = encodeFromTable(table, p, i, stop, size, o);
        out.commit(std::size_t(o - begin));
        if (i < stop)
            i = encodeWithIcuSlices(converter, source, utf8, i, size, out);
    }
}

} // namespace

void CodePage::decode(const char* data, std::size_t size, ByteBuffer& utf8) const
{
    if (utf8_) {
        appendUtf8Lenient(data, size, utf8);
        return;
    }
    if (const DecodeTable* table = decodeTable(name_, converter_))
        decodeWithTable(*table, converter_, data, size, utf8);
    else
        decodeWithIcu(converter_, data, size, utf8);
}

void CodePage::encode(const char* utf8, std::size_t size, ByteBuffer& out) const
{
    if (utf8_) {
        out.append(utf8, size);
        return;
    }
    if (const EncodeTable* table = encodeTable(name_, converter_))
        encodeWithTable(*table, converter_, utf8, size, out);
    else
        encodeWithIcu(converter_, utf8, size, out);
}

} // namespace qm
