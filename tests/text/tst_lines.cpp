// SPDX-License-Identifier: GPL-3.0-or-later
// The merge engine on its own: one file's bytes to UTF-8 lines ended by CR LF (byte-order
// marks, strict UTF-8 after a mark, UTF-16, the code page, line ends and the first NUL), code
// page decoding against ICU's own conversion, and several files merged one after the other.
#include "TestFiles.h"
#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/lines/LineList.h"

#include <QByteArray>
#include <QTest>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Takes the literal's size from its array type, so embedded NUL bytes are kept and only the
// terminating NUL is dropped; for example, bytes("a\0b") has N = 4 and gives 3 bytes, where
// QByteArray(const char*) would stop after "a".
template <std::size_t N> QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, qsizetype(N - 1));
}

QByteArray toQByteArray(const std::string& s)
{
    // Copies by size rather than up to a NUL, so a NUL in a list's text would still show up when
    // the test compares.
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::unique_ptr<qm::CodePage> openCodePage(const QByteArray& name)
{
    // Every test goes on to dereference the result, so a code page ICU cannot open ends the whole
    // run here instead of crashing later.
    auto cp = qm::CodePage::open(name.toStdString());
    if (!cp)
        qFatal("ICU does not know the code page %s", name.constData());
    return cp;
}

// ICU's own conversion in one call, with its default substitution, then to UTF-8.
QByteArray icuToUtf8(const QByteArray& codePage, const QByteArray& input)
{
    // ICU calls do nothing if err already holds a failure, so it must start at U_ZERO_ERROR and is
    // checked after each step.
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(codePage.constData(), &err);
    if (U_FAILURE(err))
        qFatal("ucnv_open(%s): %s", codePage.constData(), u_errorName(err));
    // Room for two UTF-16 units per input byte plus 16. If a conversion ever needed more, err
    // would report an overflow and the run would stop at the check below.
    std::vector<UChar> units(std::size_t(input.size()) * 2 + 16);
    const int32_t n = ucnv_toUChars(cnv, units.data(), int32_t(units.size()), input.constData(),
                                    int32_t(input.size()), &err);
    ucnv_close(cnv);
    if (U_FAILURE(err))
        qFatal("ucnv_toUChars(%s): %s", codePage.constData(), u_errorName(err));
    // One UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair needs 4 bytes for 2 units,
    // so three per unit plus 4 is enough.
    std::vector<char> utf8(std::size_t(n) * 3 + 4);
    int32_t length = 0;
    // Writes U+FFFD for any unpaired surrogate left in the units instead of failing, and puts the
    // UTF-8 size in length.
    u_strToUTF8WithSub(utf8.data(), int32_t(utf8.size()), &length, units.data(), n, 0xFFFD, nullptr, &err);
    if (U_FAILURE(err))
        qFatal("u_strToUTF8WithSub: %s", u_errorName(err));
    return QByteArray(utf8.data(), length);
}

// Bytes up to `boundary`, then `straddling` across it, then `tail`: the filler is ASCII, so
// only the straddling character can be split between two of CodePage::decode's chunks.
QByteArray acrossBoundary(qsizetype boundary, qsizetype before, const QByteArray& straddling,
                          const QByteArray& tail)
{
    // For example, boundary 65536 and before 1 give 65535 'a' bytes, so the straddling sequence's
    // first byte is the last byte of the first chunk and the rest begins the next chunk.
    return QByteArray(boundary - before, 'a') + straddling + tail;
}

// The 64 KiB step at which the comment in codePageMatchesIcu_data says CodePage::decode reads.
constexpr qsizetype kChunk = 65536;

// Lines of 0 to 60 characters, ASCII and Chinese mixed, ended by LF: the text grows by a byte
// at each line end, so its size depends on how long the lines are.
QByteArray mixedLines(qsizetype atLeast, unsigned state)
{
    // The same state always gives the same text, so the big test files are the same on every run.
    QByteArray text;
    while (text.size() < atLeast) {
        // A linear congruential step. The line length comes from bits 16 and up, modulo 61, so
        // lines have 0 to 60 characters.
        state = state * 1103515245u + 12345u;
        const unsigned length = (state >> 16) % 61;
        // Character i is the three-byte sequence when bit i % 16 of state is set, and 'a'
        // otherwise, so one state decides the whole line.
        for (unsigned i = 0; i < length; ++i)
            text += (state >> (i % 16)) & 1 ? QByteArray("\xE4\xB8\xAD") : QByteArray("a");
        // The size is checked only before each line, so the text can pass atLeast by up to one
        // line: 60 × 3 bytes plus the LF, 181 bytes.
        text += '\n';
    }
    return text;
}

} // namespace

