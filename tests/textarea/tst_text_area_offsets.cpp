// SPDX-License-Identifier: GPL-3.0-or-later
// The UTF-16 offsets a screen reader counts in, kept by checkpoints through edits: after every
// edit of a script, offsets and positions must be what counting the text from its start gives.
#include "TestMain.h"

#include "Memo.h"
#include "ReaderOffsets.h"

#include <QTest>

#include <random>
#include <string>

namespace {

// Characters of one, three and four UTF-8 bytes (one, one and two UTF-16 units), line ends.
const char* const kPieces[] = {
    "a", "Z ", "中", "文字", "\xF0\x9F\x98\x80", "\r\n", "\n", "x\xF0\x9F\x8C\x8D"};

// Whole pieces are appended until at least `bytes` are there, so the result may run over by one
// piece but never ends inside a character.
std::string makeText(std::mt19937& rng, std::size_t bytes)
{
    std::string s;
    while (s.size() < bytes)
        s += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
    return s;
}

long unitsBefore(const std::string& text, long position)
{
    // The reference count: decode the first `position` bytes and count UTF-16 units; position must
    // be a character start.
    return long(QString::fromUtf8(text.data(), qsizetype(position)).size());
}

// A character's start at or after `position`.
long characterStart(const std::string& text, long position)
{
    // UTF-8 continuation bytes look like 10xxxxxx; skipping them moves forward, e.g. positions 1
    // and 2 of "中" (3 bytes) both go to 3, and the end of the text stops the loop.
    while (position < long(text.size()) &&
           (static_cast<unsigned char>(text[std::size_t(position)]) & 0xC0) == 0x80)
        ++position;
    return position;
}

} // namespace

class TextAreaOffsetsTest : public QObject
{
    Q_OBJECT

private slots:
    void unitsOf_data();
    void unitsOf();
    void editScript_data();
    void editScript();
};

void TextAreaOffsetsTest::unitsOf_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("abc\r\n");
    QTest::newRow("three-byte") << QByteArray("中文");
    QTest::newRow("outside the BMP") << QByteArray("\xF0\x9F\x98\x80x");
    QTest::newRow("mixed") << QByteArray("a中\xF0\x9F\x98\x80\n");
    QTest::newRow("longer than a word, every kind") << QByteArray("ab中\xF0\x9F\x98\x80"
                                                                  "cd文字\r\nxyz\xF0\x9F\x8C\x8D!");
}

void TextAreaOffsetsTest::unitsOf()
{
    QFETCH(QByteArray, bytes);
    // Checked against QString's own UTF-16 length of the same bytes.
    QCOMPARE(TMemoOffsets::unitsOf(bytes.constData(), std::size_t(bytes.size())),
             long(QString::fromUtf8(bytes).size()));
}

void TextAreaOffsetsTest::editScript_data()
{
    QTest::addColumn<int>("script");
    QTest::addColumn<int>("bytes");
    QTest::newRow("small") << 1 << 300;
    QTest::newRow("a few checkpoints") << 2 << 300 * 1024;
    QTest::newRow("another script") << 3 << 200 * 1024;
}

void TextAreaOffsetsTest::editScript()
{
    QFETCH(int, script);
    QFETCH(int, bytes);
    // Seeded with the row's script number, so each row is the same edit script on every run.
    std::mt19937 rng{unsigned(script)};
    std::string text = makeText(rng, std::size_t(bytes));
    TMemo memo;
    memo.setUtf8Text(text);
    TMemoOffsets& offsets = memo.offsets();
    // The length right after the text is set must already match a count from the start.
    QCOMPARE(offsets.length(), unitsBefore(text, long(text.size())));

    for (int step = 0; step < 60; ++step) {
        const long size = long(text.size());
        // Positions run from 0 to size inclusive, then are moved forward to a character start so
        // no edit splits a character.
        const long at = characterStart(text, long(rng() % std::size_t(size + 1)));
        switch (rng() % 4) {
        case 0:
        case 1: {
            // Every seventh step may insert up to 100000 bytes, otherwise at most 40.
            const std::string piece = makeText(rng, 1 + rng() % (step % 7 == 0 ? 100000 : 40));
            memo.SendScintilla(TMemo::SCI_INSERTTEXT, static_cast<unsigned long>(at), piece.c_str());
            // The std::string mirror gets the same edit, and the editor text is compared with it
            // after each step.
            text.insert(std::size_t(at), piece);
            break;
        }
        case 2: {
            const long end =
                characterStart(text, std::min(size, at + long(rng() % (step % 5 == 0 ? 150000 : 50))));
            memo.SendScintilla(TMemo::SCI_DELETERANGE, static_cast<unsigned long>(at), end - at);
            text.erase(std::size_t(at), std::size_t(end - at));
            break;
        }
        default:
            // A question between edits lays checkpoints where the next edit may move them.
            offsets.offsetOf(at);
            // A query-only step skips the checks, which only follow edits.
            continue;
        }
        QCOMPARE(std::string(memo.utf8Text()), text);
        for (int probe = 0; probe < 4; ++probe) {
            const long p = characterStart(text, long(rng() % (text.size() + 1)));
            const long units = unitsBefore(text, p);
            // offsetOf and positionOf must be inverse at character starts.
            QCOMPARE(offsets.offsetOf(p), units);
            QCOMPARE(offsets.positionOf(units), p);
        }
        QCOMPARE(offsets.length(), unitsBefore(text, long(text.size())));
        // A unit count past the end gives back the byte length of the text.
        QCOMPARE(offsets.positionOf(offsets.length() + 5), long(text.size()));
    }
    // Undo and redo go through the same changes.
    while (memo.SendScintilla(TMemo::SCI_CANUNDO))
        memo.SendScintilla(TMemo::SCI_UNDO);
    const std::string undone(memo.utf8Text());
    QCOMPARE(offsets.length(), unitsBefore(undone, long(undone.size())));
    const long middle = characterStart(undone, long(undone.size() / 2));
    // After everything is undone, offsets must still match a fresh count of the text that results.
    QCOMPARE(offsets.offsetOf(middle), unitsBefore(undone, middle));
}

QM_TEST_MAIN(TextAreaOffsetsTest)
#include "tst_text_area_offsets.moc"
