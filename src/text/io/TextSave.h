// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes of a saved text file, and saving them without Qt.
#pragma once

#include <string>
#include <string_view>

namespace qm {

class ByteBuffer;
class CodePage;
struct ReplaceControl;

// The file's bytes for a text: EF BB BF when the code page is UTF-8, then the text converted
// character by character. Nothing is added or dropped.
void encodeTextFile(std::string_view utf8Text, const CodePage& codePage, ByteBuffer& out);

// Writes those bytes to the file that `path` (bytes, as the file system takes them) names,
// replacing it as replaceFile() does. A long text in a code page that converts piece by piece
// is converted while it is written. Throws ReplaceError, or what a conversion threw.
void saveText(const std::string& path, std::string_view utf8Text, const CodePage& codePage);
// The same, told to stop and telling its progress through `control`.
void saveText(const std::string& path, std::string_view utf8Text, const CodePage& codePage,
              const ReplaceControl& control);

} // namespace qm
