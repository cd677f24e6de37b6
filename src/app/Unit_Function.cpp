// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit_Function.h"

#include "FolderDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

// A path that is no folder is cleared, so the dialog opens without a preselection.
bool ChooseFolder(const QString& prompt, QString& path, QWidget* owner)
{
    if (!QFileInfo(path).isDir())
        path.clear();
    const std::optional<QString> chosen = qm::FolderDialog::exec({prompt, path, owner});
    if (!chosen)
        return false;
    // On Unix this leaves the path's separators unchanged.
    path = QDir::toNativeSeparators(*chosen);
    return true;
}

// Example: "a.TXT" against "*.txt": the star first takes nothing, fails on 'a', backtracks to take
// "a", then ".TXT" matches ".txt" letter by letter, case folded. An empty mask matches only an
// empty name.
bool MatchesMask(const QByteArray& name, const QByteArray& mask)
{
    // Folds ASCII letters only; other bytes must be equal.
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
    // Stars left at the mask's end match the empty rest of the name.
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

namespace {

// The names of the entries of `folder` that ScanFolderFiles lists, as the file system holds them.
std::vector<QByteArray> findFiles(const QByteArray& nativeDirectory, const QByteArray& nativeMask)
{
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(nativeDirectory.constData());
    // A folder that cannot be opened gives an empty list and no error.
    if (!dir)
        return names;
    // Used so fstatat looks names up in this same open folder.
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // "." and ".." are never listed, even when the mask would match them.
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
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Appends the files in the order of their names as shown (`shown`, upper-cased for the order).
void listSorted(const QByteArray& nativeDirectory, const std::vector<QByteArray>& names,
                const std::vector<QString>& shown, FileNameList& list, QStringList* shownInOrder)
{
    // Indices are sorted so that names and their shown forms stay paired; keys are upper-cased
    // once, not on every comparison.
    std::vector<std::size_t> order(names.size());
    std::vector<QString> keys(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        order[i] = i;
        keys[i] = shown[i].toUpper();
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int byKey = QString::compare(keys[a], keys[b], Qt::CaseSensitive);
        // Equal keys fall back to the raw bytes, so "A.txt" and "a.txt" (both "A.TXT") come out in
        // one fixed order, "A.txt" first.
        return byKey != 0 ? byKey < 0 : names[a] < names[b];
    });
    list.reserve(list.size() + qsizetype(names.size()));
    for (const std::size_t i : order) {
        // Folder bytes plus the raw name bytes, so each file is reopened by exactly the bytes the
        // file system gave.
        list.append(nativeDirectory + names[i]);
        if (shownInOrder)
            shownInOrder->append(shown[i]);
    }
}

QByteArray nativeFolder(const QString& folder)
{
    const QChar separator = QDir::separator();
    // Exactly one trailing separator: "/x" becomes "/x/"; "/x/" is unchanged.
    return QFile::encodeName(folder.endsWith(separator) ? folder : folder + separator);
}

} // namespace

void ScanFolderFiles(const QString& folder, FileNameList& list, const QString& mask)
{
    const QByteArray nativeDirectory = nativeFolder(folder);
    const std::vector<QByteArray> names = findFiles(nativeDirectory, QFile::encodeName(mask));
    std::vector<QString> shown;
    shown.reserve(names.size());
    for (const QByteArray& name : names)
        shown.push_back(QFile::decodeName(name));
    listSorted(nativeDirectory, names, shown, list, nullptr);
}

void ScanFolderFiles(const QString& folder, FileNameList& list, const QString& mask,
                     const qm::InputCodePages& codePages, QStringList& shown, QString* namesReadAs)
{
    const QByteArray nativeDirectory = nativeFolder(folder);
    const std::vector<QByteArray> names = findFiles(nativeDirectory, QFile::encodeName(mask));
    std::vector<std::string_view> raw;
    raw.reserve(names.size());
    for (const QByteArray& name : names)
        raw.emplace_back(name.constData(), std::size_t(name.size()));
    std::string label;
    // Names are decoded together, and label receives the one page chosen for the non-UTF-8 names.
    const std::vector<std::string> decoded = qm::decodeNames(raw, codePages, &label);
    std::vector<QString> readNames;
    readNames.reserve(names.size());
    for (const std::string& name : decoded)
        readNames.push_back(QString::fromUtf8(name.data(), qsizetype(name.size())));
    listSorted(nativeDirectory, names, readNames, list, &shown);
    if (namesReadAs)
        *namesReadAs = QString::fromStdString(label);
}

QString ExtractItemName(const QString& path)
{
    const QChar separator = QDir::separator();
    qsizetype begin = 0, end = path.size();
    // Strips every character up to U+0020, spaces and control characters alike.
    while (begin < end && path[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && path[end - 1].unicode() <= 0x20)
        --end;
    // Only one separator is dropped: " /a/b/ " gives "b", but "/a/b//" gives an empty name.
    if (end > begin && path[end - 1] == separator)
        --end;
    QStringView rest = QStringView(path).sliced(begin, end - begin);
    const qsizetype last = rest.lastIndexOf(separator);
    if (last >= 0)
        rest = rest.sliced(last + 1);
    return rest.toString();
}