// Each private slot is a test that QTest runs. A slot with a _data partner runs once for each row
// that partner adds, and reads the row's columns with QFETCH.
class LinesTest : public QObject
{
    Q_OBJECT

private slots:
    void bytesToLines_data();
    void bytesToLines();
    void codePageMatchesIcu_data();
    void codePageMatchesIcu();
    void filesMergeOneAfterAnother();
    void failedFileAppendsNothing();
    void bigFilesAsTheyStand();
    void estimateFileText_data();
    void estimateFileText();
    void estimateOnlyOfRegularFiles();
    void fileThatGoesOnPastItsSize_data();
    void fileThatGoesOnPastItsSize();
};

void LinesTest::bytesToLines_data()
{
    // ok is what appendBytes should return, text is the whole text expected afterwards, and lines
    // is the expected line count.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("lines");

    const QByteArray utf8("UTF-8"), gbk("GBK"), cp1252("windows-1252");

    // Marks, and nothing but a mark.
    QTest::newRow("empty file") << QByteArray() << utf8 << true << QByteArray() << 0;
    // An empty file gives no line, not one empty line, in any code page.
    QTest::newRow("empty file, GBK") << QByteArray() << gbk << true << QByteArray() << 0;
    // A mark alone is taken out and leaves no line behind.
    QTest::newRow("UTF-8 mark only") << bytes("\xEF\xBB\xBF") << utf8 << true << QByteArray() << 0;
    QTest::newRow("UTF-16LE mark only") << bytes("\xFF\xFE") << utf8 << true << QByteArray() << 0;
    // A UTF-16 mark decides the encoding even though GBK is the code page given.
    QTest::newRow("UTF-16BE mark only") << bytes("\xFE\xFF") << gbk << true << QByteArray() << 0;
    // After the UTF-8 mark the bytes are read as UTF-8 and not as GBK. The last line, which has no
    // break, still gains CR LF, so there are 2 lines.
    QTest::newRow("UTF-8 mark") << bytes("\xEF\xBB\xBF"
                                         "caf\xC3\xA9\r\n\xF0\x9F\x98\x80")
                                << gbk << true << bytes("caf\xC3\xA9\r\n\xF0\x9F\x98\x80\r\n") << 2;
    // The well-formed sequences right next to the surrogate range and at the top code point pass
    // through unchanged.
    QTest::newRow("UTF-8 mark, largest forms")
        << bytes("\xEF\xBB\xBF\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF") << utf8 << true
        << bytes("\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\r\n") << 1;
    // Only the first mark is dropped. The second is kept as text, which gives 1 line.
    QTest::newRow("UTF-8 mark, then another")
        << bytes("\xEF\xBB\xBF\xEF\xBB\xBFx") << utf8 << true << bytes("\xEF\xBB\xBFx\r\n") << 1;
    // Units are read low byte first, and the CR unit followed by the LF unit make a single break.
    QTest::newRow("UTF-16LE mark") << bytes("\xFF\xFE"
                                            "a\0\xE9\0\r\0\n\0\x2D\x4E")
                                   << cp1252 << true << bytes("a\xC3\xA9\r\n\xE4\xB8\xAD\r\n") << 2;
    QTest::newRow("UTF-16BE mark") << bytes("\xFE\xFF\0a\0\xE9\0\n\x4E\x2D") << utf8 << true
                                   << bytes("a\xC3\xA9\r\n\xE4\xB8\xAD\r\n") << 2;
    // A surrogate pair becomes one four-byte UTF-8 character.
    QTest::newRow("UTF-16LE surrogate pair")
        << bytes("\xFF\xFE\x3D\xD8\x00\xDE") << utf8 << true << bytes("\xF0\x9F\x98\x80\r\n") << 1;
    QTest::newRow("UTF-16BE surrogate pair")
        << bytes("\xFE\xFF\xD8\x3D\xDE\x00") << utf8 << true << bytes("\xF0\x9F\x98\x80\r\n") << 1;
    // Unlike ill-formed UTF-8 after a mark, a lone surrogate in UTF-16 does not fail the file:
    // each one becomes U+FFFD, and ok stays true.
    QTest::newRow("UTF-16 lone surrogates") << bytes("\xFF\xFE\x00\xD8x\0\x00\xDC\x00\xD8") << utf8 << true
                                            << bytes("\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\r\n") << 1;
    // A NUL unit ends the text even as the first character, so the 'a' after it is never read.
    QTest::newRow("UTF-16 first character NUL")
        << bytes("\xFF\xFE\0\0a\0") << utf8 << true << QByteArray() << 0;
    // The text ends at the NUL unit. The 'x' before it still becomes a line ended by CR LF.
    QTest::newRow("UTF-16 NUL inside a line")
        << bytes("\xFF\xFEx\0\0\0y\0") << utf8 << true << bytes("x\r\n") << 1;
    // After the mark there is not even one whole unit, and that is refused. The next rows show
    // that an odd byte after at least one unit is only dropped.
    QTest::newRow("UTF-16 mark, one byte") << bytes("\xFF\xFEx") << utf8 << false << QByteArray() << 0;
    QTest::newRow("UTF-16BE mark, one byte") << bytes("\xFE\xFF\0") << gbk << false << QByteArray() << 0;
    // The one byte after the last whole unit is ignored, and the file still succeeds.
    QTest::newRow("UTF-16 mark, odd byte ignored")
        << bytes("\xFF\xFEx\0y") << utf8 << true << bytes("x\r\n") << 1;
    QTest::newRow("UTF-16BE mark, odd byte ignored")
        << bytes("\xFE\xFF\0x\0y\0") << utf8 << true << bytes("xy\r\n") << 1;

    // A mark counts only whole and at the very start; other bytes are read in the code page.
    QTest::newRow("half a UTF-8 mark") << bytes("\xEF\xBB") << utf8 << true << bytes("\xEF\xBF\xBD\r\n") << 1;
    // Without a mark at offset 0, the FF FE bytes are two windows-1252 characters, each becoming
    // two UTF-8 bytes.
    QTest::newRow("mark not at the start")
        << bytes("x\xFF\xFEy") << cp1252 << true << bytes("x\xC3\xBF\xC3\xBEy\r\n") << 1;
    // With no mark, the zero byte after 'a' is a NUL in the code page, and it ends the text after
    // one line.
    QTest::newRow("UTF-16 without mark, UTF-8") << bytes("a\0b\0") << utf8 << true << bytes("a\r\n") << 1;
    QTest::newRow("UTF-16 without mark, GBK") << bytes("a\0b\0") << gbk << true << bytes("a\r\n") << 1;
    // Without a mark the code page is used as given, even when the bytes happen to be well-formed
    // UTF-8; no other encoding is guessed.
    QTest::newRow("UTF-8 without mark in GBK") << bytes("\xE4\xB8\xAD\xE6\x96\x87\n") << gbk << true
                                               << bytes("\xE6\xB6\x93\xEE\x85\x9F\xE6\x9E\x83\r\n") << 1;
    QTest::newRow("GBK") << bytes("\xD6\xD0\xCE\xC4\r\n\xB5\xDA\xB6\xFE") << gbk << true
                         << bytes("\xE4\xB8\xAD\xE6\x96\x87\r\n\xE7\xAC\xAC\xE4\xBA\x8C\r\n") << 2;
    QTest::newRow("windows-1252") << bytes("caf\xE9 \x80") << cp1252 << true
                                  << bytes("caf\xC3\xA9 \xE2\x82\xAC\r\n") << 1;
    // Without a mark, ill-formed UTF-8 is replaced, not refused: C0 and 80 each become U+FFFD, and
    // the truncated E2 82 becomes a single U+FFFD.
    QTest::newRow("ill-formed without mark, UTF-8") << bytes("a\xC0\x80"
                                                             "b\xE2\x82")
                                                    << utf8 << true
                                                    << bytes("a\xEF\xBF\xBD\xEF\xBF\xBD"
                                                             "b\xEF\xBF\xBD\r\n")
                                                    << 1;

    // After a UTF-8 mark only well-formed UTF-8 is read.
    QTest::newRow("overlong C0 80") << bytes("\xEF\xBB\xBF"
                                             "a\xC0\x80")
                                    << utf8 << false << QByteArray() << 0;
    // From here on, any ill-formed UTF-8 after the mark makes appendBytes return false and add
    // nothing, not even the well-formed text before it.
    QTest::newRow("overlong E0 80 80")
        << bytes("\xEF\xBB\xBF\xE0\x80\x80") << utf8 << false << QByteArray() << 0;
    QTest::newRow("overlong F0 8F BF BF")
        << bytes("\xEF\xBB\xBF\xF0\x8F\xBF\xBF") << utf8 << false << QByteArray() << 0;
    // The surrogate is refused on the UTF-8 path; the GBK code page plays no part after the mark.
    QTest::newRow("surrogate ED A0 80")
        << bytes("\xEF\xBB\xBF\xED\xA0\x80") << gbk << false << QByteArray() << 0;
    // The first sequence past U+10FFFF is refused like the others.
    QTest::newRow("above U+10FFFF") << bytes("\xEF\xBB\xBF\xF4\x90\x80\x80") << utf8 << false << QByteArray()
                                    << 0;
    QTest::newRow("F5 lead") << bytes("\xEF\xBB\xBF\xF5\x80\x80\x80") << utf8 << false << QByteArray() << 0;
    // Shows that a failure is all or nothing: the whole line "abc" before the cut sequence is not
    // kept either.
    QTest::newRow("truncated at the end") << bytes("\xEF\xBB\xBF"
                                                   "abc\r\n\xE4\xB8")
                                          << utf8 << false << QByteArray() << 0;
    QTest::newRow("truncated before ASCII")
        << bytes("\xEF\xBB\xBF\xE4\xB8x") << utf8 << false << QByteArray() << 0;
    // A continuation byte with no lead before it fails the file too.
    QTest::newRow("stray continuation") << bytes("\xEF\xBB\xBF"
                                                 "ab\x80")
                                        << utf8 << false << QByteArray() << 0;
    // The bytes after the NUL are still checked: the NUL would end the text, yet the ill-formed
    // byte past it still fails the file.
    QTest::newRow("ill-formed after a NUL") << bytes("\xEF\xBB\xBF"
                                                     "a\0\xFF")
                                            << utf8 << false << QByteArray() << 0;

    // Line ends.
    QTest::newRow("CR LF") << bytes("a\r\nb") << utf8 << true << bytes("a\r\nb\r\n") << 2;
    // CR alone, LF alone and CR LF each count as one break, and each becomes CR LF.
    QTest::newRow("lone CR") << bytes("a\rb") << utf8 << true << bytes("a\r\nb\r\n") << 2;
    QTest::newRow("lone LF") << bytes("a\nb") << utf8 << true << bytes("a\r\nb\r\n") << 2;
    // LF then CR is two breaks, giving a, an empty line and b: 3 lines.
    QTest::newRow("LF CR") << bytes("a\n\rb") << utf8 << true << bytes("a\r\n\r\nb\r\n") << 3;
    // CR, then CR LF: the first CR ends "a", and the CR LF ends an empty line.
    QTest::newRow("CR CR LF") << bytes("a\r\r\nb") << utf8 << true << bytes("a\r\n\r\nb\r\n") << 3;
    // Two breaks with no text give two empty lines.
    QTest::newRow("LF LF") << bytes("\n\n") << utf8 << true << bytes("\r\n\r\n") << 2;
    QTest::newRow("CR alone") << bytes("\r") << gbk << true << bytes("\r\n") << 1;
    QTest::newRow("break at the end") << bytes("x\r\n") << utf8 << true << bytes("x\r\n") << 1;
    // A final break does not start one more empty line. Here the 2 lines are "x" and the empty
    // line before the last break.
    QTest::newRow("empty line at the end") << bytes("x\r\n\r\n") << utf8 << true << bytes("x\r\n\r\n") << 2;
    // A CR at the very end is a complete break, with no LF expected after it.
    QTest::newRow("CR at the end") << bytes("x\ry\r") << cp1252 << true << bytes("x\r\ny\r\n") << 2;
    QTest::newRow("last line without break") << bytes("x\ny") << utf8 << true << bytes("x\r\ny\r\n") << 2;
    // Breaks of every kind, found at varied offsets well past the first 8 bytes. The lines are
    // 0123456789, abcdefgh, ABCDEFG, an empty line, 0123456 and a last empty line from CR CR LF: 6
    // in all.
    QTest::newRow("line ends past 8 bytes")
        << bytes("0123456789\r\nabcdefgh\rABCDEFG\n\n0123456\r\r\n") << utf8 << true
        << bytes("0123456789\r\nabcdefgh\r\nABCDEFG\r\n\r\n0123456\r\n\r\n") << 6;
    // A CR at offset 7 and its LF at offset 8 still make one break.
    QTest::newRow("CR LF across 8 bytes")
        << bytes("0123456\r\n89abcde\r\nx") << utf8 << true << bytes("0123456\r\n89abcde\r\nx\r\n") << 3;
    // Tab, VT, FF and the other controls are kept as text, not taken as breaks.
    QTest::newRow("other controls") << bytes("\t\x01\x0B\x0C\x0E\x1F"
                                             "0123456789\x0B\x0C")
                                    << utf8 << true
                                    << bytes("\t\x01\x0B\x0C\x0E\x1F"
                                             "0123456789\x0B\x0C\r\n")
                                    << 1;
    // Only CR and LF end a line. FF, VT, U+2028, U+2029 and NEL stay inside the single line.
    QTest::newRow("FF, VT, U+2028, U+2029, NEL") << bytes("a\fb\vc\xE2\x80\xA8"
                                                          "d\xE2\x80\xA9"
                                                          "e\xC2\x85"
                                                          "f")
                                                 << utf8 << true
                                                 << bytes("a\fb\vc\xE2\x80\xA8"
                                                          "d\xE2\x80\xA9"
                                                          "e\xC2\x85"
                                                          "f\r\n")
                                                 << 1;

    // The first NUL ends the text.
    QTest::newRow("NUL inside a line") << bytes("ab\0cd\r\nef") << utf8 << true << bytes("ab\r\n") << 1;
    // A NUL right after a break adds no empty line.
    QTest::newRow("NUL at a line start") << bytes("ab\r\n\0cd") << utf8 << true << bytes("ab\r\n") << 1;
    // The CR before the NUL still ends its line just once.
    QTest::newRow("NUL after a lone CR") << bytes("ab\r\0cd") << utf8 << true << bytes("ab\r\n") << 1;
    // A NUL first gives an empty text and no lines.
    QTest::newRow("NUL first") << bytes("\0ab") << utf8 << true << QByteArray() << 0;
    QTest::newRow("NUL past 8 bytes")
        << bytes("0123\n456789ab\0cdef\n") << utf8 << true << bytes("0123\r\n456789ab\r\n") << 2;
    // Once the mark is taken out, the NUL is the first character.
    QTest::newRow("NUL after the UTF-8 mark")
        << bytes("\xEF\xBB\xBF\0x") << utf8 << true << QByteArray() << 0;
    // The GBK character before the NUL is decoded and kept as one line.
    QTest::newRow("NUL in GBK") << bytes("\xD6\xD0\0\xCE\xC4") << gbk << true << bytes("\xE4\xB8\xAD\r\n")
                                << 1;
}

