// Writing a text file in the system code page, without ever destroying the file it replaces.
#pragma once

#include <QString>

#include <string_view>

namespace qm {

class ByteBuffer;
class CodePage;

// The file's bytes for a text: EF BB BF when the code page is UTF-8, then the text converted
// character by character. Nothing is added or dropped.
void encodeTextFile(std::string_view utf8Text, const CodePage& codePage, ByteBuffer& out);

// Writes the text to `path` (an existing file is replaced without a question). The new content
// goes to a temporary file beside the target, is flushed to the disk and then takes the target's
// place, so a failure leaves the target as it was. Permission bits are kept, and a symbolic link
// keeps pointing at the file it names, which is replaced. Where the folder cannot take a new file
// but the existing file may be written, the file is rewritten in place.
// Throws EFCreateError when the file cannot be created or opened for writing, EWriteError when
// writing fails.
void saveTextFile(const QString& path, std::string_view utf8Text, const CodePage& codePage);

} // namespace qm
