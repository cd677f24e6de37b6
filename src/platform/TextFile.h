// SPDX-License-Identifier: GPL-3.0-or-later
// Saving the text area: the text in the system code page, replacing the file without ever
// destroying it (see replaceFile()), with the errors the window reports.
#pragma once

#include "text/io/TextSave.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <string_view>

namespace qm {

struct ReplaceControl;

// A save that was stopped before the new text was in place: the file is as it was.
class SaveCancelled : public std::exception
{
public:
    const char* what() const noexcept override { return "the save was stopped"; }
};

// Writes the text to `path`; an existing file is replaced without a question.
// Throws EFCreateError "Cannot create file "<absolute path>". <reason>" when the file cannot be
// created or opened for writing, EWriteError "Stream write error" when writing fails; the old
// file is then as it was. When the old content could not be put back whole, the EWriteError
// goes on to say what the file holds and where its old content is (see throwSaveError). With
// a control, SaveCancelled when it stopped the save.
void saveTextFile(const QString& path, std::string_view utf8Text, const CodePage& codePage);
void saveTextFile(const QString& path, std::string_view utf8Text, const CodePage& codePage,
                  const ReplaceControl& control);

// The bytes of a path for the file system: under a code page that is not UTF-8, the names in
// it, as the names of a folder are read (qm::decodeNames), unless a name is there already in
// UTF-8, is not written in the page without a loss, or would be read back in it as another
// name; else UTF-8.
QByteArray fileNameBytes(const QString& absolutePath, const CodePage& codePage);

class ReplaceError;
// The error the window shows for a save to `absolutePath` that failed with `error`.
[[noreturn]] void throwSaveError(const ReplaceError& error, const QString& absolutePath);

} // namespace qm