void LinesTest::bytesToLines()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, codePage);
    QFETCH(bool, ok);
    QFETCH(QByteArray, text);
    QFETCH(int, lines);

    const auto cp = openCodePage(codePage);
    qm::LineList list;
    // Even on a false return the list must match the row, which for failing rows is an empty text
    // and 0 lines.
    QCOMPARE(list.appendBytes(input.constData(), std::size_t(input.size()), *cp), ok);
    QCOMPARE(toQByteArray(list.text()), text);
    QCOMPARE(list.lineCount(), std::size_t(lines));
    // byteSize is checked against the length of the expected text, and so must count exactly the
    // bytes that text() gives.
    QCOMPARE(list.byteSize(), std::size_t(text.size()));
}

void LinesTest::codePageMatchesIcu_data()
{
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<QByteArray>("input");

    // Every byte value except zero, in a single run, so each lead byte meets what follows it.
    QByteArray all;
    for (int b = 1; b < 256; ++b)
        all += char(b);
    QTest::newRow("GBK, every byte") << QByteArray("GBK") << all;
    QTest::newRow("windows-1252, every byte") << QByteArray("windows-1252") << all;
    QTest::newRow("UTF-8, every byte") << QByteArray("UTF-8") << all;
    QTest::newRow("GBK text") << QByteArray("GBK") << bytes("\xD6\xD0\xCE\xC4\r\n\xB5\xDA\xB6\xFE");
    // A lead byte followed by a byte that cannot trail it, and then a lead byte with nothing after
    // it at the end.
    QTest::newRow("GBK, bad trail, truncated") << QByteArray("GBK")
                                               << bytes("\x81\x0A"
                                                        "a\x81\x7F\xFF\xD6");
    // Substitution of ill-formed UTF-8 must match ICU's to the byte, including how many U+FFFD
    // each broken sequence gives.
    QTest::newRow("UTF-8, maximal subparts") << QByteArray("UTF-8")
                                             << bytes("\xC0\x80\xE0\x80\x80\xE0\xA0\xED\xA0\x80\xF4\x90\x80"
                                                      "\x80\xF0\x90\x80x\xE1\x80\xC2\x80\xF5\xE2\x82");

    // CodePage::decode reads 64 KiB at a time.
    QTest::newRow("GBK across 64 KiB")
        << QByteArray("GBK") << acrossBoundary(kChunk, 1, bytes("\xD6\xD0"), bytes("\xCE\xC4\n"));
    // The lead byte ends the first chunk and the trail it cannot take starts the next, so the bad
    // pair is found across the split.
    QTest::newRow("GBK bad trail across 64 KiB")
        << QByteArray("GBK") << acrossBoundary(kChunk, 1, bytes("\x81\x0A"), bytes("\xD6\xD0"));
    // 65535 filler bytes put the lone lead at offset 65535, the last byte of both the first chunk
    // and the input.
    QTest::newRow("GBK truncated at 64 KiB")
        << QByteArray("GBK") << acrossBoundary(kChunk, 1, bytes("\xD6"), {});
    // With 65536 ≡ 1 mod 3, a D6 lead falls at offset 65535 and its trail at 65536, split across
    // the first boundary. At the later boundaries the split falls between characters.
    QByteArray repeated;
    while (repeated.size() < 3 * kChunk + 10)
        repeated += bytes("\xD6\xD0"
                          "a");
    QTest::newRow("GBK over three chunks") << QByteArray("GBK") << repeated;
    // Two filler bytes fewer put one byte of the three-byte character in the next chunk, and the
    // input ends in a truncated sequence.
    QTest::newRow("UTF-8 across 64 KiB")
        << QByteArray("UTF-8") << acrossBoundary(kChunk, 2, bytes("\xE4\xB8\xAD"), bytes("\xE2\x82"));
    // In a single-byte code page no character can be split, so this row checks that the chunking
    // alone changes nothing.
    QTest::newRow("windows-1252 over 64 KiB")
        << QByteArray("windows-1252") << acrossBoundary(kChunk, 1, bytes("\xE9\x80"), bytes("\x81"));
}

