// SPDX-License-Identifier: GPL-3.0-or-later
// What a file's bytes are read as, and their UTF-8 text: by the byte-order mark, else as UTF-8
// where the desktop's character set is UTF-8 and they are well-formed, else in the page chosen
// for the file alone.
#pragma once

#include "text/encoding/LegacyCodePage.h"
#include "text/encoding/PageGuess.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

class ByteBuffer;
class CodePage;

enum class TextForm {
    Utf8WithMark,
    Utf16Le, // with its mark
    Utf16Be,
    Utf8,
    InPage, // no mark and not read as UTF-8: in a code page
    Ill,    // a UTF-8 mark and ill-formed UTF-8, or a UTF-16 mark and one byte
};

// Reads files one after the other on one thread: the page chooser it keeps is that thread's.
class FileDecoder
{
public:
    static TextForm formOf(const char* data, std::size_t size, const InputCodePages& codePages);
    // Whether text of the form is the bytes themselves (less a mark), with no decoding.
    static bool isUtf8(TextForm form) { return form == TextForm::Utf8WithMark || form == TextForm::Utf8; }

    // The UTF-8 text of bytes of `form` (not Ill): a part of the bytes for the UTF-8 forms, else
    // what is appended to `decoded`, in the page that PageChooser chooses for them alone when
    // `choosing` (else in the desktop's page, which is enough to tell what they come to).
    // readAs() then names what they were read as.
    std::string_view text(TextForm form, const char* data, std::size_t size, const InputCodePages& codePages,
                          bool choosing, ByteBuffer& decoded);

    // "UTF-8", "UTF-8 (mark)", "UTF-16 LE (mark)", "UTF-16 BE (mark)" or the page's name
    // ("GBK", "Big5" …).
    const std::string& readAs() const { return readAs_; }
    // Forgets the name of the page last read in, whose page may be gone.
    void forgetPage() { labelled_ = nullptr; }

private:
    void decodeInChosenPage(const char* data, std::size_t size, const InputCodePages& codePages,
                            bool choosing, ByteBuffer& decoded);

    std::string readAs_;
    const CodePage* labelled_ = nullptr; // the page last read in, and its name
    std::string label_;
    std::unique_ptr<PageChooser> chooser_;
};

} // namespace qm
