// SPDX-License-Identifier: GPL-3.0-or-later
// The owner of the soft breaks on its own, with no control and no Qt of its own (it is built here
// from its source alone): where the rule cuts a text, the conversion of positions, the record
// that undo and redo replay, and the check of its invariants.
#include "SoftBreaks.h"

#include <QTest>

#include <string>
#include <vector>

namespace {

using qm::SoftBreaks;

// The document of `text` with its soft breaks, and their positions.
std::string cut(const std::string& text, std::vector<long>& at)
{
    return SoftBreaks::breakInsertion(text.data(), text.size(), 0, false, true, at);
}

} // namespace

class SoftBreaksTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { qm::setLongLineBytes(16); }
    void cleanup() { qm::setLongLineBytes(qm::kDefaultLongLineBytes); }
    void rule_data();
    void rule();
    void piecesAsTheWhole();
    void positions();
    void undoAndRedoReplayTheBreaks();
    void checkFindsASlip();
    void widenedTakesStrandedBreaks();
};

void SoftBreaksTest::rule_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<long>>("breaks"); // in the document, soft breaks counted
    QTest::newRow("short lines: none") << QByteArray("short\r\nlines\r\n") << QList<long>{};
    QTest::newRow("after a space from 16 on") << QByteArray("aaaaaaaaaaaaaaa bbbbbbbb") << QList<long>{16};
    // Without a space, at the latest 64 bytes further (16 + 64), at a character's start.
    QTest::newRow("no space") << QByteArray(90, 'x') << QList<long>{80};
    QTest::newRow("never inside a character")
        << QByteArray("aaaaaaaaaaaaaaa \xE4\xB8\xADzzzzzzzz") << QList<long>{16};
    QTest::newRow("a CR starts a line") << QByteArray("aaaaaaaaaaaa\rbbbbbbbbbbbbb ccc") << QList<long>{};
}

void SoftBreaksTest::rule()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<long>, breaks);
    std::vector<long> at;
    const std::string shown = cut(text.toStdString(), at);
    QCOMPARE(QList<long>(at.begin(), at.end()), breaks);
    QCOMPARE(long(shown.size()), long(text.size()) + long(at.size()));
    for (const long p : at)
        QCOMPARE(shown[std::size_t(p)], '\n');
}

// A text handed over in pieces is cut where the whole is, wherever the pieces end.
void SoftBreaksTest::piecesAsTheWhole()
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += std::string(std::size_t(i * 7 % 50), 'a' + char(i % 26)) + (i % 3 ? " " : "\r\n") + "中文";
    std::vector<long> whole;
    const std::string shown = cut(text, whole);
    for (const std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(17), std::size_t(100)}) {
        qm::SoftBreaker breaker;
        std::string out;
        for (std::size_t at = 0; at < text.size(); at += piece)
            breaker.feed(text.data() + at, std::min(piece, text.size() - at),
                         [&](const char* d, std::size_t n) {
                             out.append(d, n);
                             return true;
                         });
        QCOMPARE(out, shown);
        QCOMPARE(breaker.take(), whole);
    }
}

void SoftBreaksTest::positions()
{
    SoftBreaks soft;
    soft.reset({4, 9});
    QCOMPARE(soft.toText(3), 3L);
    QCOMPARE(soft.toText(4), 4L); // the soft break counts as the byte after it
    QCOMPARE(soft.toText(5), 4L);
    QCOMPARE(soft.toText(10), 8L);
    QCOMPARE(soft.toDocument(4), 4L); // ahead of the soft break
    QCOMPARE(soft.toDocument(8), 9L);
    QCOMPARE(soft.before(9), std::size_t(1));
    QVERIFY(soft.isBreak(9) && !soft.isBreak(8));
}

// An insertion's soft breaks go out with its undo and come back with its redo; a removal's the
// other way round.
void SoftBreaksTest::undoAndRedoReplayTheBreaks()
{
    SoftBreaks soft;
    soft.reset({20});
    soft.inserting(5, 30, SoftBreaks::By::User, {16}); // one of its own, at 21
    QCOMPARE(soft.count(), std::size_t(2));
    QCOMPARE(soft.at(0), 21L);
    QCOMPARE(soft.at(1), 50L);
    soft.removing(5, 30, SoftBreaks::By::Undo);
    QCOMPARE(soft.count(), std::size_t(1));
    QCOMPARE(soft.at(0), 20L);
    soft.inserting(5, 30, SoftBreaks::By::Redo);
    QCOMPARE(soft.count(), std::size_t(2));
    QCOMPARE(soft.at(0), 21L);
    // A removal of the soft break and the byte after it, undone: both come back.
    soft.removing(21, 2, SoftBreaks::By::User);
    QCOMPARE(soft.count(), std::size_t(1));
    soft.inserting(21, 2, SoftBreaks::By::Undo);
    QCOMPARE(soft.at(0), 21L);
    // A replay the record does not hold is a slip the check tells.
    soft.inserting(3, 1, SoftBreaks::By::Redo);
    const std::string document(60, 'x');
    QVERIFY(!soft.check(document.data(), long(document.size()), document.data(), 10).empty());
}

void SoftBreaksTest::checkFindsASlip()
{
    SoftBreaks soft;
    soft.reset({3});
    const std::string good = "abc\ndef", plain = "abcdef";
    QCOMPARE(soft.check(good.data(), long(good.size()), plain.data(), long(plain.size())), std::string());
    const std::string nextToCr = "ab\r\ndef";
    soft.reset({3});
    QVERIFY(!soft.check(nextToCr.data(), long(nextToCr.size()), "ab\rdef", 6).empty());
    soft.reset({0});
    QVERIFY(!soft.check("\nabc", 4, "abc", 3).empty()); // at an end of the text
}

// Replacing next to a soft break by a line end takes the soft break too.
void SoftBreaksTest::widenedTakesStrandedBreaks()
{
    SoftBreaks soft;
    soft.reset({3});
    // "abc\ndef": a CR LF put in just ahead of the soft break would stand next to it.
    const auto [from, to] = soft.widened(3, 3, 7, 'c', '\n', "\r\n", 2);
    QCOMPARE(from, 3L);
    QCOMPARE(to, 4L);
    // Text without a line end leaves it.
    const auto [from2, to2] = soft.widened(3, 3, 7, 'c', '\n', "xy", 2);
    QCOMPARE(from2, 3L);
    QCOMPARE(to2, 3L);
}

QTEST_APPLESS_MAIN(SoftBreaksTest)
#include "tst_soft_breaks.moc"