void LinesTest::codePageMatchesIcu()
{
    QFETCH(QByteArray, codePage);
    QFETCH(QByteArray, input);

    const auto cp = openCodePage(codePage);
    qm::ByteBuffer decoded;
    // The buffer already holds "kept", so the comparison proves that decode appends and leaves
    // what was there.
    decoded.append("kept", 4);
    cp->decode(input.constData(), std::size_t(input.size()), decoded);
    const QByteArray got(decoded.data(), qsizetype(decoded.size()));
    const QByteArray want = "kept" + icuToUtf8(codePage, input);
    // On a mismatch the test finds the first differing byte and prints 12 bytes from there in hex,
    // instead of both whole buffers.
    if (got != want) {
        qsizetype at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at])
            ++at;
        QFAIL(
            qPrintable(QStringLiteral("differs at UTF-8 byte %1 of %2 (ICU gives %3 bytes): %4 instead of %5")
                           .arg(at)
                           .arg(got.size())
                           .arg(want.size())
                           .arg(QString::fromLatin1(got.mid(at, 12).toHex(' ')))
                           .arg(QString::fromLatin1(want.mid(at, 12).toHex(' ')))));
    }
}

void LinesTest::filesMergeOneAfterAnother()
{
    const auto utf8 = openCodePage("UTF-8");
    qm::LineList list;
    // The last line, "a2", has no break, yet it is closed with CR LF here. The next file starts a
    // new line and is not joined onto it.
    QVERIFY(list.appendBytes("a1\r\na2", 6, *utf8));
    QVERIFY(list.appendBytes("b1\n", 3, *utf8));
    QCOMPARE(toQByteArray(list.text()), QByteArray("a1\r\na2\r\nb1\r\n"));
    QCOMPARE(list.lineCount(), std::size_t(3));

    // Files of other encodings, an empty one and one that ends at a NUL go on in the same way.
    const QByteArray utf16 = bytes("\xFF\xFE"
                                   "c\0\r\0");
    // The mark is looked for again in each file, so this one is read as UTF-16 even though the
    // code page is UTF-8.
    QVERIFY(list.appendBytes(utf16.constData(), std::size_t(utf16.size()), *utf8));
    // An empty file adds neither text nor a line.
    QVERIFY(list.appendBytes("", 0, *utf8));
    // "e" is dropped, since the NUL ends the text of only this file; later files are read again.
    QVERIFY(list.appendBytes("d\0e", 3, *utf8));
    // A file holding only a break adds one empty line, which makes 6 lines.
    QVERIFY(list.appendBytes("\r\n", 2, *utf8));
    QCOMPARE(toQByteArray(list.text()), QByteArray("a1\r\na2\r\nb1\r\nc\r\nd\r\n\r\n"));
    QCOMPARE(list.lineCount(), std::size_t(6));

    const std::string text = list.text();
    QCOMPARE(list.byteSize(), text.size());
    std::string joined;
    // Taking the blocks hands over the whole text, in order.
    for (const qm::ByteBuffer& block : list.takeBlocks())
        joined.append(block.view());
    QCOMPARE(joined, text);
    // What was handed over is gone from the list, which goes on from empty.
    QVERIFY(list.empty());
    QCOMPARE(list.lineCount(), std::size_t(0));
    QVERIFY(list.appendBytes("f", 1, *utf8));
    QCOMPARE(toQByteArray(list.text()), QByteArray("f\r\n"));

    // Measured, the same files take the same bytes and keep none of them.
    qm::LineList measured;
    // Measuring, the list counts the bytes it would hold but keeps none, so no blocks can be taken
    // and it is empty when measuring stops.
    measured.setMeasuring(true);
    QVERIFY(measured.appendBytes("a1\r\na2", 6, *utf8));
    QVERIFY(measured.appendBytes("b1\n", 3, *utf8));
    QVERIFY(measured.appendBytes(utf16.constData(), std::size_t(utf16.size()), *utf8));
    QVERIFY(measured.appendBytes("d\0e", 3, *utf8));
    // The failed file adds nothing to the count. 18 is 4 + 4 + 4 + 3 + 3 bytes for the five lines.
    QVERIFY(!measured.appendBytes("\xEF\xBB\xBF\xC0\x80", 5, *utf8));
    QCOMPARE(measured.byteSize(), std::size_t(18)); // "a1\r\na2\r\nb1\r\nc\r\nd\r\n"
    QVERIFY(measured.takeBlocks().empty());
    measured.setMeasuring(false);
    QVERIFY(measured.empty());
    QVERIFY(measured.appendBytes("g\n", 2, *utf8));
    QCOMPARE(toQByteArray(measured.text()), QByteArray("g\r\n"));
}

