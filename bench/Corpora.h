// SPDX-License-Identifier: GPL-3.0-or-later
// Real text in many languages, from what Debian packages install: the translations of message
// catalogues (GLib's and GTK's) and the manual pages translated by the packages of the base
// system (man-db, dpkg, apt, passwd, login). Figures 13 and 15 read them.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The translations of a GNU message catalogue (.mo), split at their line ends: the lines that
// hold a byte above 0x7F.
std::vector<std::string> catalogueLines(const std::string& path);

// The text of the manual pages under /usr/share/man/<folder> (gzip'd roff in UTF-8), without the
// requests that carry no text, the fonts' escapes and the comments: the lines that hold a byte
// above 0x7F.
std::vector<std::string> manualLines(const std::string& folder);

// The UTF-8 line in the page, exactly (nothing the page lacks, no fallback), or false.
// `vietnamese`: as windows-1258 writes Vietnamese, the tone marks apart.
bool encodeExactly(const std::string& utf8Line, const char* page, bool vietnamese, std::string& out);

} // namespace bench
