#include "Unit_Function.h"

#include "FolderDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

bool ChooseFolder(const QString& prompt, QString& path, QWidget* owner)
{
    if (!QFileInfo(path).isDir())
        path.clear();
    const std::optional<QString> chosen = qm::FolderDialog::exec({prompt, path, owner});
    if (!chosen)
        return false;
    path = QDir::toNativeSeparators(*chosen);
    return true;
}

bool MatchesMask(const QByteArray& name, const QByteArray& mask)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // Iterative matching with one backtrack point for the last "*".
    qsizetype n = 0, m = 0, starAt = -1, resumeAt = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starAt = m++;
            resumeAt = n;
        } else if (m < mask.size() && (mask[m] == '?' || lower(mask[m]) == lower(name[n]))) {
            ++m;
            ++n;
        } else if (starAt >= 0) {
            m = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

void ScanFolderFiles(const QString& folder, FileNameList& list, const QString& mask)
{
    const QChar separator = QDir::separator();
    const QString directory = folder.endsWith(separator) ? folder : folder + separator;
    const QByteArray nativeDirectory = QFile::encodeName(directory);
    const QByteArray nativeMask = QFile::encodeName(mask);

    DIR* dir = ::opendir(nativeDirectory.constData());
    if (!dir)
        return;
    struct Found
    {
        QString key;
        QByteArray name;
    };
    std::vector<Found> found;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || !MatchesMask(name, nativeMask))
            continue;
        struct stat st;
        // Follows links: a link to a folder or a FIFO is skipped like the thing it names. A
        // link that names nothing is kept; reading it later fails like a file removed.
        if (::fstatat(dirFd, entry->d_name, &st, 0) == 0) {
            if (!S_ISREG(st.st_mode))
                continue;
        } else if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            continue;
        }
        found.push_back({QFile::decodeName(name).toUpper(), name});
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        const int byKey = QString::compare(a.key, b.key, Qt::CaseSensitive);
        return byKey != 0 ? byKey < 0 : a.name < b.name;
    });
    list.reserve(list.size() + qsizetype(found.size()));
    for (const Found& f : found)
        list.append(nativeDirectory + f.name);
}

QString ExtractItemName(const QString& path)
{
    const QChar separator = QDir::separator();
    qsizetype begin = 0, end = path.size();
    while (begin < end && path[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && path[end - 1].unicode() <= 0x20)
        --end;
    if (end > begin && path[end - 1] == separator)
        --end;
    QStringView rest = QStringView(path).sliced(begin, end - begin);
    const qsizetype last = rest.lastIndexOf(separator);
    if (last >= 0)
        rest = rest.sliced(last + 1);
    return rest.toString();
}