void LinesTest::failedFileAppendsNothing()
{
    const auto gbk = openCodePage("GBK");
    qm::LineList list;
    QVERIFY(list.appendBytes("a\n", 2, *gbk));
    // A failure after a success leaves the earlier text, and the well-formed "b" line before the
    // bad bytes is not added.
    QVERIFY(!list.appendBytes("\xEF\xBB\xBF"
                              "b\n\xC0\x80",
                              7, *gbk));
    // A UTF-16 mark with one byte after it fails in the same way.
    QVERIFY(!list.appendBytes("\xFE\xFF\0", 3, *gbk));
    QCOMPARE(toQByteArray(list.text()), QByteArray("a\r\n"));
    QCOMPARE(list.lineCount(), std::size_t(1));
    // After the failures, the next file goes on from the last good line.
    QVERIFY(list.appendBytes("\xD6\xD0", 2, *gbk));
    QCOMPARE(toQByteArray(list.text()), QByteArray("a\r\n\xE4\xB8\xAD\r\n"));
    QCOMPARE(list.lineCount(), std::size_t(2));
}

// Generates main, which runs every private slot without a GUI application. It uses only the class
// declared above, so the later slot definitions can follow it.
QTEST_GUILESS_MAIN(LinesTest)
// A big file whose bytes are already lines ended by CR LF becomes a block where it was read, and the
// next file is read into a block given back: the text is the same as copied, whatever comes
// before or after it.
void LinesTest::bigFilesAsTheyStand()
{
    const auto utf8 = openCodePage("UTF-8");
    const auto gbk = openCodePage("GBK");
    // Both big-file reading and the reference copy get the same pair of code pages, so any
    // difference comes from how the bytes were read.
    const qm::InputCodePages pages(*utf8, gbk.get());
    // At least 600 KiB, so each file counts as big, and replacing every LF leaves CR LF as the
    // only line end.
    QByteArray crLf = mixedLines(600 << 10, 3);
    crLf.replace("\n", "\r\n");
    const QString wide = QString::fromUtf8(crLf);
    qm::ByteBuffer inGbk;
    gbk->encode(crLf.constData(), std::size_t(crLf.size()), inGbk);
    QByteArray withNul = crLf;
    // One NUL halfway through, so that file's text ends in the middle of a block.
    withNul[withNul.size() / 2] = '\0';
    const QList<QByteArray> files{
        "\xEF\xBB\xBF" + crLf,
        "x\n",
        crLf,
        mixedLines(600 << 10, 4), // LF: copied with CR LF
        "\xFF\xFE" + QByteArray(reinterpret_cast<const char*>(wide.utf16()), wide.size() * 2),
        QByteArray(inGbk.data(), qsizetype(inGbk.size())),
        withNul,
        crLf.chopped(2), // no line end after the last line
        crLf.chopped(1), // a lone CR at the end
        crLf + "x\n",    // a lone LF at the end
        "\xEF\xBB\xBF" + crLf.chopped(2),
        "\xEF\xBB\xBF" + crLf,
        "y",
    };
    QTemporaryDir dir;
    qm::LineList list, copied;
    std::string taken;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QByteArray path = qm::test::writeFile(dir, QString("%1.txt").arg(i), files[i]);
        QCOMPARE(list.appendFile(path.constData(), pages, std::size_t(files[i].size())), qm::LoadStatus::Ok);
        // The reference: each file's bytes are merged through appendBytes, without reading from
        // disk.
        QVERIFY(copied.appendBytes(files[i].constData(), std::size_t(files[i].size()), pages));
        // Handed over now and then, the blocks coming back to be written again.
        if (i % 3 == 2) {
            for (qm::ByteBuffer& block : list.takeBlocks()) {
                taken.append(block.view());
                list.recycle(std::move(block));
            }
        }
    }
    const std::size_t lines = copied.lineCount();
    // Before the last take, what was handed over plus what the list still holds equals the
    // reference.
    QCOMPARE(taken + list.text(), copied.text());
    // Some lines have been handed over, so the list now counts fewer than the reference.
    QVERIFY(list.lineCount() < lines);
    for (qm::ByteBuffer& block : list.takeBlocks())
        taken.append(block.view());
    QCOMPARE(taken, copied.text());
}

