// SPDX-License-Identifier: GPL-3.0-or-later
// The check that the soft breaks of every document agree with its bytes and with the text given
// out (SoftBreaks::check()), after every change while it is on.
#include "Memo.h"

namespace {

#ifdef NDEBUG
bool checkEveryChange = false;
#else
bool checkEveryChange = true;
#endif

// Above this size the check after every change looks at the soft breaks and their neighbours
// only, not at the whole text.
constexpr long kWholeCheckBytes = 4L * 1024 * 1024;

} // namespace

void TMemo::setCheckEveryChange(bool on)
{
    checkEveryChange = on;
}

bool TMemo::checkingEveryChange()
{
    return checkEveryChange;
}

QString TMemo::checkPositions() const
{
    const long length = sci_.length();
    const char* document = length ? sci_.characterPointer() : "";
    const std::string_view plain = utf8Text();
    const qm::SoftBreaks& shown = softBreaks();
    std::string problem = shown.check(document, length, plain.data(), long(plain.size()));
    if (!problem.empty())
        return QString::fromStdString("shown document: " + problem);
    // The documents put away, each read through the hidden editor.
    for (void* shelvedDocument : documentUndo_->documents()) {
        const qm::SoftBreaks* shelved = shown.shelved(shelvedDocument);
        if (!shelved)
            continue;
        if (!checker_)
            checker_ = std::make_unique<QsciScintillaBase>();
        qm::ScintillaCalls checker(*checker_);
        checker.show(shelvedDocument);
        const long size = checker.length();
        const char* bytes = size ? checker.characterPointer() : "";
        std::string stripped;
        shelved->strip(bytes, 0, size, stripped);
        problem = shelved->check(bytes, size, stripped.data(), long(stripped.size()));
        checker.show(nullptr);
        if (!problem.empty())
            return QString::fromStdString("a document put away: " + problem);
    }
    return {};
}

void TMemo::positionsChecked() const
{
    if (!checkEveryChange)
        return;
    const long length = sci_.length();
    QString problem;
    if (length <= kWholeCheckBytes) {
        problem = checkPositions();
    } else {
        const qm::SoftBreaks& soft = softBreaks();
        for (std::size_t i = 0; i < soft.count() && problem.isEmpty(); ++i) {
            const long p = soft.at(i);
            if ((i > 0 && p <= soft.at(i - 1)) || p <= 0 || p >= length - 1 || sci_.charAt(p) != '\n' ||
                qm::isLineEnd(sci_.charAt(p - 1)) || qm::isLineEnd(sci_.charAt(p + 1)))
                problem = QStringLiteral("soft break %1 at %2 is out of place").arg(i).arg(p);
        }
    }
    if (!problem.isEmpty())
        qFatal("The text area's positions slipped: %s", qPrintable(problem));
}
