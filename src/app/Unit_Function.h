// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing a folder, finding its text files and naming them.
#pragma once

#include "text/encoding/LegacyCodePage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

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

// The same, with the names read as a folder's names are (qm::decodeNames: the names that are not
// UTF-8 judged together, in one page) and sorted by the names so read, which `shown` gets in the
// list's order. `namesReadAs`, when given, is set to that page's name (empty when every name
// is UTF-8).
void ScanFolderFiles(const QString& folder, FileNameList& list, const QString& mask,
                     const qm::InputCodePages& codePages, QStringList& shown, QString* namesReadAs = nullptr);

// The last part of a path: blanks and control characters around it removed, then one trailing
// separator, then everything up to the last separator.
QString ExtractItemName(const QString& path);

// Whether a name matches a mask of "*" and "?", without regard to ASCII letter case.
bool MatchesMask(const QByteArray& name, const QByteArray& mask);