void LinesTest::estimateFileText_data()
{
    const auto gbk = openCodePage("GBK");
    // 3 MiB, enough that the file is looked at in pieces and not read whole.
    const QByteArray big = mixedLines(3 << 20, 7);
    const QString bigText = QString::fromUtf8(big);
    qm::ByteBuffer inGbk;
    gbk->encode(big.constData(), std::size_t(big.size()), inGbk);
    // In the second of the four pieces that a big file is looked at in.
    QByteArray withNul = big;
    // For a file of S bytes this is 1000 bytes past a third of S − 16384.
    withNul[(withNul.size() - 16384) / 3 + 1000] = '\0';

    QTest::addColumn<QByteArray>("contents");
    // Whether the estimate should equal what reading the whole file gives, and say so through its
    // flag.
    QTest::addColumn<bool>("exact");
    QTest::newRow("small, read whole") << bytes("a\nb\r\nc") << true;
    QTest::newRow("small with a NUL") << bytes("a\nb\0c\n") << true;
    QTest::newRow("empty") << QByteArray() << true;
    // Trimmed to exactly 65536 bytes, a file of this size is still read whole, so its estimate is
    // exact.
    QTest::newRow("64 KiB, read whole") << mixedLines(65536, 1).left(65536) << true;
    QTest::newRow("big UTF-8") << big << false;
    QTest::newRow("big UTF-8 with mark") << "\xEF\xBB\xBF" + big << false;
    QTest::newRow("big UTF-16LE") << "\xFF\xFE" + QByteArray(reinterpret_cast<const char*>(bigText.utf16()),
                                                             bigText.size() * 2)
                                  << false;
    QByteArray be;
    for (const QChar c : bigText)
        be += char(c.unicode() >> 8), be += char(c.unicode() & 0xFF);
    QTest::newRow("big UTF-16BE") << "\xFE\xFF" + be << false;
    QTest::newRow("big GBK, no mark") << QByteArray(inGbk.data(), qsizetype(inGbk.size())) << false;
    QTest::newRow("big, a NUL a third of the way") << withNul << false;
    // A NUL this close to the start ends the text after "x", and the estimate must still come
    // within its bounds.
    QTest::newRow("big, a NUL at the start") << "x\n\0" + big << false;
}

