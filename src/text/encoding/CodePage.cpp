// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/encoding/CodePage.h"

#include "text/ByteBuffer.h"
#include "text/encoding/CodePageTables_p.h"
#include "text/encoding/Utf8.h"
#include "text/encoding/Utf8Units_p.h"

#include <unicode/ucnv.h>
#include <unicode/uset.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <langinfo.h>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace qm {

// The converter pointer is owned by the CodePage and closed in the destructor; it is null for the
// UTF-8 page, which converts without ICU.
CodePage::CodePage(std::string name, bool utf8, UConverter* converter)
    : name_(std::move(name)), utf8_(utf8), converter_(converter)
{}

CodePage::~CodePage()
{
    // Only non-UTF-8 pages hold a converter, so a null pointer here is the normal UTF-8 case.
    if (converter_)
        ucnv_close(converter_);
}

std::unique_ptr<CodePage> CodePage::open(std::string_view name)
{
    UErrorCode err = U_ZERO_ERROR;
    std::string n(name);
    // ICU resolves aliases here, so the canonical name read back below may differ from `name`.
    UConverter* cnv = ucnv_open(n.c_str(), &err);
    if (U_FAILURE(err) || !cnv)
        return nullptr;
    const char* canonical = ucnv_getName(cnv, &err);
    std::string canon = canonical && U_SUCCESS(err) ? canonical : n;
    // ASCII is read as UTF-8, because UTF-8 is a superset of it. Such a page has no converter and
    // reports "UTF-8" as its name, so a C-locale "US-ASCII" system page counts as UTF-8.
    if (canon == "US-ASCII" || canon == "UTF-8") {
        ucnv_close(cnv);
        return std::unique_ptr<CodePage>(new CodePage("UTF-8", true, nullptr));
    }
    err = U_ZERO_ERROR;
    static const UChar question[] = {u'?'};
    // Characters the page cannot hold become "?" rather than ICU's default substitute, and
    // fallback mappings are allowed, so encoding never stops at an unmappable character.
    ucnv_setSubstString(cnv, question, 1, &err);
    ucnv_setFallback(cnv, true);
    return std::unique_ptr<CodePage>(new CodePage(canon, false, cnv));
}

std::string CodePage::localeCharsetName()
{
    const char* codeset = nl_langinfo(CODESET);
    // An empty or missing codeset is treated as UTF-8.
    return codeset && *codeset ? codeset : "UTF-8";
}

std::unique_ptr<CodePage> CodePage::fromLocale()
{
    return fromLocaleCharset(localeCharsetName());
}

std::unique_ptr<CodePage> CodePage::fromLocaleCharset(const std::string& charset)
{
    if (auto cp = open(charset))
        return cp;
    // An unknown charset name falls back to UTF-8, not to a null page.
    return open("UTF-8");
}

bool CodePage::convertsPieceByPiece() const
{
    if (utf8_)
        return true;
    // Asked once a save; the answer is the converter's, alike for every CodePage of one name.
    static std::mutex mutex;
    // The cache is keyed by canonical name and shared by every thread, so it is read and filled
    // under the mutex. Only the first CodePage of a name asks ICU.
    static std::map<std::string, bool> known;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = known.find(name_);
    if (found != known.end())
        return found->second;
    bool apart = false;
    UErrorCode err = U_ZERO_ERROR;
    switch (ucnv_getType(converter_)) {
    case UCNV_SBCS:
    case UCNV_DBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
        // Only these table-driven converter types can qualify; any other type stays false. A USet
        // that fails to open also leaves the answer false.
        if (USet* set = uset_openEmpty()) {
            ucnv_getUnicodeSet(converter_, set, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &err);
            // A string in the round-trip-and-fallback set is a mapping of several characters at
            // once, and such a mapping can change bytes across a cut.
            apart = U_SUCCESS(err) && !uset_hasStrings(set);
            uset_close(set);
        }
        break;
    default:
        break;
    }
    known.emplace(name_, apart);
    return apart;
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
        // Only the last chunk flushes, so a character split across a chunk boundary waits inside
        // the converter for the next chunk.
        const bool flush = chunkEnd == end;
        UChar* target = reinterpret_cast<UChar*>(units.data());
        UChar* const targetLimit = target + units.size();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, targetLimit, &src, chunkEnd, nullptr, static_cast<UBool>(flush),
                       &err);
        appendUtf16Units(units.data(), std::size_t(target - reinterpret_cast<UChar*>(units.data())), utf8,
                         pending);
        // On overflow, src has stopped partway. The next pass starts from there with a fresh
        // chunkEnd.
        if (err == U_BUFFER_OVERFLOW_ERROR)
            continue; // the rest of this chunk, then on
        if (U_FAILURE(err))
            break; // cannot happen with the default callbacks; keep what was decoded
        if (flush && src == end)
            break;
    } while (true);
    // A unit still pending after the last call becomes the three bytes of kReplacementUtf8.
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
    // Only the first call resets both converters. Calls after an overflow continue the same
    // conversion, keeping the partly used pivot.
    bool reset = true;
    std::size_t room = size + 16;
    for (;;) {
        char* begin = out.reserveMore(room);
        char* target = begin;
        err = U_ZERO_ERROR;
        ucnv_convertEx(converter, source, &target, begin + room, &src, end, pivot, &pivotSource, &pivotTarget,
                       pivot + 1024, static_cast<UBool>(reset), true, &err);
        reset = false;
        out.commit(std::size_t(target - begin));
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            // The first try reserves size + 16 bytes; after an overflow at least 1 MiB is
            // reserved. For example, a 10-byte input tries 26 bytes, then 1048576.
            room = room < (1u << 20) ? (1u << 20) : room;
            continue;
        }
        break;
    }
    ucnv_close(source);
}

} // namespace

void CodePage::decode(const char* data, std::size_t size, ByteBuffer& utf8) const
{
    if (utf8_) {
        appendUtf8Lenient(data, size, utf8);
        return;
    }
    // decodeTable returns null for converter types it cannot serve, and those go through ICU chunk
    // by chunk.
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
