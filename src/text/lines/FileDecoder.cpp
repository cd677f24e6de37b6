// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/lines/FileDecoder.h"

#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/encoding/Utf8.h"

#include <cassert>

namespace qm {

// Works out what a file's bytes are and returns their UTF-8 text. formOf looks only at the
// byte-order mark and, when the system page is UTF-8, at whether the bytes are well-formed. text()
// then returns UTF-8 forms as a slice of the input, and decodes UTF-16 and code-page bytes into
// `decoded`. It also sets readAs_, keeping a lazily made page chooser and the name of the last
// page read in.
TextForm FileDecoder::formOf(const char* data, std::size_t size, const InputCodePages& codePages)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return isWellFormedUtf8(data + 3, size - 3) ? TextForm::Utf8WithMark : TextForm::Ill;
    if (size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        // Exactly three bytes, a UTF-16 mark and one byte, cannot hold a whole UTF-16 unit.
        if (size == 3)
            return TextForm::Ill;
        return p[0] == 0xFE ? TextForm::Utf16Be : TextForm::Utf16Le;
    }
    if (codePages.system().isUtf8() && isWellFormedUtf8(data, size))
        return TextForm::Utf8;
    return TextForm::InPage;
}

std::string_view FileDecoder::text(TextForm form, const char* data, std::size_t size,
                                   const InputCodePages& codePages, bool choosing, ByteBuffer& decoded)
{
    assert(form != TextForm::Ill);
    switch (form) {
    case TextForm::Utf8WithMark:
        readAs_ = "UTF-8 (mark)";
        // The view points into `data`, so it lives only as long as those bytes.
        return {data + 3, size - 3};
    case TextForm::Utf8:
        readAs_ = "UTF-8";
        return {data, size};
    case TextForm::Utf16Le:
    case TextForm::Utf16Be:
        readAs_ = form == TextForm::Utf16Be ? "UTF-16 BE (mark)" : "UTF-16 LE (mark)";
        appendUtf16AsUtf8(data + 2, size - 2, form == TextForm::Utf16Be, decoded);
        return decoded.view();
    default:
        decodeInChosenPage(data, size, codePages, choosing, decoded);
        return decoded.view();
    }
}

void FileDecoder::decodeInChosenPage(const char* data, std::size_t size, const InputCodePages& codePages,
                                     bool choosing, ByteBuffer& decoded)
{
    const CodePage& desktop = codePages.pageForNonUtf8(data, size);
    // What the folder's other files are read as has no bearing.
    const CodePage* page = &desktop;
    // Guessing is skipped when the desktop page is UTF-8, or when the caller only measures.
    if (!desktop.isUtf8() && codePages.guesses() && choosing) {
        if (!chooser_)
            chooser_ = std::make_unique<PageChooser>();
        page = &chooser_->choose(desktop, data, size);
    }
    page->decode(data, size, decoded);
    // The names of the pages read in, found once.
    if (page != labelled_) {
        labelled_ = page;
        label_ = pageLabel(*page);
    }
    readAs_ = label_;
}

} // namespace qm