// Read in part, a file's text comes to about what reading it whole gives.
void LinesTest::estimateFileText()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, exact);
    const auto utf8 = openCodePage("UTF-8");
    const auto gbk = openCodePage("GBK");
    const qm::InputCodePages pages(*utf8, gbk.get());
    QTemporaryDir dir;
    const QByteArray path = qm::test::writeFile(dir, "f.txt", contents);

    qm::LineList whole;
    // The size of the text from reading all the bytes, used for comparison.
    QVERIFY(whole.appendBytes(contents.constData(), std::size_t(contents.size()), pages));
    const std::size_t text = whole.byteSize();

    qm::LineList list;
    // A list that already holds text, to show the estimate leaves it as it is.
    QVERIFY(list.appendBytes("kept\n", 5, pages));
    // Starts as the opposite of the expected value, so the comparison shows the call set the flag.
    bool wasExact = !exact;
    const std::optional<std::uint64_t> estimate = list.estimateFileText(path.constData(), pages, wasExact);
    QVERIFY(estimate);
    QCOMPARE(wasExact, exact);
    if (exact)
        QCOMPARE(*estimate, std::uint64_t(text));
    else
        QVERIFY2(*estimate >= text - text / 50 && *estimate <= text + text / 50 + 16,
                 qPrintable(QStringLiteral("%1 for %2").arg(*estimate).arg(text)));
    // The list keeps its text, and goes on as before.
    QCOMPARE(toQByteArray(list.text()), QByteArray("kept\r\n"));
    QCOMPARE(list.lineCount(), std::size_t(1));
    QCOMPARE(list.appendFile(path.constData(), pages, std::size_t(contents.size())), qm::LoadStatus::Ok);
    // 6 is the size of "kept\r\n", so after the real read the total must match the whole read
    // exactly.
    QCOMPARE(list.byteSize(), 6 + text);
}

