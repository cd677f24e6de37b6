// Choosing a folder, finding its text files and naming them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QWidget;

// Full paths of files as the file system holds them (raw bytes, not necessarily UTF-8), so that
// every listed file can be opened again whatever its name's encoding.
using FileNameList = QList<QByteArray>;

// Lets the user pick a folder in a modal dialog owned by `owner`. A `path` that names no
// existing folder is emptied first; otherwise the dialog opens on it. True when a folder was
// confirmed: `path` is then that folder's path.
bool ChooseFolder(const QString& prompt, QString& path, QWidget* owner);

// Appends the full path of every entry of `folder` (not its subfolders) whose name matches
// `mask` ("*" and "?" wildcards, letter case ignored) and that is neither a directory (nor a
// link to one) nor a FIFO, socket or device. Sorted by the upper-cased names, compared
// character by character.
void ScanFolderFiles(const QString& folder, FileNameList& list, const QString& mask);

// The last part of a path: blanks and control characters around it removed, then one trailing
// separator, then everything up to the last separator.
QString ExtractItemName(const QString& path);

// Whether a name matches a mask of "*" and "?", without regard to ASCII letter case.
bool MatchesMask(const QByteArray& name, const QByteArray& mask);
