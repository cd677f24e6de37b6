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
        if (error.kind() == ReplaceError::Kind::Write)
            throw EWriteError(QStringLiteral("Stream write error"));
        QString reason = QString::fromLocal8Bit(error.reason());
        while (!reason.isEmpty() && (reason.back().isSpace() || reason.back() == u'.'))
            reason.chop(1);
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(absolute, reason));
    }
}

} // namespace qm
