// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextFile.h"

#include "Errors.h"
#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/encoding/Utf8.h"
#include "text/io/FileReplace.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <sys/stat.h>

namespace qm {

namespace {

bool exists(const QByteArray& path)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a dangling link still counts as an existing name.
    return ::lstat(path.constData(), &st) == 0;
}

// A name in the page, when it goes into it and comes back whole, and is not read as UTF-8
// meaning something else.
std::optional<QByteArray> inPage(const QString& name, const CodePage& page)
{
    // A name is refused when the page loses it on the way there and back, when its page bytes hold
    // a NUL, or when those bytes differ from UTF-8 yet form valid UTF-8, since they would then be
    // read back as another name.
    const QByteArray utf8 = name.toUtf8();
    ByteBuffer encoded, back;
    page.encode(utf8.constData(), std::size_t(utf8.size()), encoded);
    page.decode(encoded.data(), encoded.size(), back);
    const QByteArray bytes(encoded.data(), qsizetype(encoded.size()));
    if (back.view() != std::string_view(utf8.constData(), std::size_t(utf8.size())) || bytes.contains('\0'))
        return std::nullopt;
    if (bytes != utf8 && isWellFormedUtf8(bytes.constData(), std::size_t(bytes.size())))
        return std::nullopt;
    return bytes;
}

} // namespace

QByteArray fileNameBytes(const QString& absolutePath, const CodePage& codePage)
{
    // Under UTF-8, the whole path goes through Qt's encodeName in one step.
    if (codePage.isUtf8())
        return QFile::encodeName(absolutePath);
    // Strategy: name by name from the root, each as it is there already (in the page, else
    // in UTF-8), else as it would be read back.
    const QStringList names = absolutePath.split(u'/');
    // An absolute path starts with '/', so the first name is empty: "/home/x" splits into "",
    // "home" and "x". The empty name stays empty, and the path is built as "/home/x".
    QByteArray path;
    for (qsizetype k = 0; k < names.size(); ++k) {
        if (k > 0)
            path += '/';
        const QString& name = names[k];
        const QByteArray utf8 = name.toUtf8();
        const std::optional<QByteArray> paged = inPage(name, codePage);
        // The page form is used only when it differs from UTF-8, and only if it already exists
        // under the prefix built so far or the UTF-8 form does not exist there. If both exist, the
        // page form wins; if neither does, a new file gets the page form. Each choice changes the
        // prefix that later names are tested under.
        const bool asPaged = paged && *paged != utf8 && (exists(path + *paged) || !exists(path + utf8));
        path += asPaged ? *paged : utf8;
    }
    return path;
}

void saveTextFile(const QString& path, std::string_view utf8Text, const CodePage& codePage)
{
    saveTextFile(path, utf8Text, codePage, ReplaceControl{});
}

void saveTextFile(const QString& path, std::string_view utf8Text, const CodePage& codePage,
                  const ReplaceControl& control)
{
    // The path is made absolute first, so the name bytes and every error message use the full
    // path.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    try {
        saveText(fileNameBytes(absolute, codePage).toStdString(), utf8Text, codePage, control);
    } catch (const ReplaceError& error) {
        throwSaveError(error, absolute);
    }
}

void throwSaveError(const ReplaceError& error, const QString& absolutePath)
{
    QString reason = QString::fromLocal8Bit(error.reason());
    // Trailing spaces and full stops are trimmed so the reason can follow a sentence: "No space
    // left on device.\n" becomes "No space left on device".
    while (!reason.isEmpty() && (reason.back().isSpace() || reason.back() == u'.'))
        reason.chop(1);
    // A create failure is reported as such, whatever the restore state.
    if (error.kind() == ReplaceError::Kind::Create)
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(absolutePath, reason));
    const QString written = QStringLiteral("Stream write error");
    // The backup is named only when the error gives a backup path.
    const QString kept = error.backup().empty()
                             ? QString()
                             : QStringLiteral(". Its old content is kept in \"%1\"")
                                   .arg(QFile::decodeName(QByteArray::fromStdString(error.backup())));
    switch (error.restored()) {
    // Whole restores fall through past the switch, because the file is as it was.
    case ReplaceError::Restored::Whole:
        break;
    case ReplaceError::Restored::Partly:
        // restoredBytes tells how many leading bytes of the file match the old content; the bytes
        // after them may be new text.
        throw EWriteError(written +
                          QStringLiteral(". Writing the old content back failed too (%1): only the "
                                         "first %2 bytes of \"%3\" are as they were, and after them "
                                         "it may hold part of the new text")
                              .arg(reason)
                              .arg(error.restoredBytes())
                              .arg(absolutePath) +
                          kept);
    case ReplaceError::Restored::NotCut:
        throw EWriteError(written +
                          QStringLiteral(". The old content of \"%1\" is back, but the file could not "
                                         "be cut to its old length (%2): the end of the new text "
                                         "follows it")
                              .arg(absolutePath, reason) +
                          kept);
    case ReplaceError::Restored::NotSynced:
        throw EWriteError(written +
                          QStringLiteral(". The old content of \"%1\" was written back but may not "
                                         "have reached the disk (%2)")
                              .arg(absolutePath, reason) +
                          kept);
    }
    // This point is reached only after a whole restore, so a cancelled save here leaves the file
    // as it was.
    if (error.kind() == ReplaceError::Kind::Cancelled)
        throw SaveCancelled();
    // Only the bare message is given, because the old file is intact.
    throw EWriteError(written);
}

} // namespace qm