void LinesTest::estimateOnlyOfRegularFiles()
{
    const auto utf8 = openCodePage("UTF-8");
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.path()) + "/fifo.txt";
    // A FIFO with no writer: a call that opened and read it would wait.
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    qm::LineList list;
    bool exact = true;
    // Neither waits for a writer nor reads a directory or what is not there.
    for (const QByteArray& path : {fifo, QFile::encodeName(dir.path()), fifo + ".gone"})
        QVERIFY(!list.estimateFileText(path.constData(), *utf8, exact));
    // After the calls that gave no estimate, exact no longer holds the true it started with.
    QVERIFY(!exact);
}

void LinesTest::fileThatGoesOnPastItsSize_data()
{
    QTest::addColumn<qint64>("growth"); // each time a piece has been read
    QTest::addColumn<bool>("read");
    QTest::newRow("a little, as a log") << qint64(4096) << true;
    // 64 MiB at a time goes on far past the 8 MiB the file may grow.
    QTest::newRow("on and on") << qint64(64 << 20) << false;
}

// A file that is longer each time a piece of it has been read, as a pseudo file that tells a
// size and never ends: read while it grows a little past its size, refused soon once it goes on.
void LinesTest::fileThatGoesOnPastItsSize()
{
    QFETCH(qint64, growth);
    QFETCH(bool, read);
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/growing.txt";
    const int fd = ::open(path.constData(), O_CREAT | O_RDWR, 0600);
    QVERIFY(fd >= 0);
    // A 16 MiB file of zeros, which sets the size the read starts from.
    QCOMPARE(::ftruncate(fd, off_t(16) << 20), 0);
    off_t size = off_t(16) << 20;
    int grown = 0;
    qm::ByteBuffer contents;
    // The 1 TiB limit is never reached, so TooLarge here can come only from the file growing.
    const qm::LoadStatus status =
        qm::readRegularFile(path.constData(), contents, std::size_t(1) << 40, [&](std::size_t) {
            // Sparse: it costs no disk.
            if (grown++ < 8) {
                size += off_t(growth);
                (void)::ftruncate(fd, size);
            }
            // Returning true each time lets the read go on.
            return true;
        });
    ::close(fd);
    QCOMPARE(status, read ? qm::LoadStatus::Ok : qm::LoadStatus::TooLarge);
    if (read)
        QCOMPARE(qint64(contents.size()), qint64(size));
    else // its size, the 8 MiB it may grow, and one piece read past them
        QVERIFY(contents.size() <= (std::size_t(16 + 8 + 8) << 20) + 1);
}

#include "tst_lines.moc"
