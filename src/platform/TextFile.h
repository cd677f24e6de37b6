// SPDX-License-Identifier: GPL-3.0-or-later
// Saving the text area: the text in the system code page, replacing the file without ever
// destroying it (see replaceFile()), with the errors the window reports.
#pragma once

#include "TextSave.h"

#include <QString>

#include <string_view>

namespace qm {

// Writes the text to `path`; an existing file is replaced without a question.
// Throws EFCreateError "Cannot create file "<absolute path>". <reason>" when the file cannot be
// created or opened for writing, EWriteError "Stream write error" when writing fails; the old
// file is then as it was. When the old content could not be put back whole, the EWriteError
// goes on to say what the file holds (see throwSaveError).
void saveTextFile(const QString& path, std::string_view utf8Text, const CodePage& codePage);

class ReplaceError;
// The error the window shows for a save to `absolutePath` that failed with `error`.
[[noreturn]] void throwSaveError(const ReplaceError& error, const QString& absolutePath);

} // namespace qm
