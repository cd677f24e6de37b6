// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextFile.h"

#include "Errors.h"
#include "FileReplace.h"

#include <QFile>
#include <QFileInfo>

namespace qm {

void saveTextFile(const QString& path, std::string_view utf8Text, const CodePage& codePage)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    try {
        saveText(QFile::encodeName(absolute).toStdString(), utf8Text, codePage);
    } catch (const ReplaceError& error) {
        throwSaveError(error, absolute);
    }
}

void throwSaveError(const ReplaceError& error, const QString& absolutePath)
{
    QString reason = QString::fromLocal8Bit(error.reason());
    while (!reason.isEmpty() && (reason.back().isSpace() || reason.back() == u'.'))
        reason.chop(1);
    if (error.kind() == ReplaceError::Kind::Create)
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(absolutePath, reason));
    const QString written = QStringLiteral("Stream write error");
    switch (error.restored()) {
    case ReplaceError::Restored::Whole:
        break;
    case ReplaceError::Restored::Partly:
        throw EWriteError(written +
                          QStringLiteral(". Writing the old content back failed too (%1): only the "
                                         "first %2 bytes of \"%3\" are as they were, and after them "
                                         "it may hold part of the new text")
                              .arg(reason)
                              .arg(error.restoredBytes())
                              .arg(absolutePath));
    case ReplaceError::Restored::NotCut:
        throw EWriteError(written +
                          QStringLiteral(". The old content of \"%1\" is back, but the file could not "
                                         "be cut to its old length (%2): the end of the new text "
                                         "follows it")
                              .arg(absolutePath, reason));
    case ReplaceError::Restored::NotSynced:
        throw EWriteError(written + QStringLiteral(". The old content of \"%1\" was written back but may not "
                                                   "have reached the disk (%2)")
                                        .arg(absolutePath, reason));
    }
    throw EWriteError(written);
}

} // namespace qm
