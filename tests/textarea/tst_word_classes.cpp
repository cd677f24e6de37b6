// SPDX-License-Identifier: GPL-3.0-or-later
// The text area classes every code point as a plain control's word keys treat it: each code
// point, U+0000 to U+10FFFF but the surrogates, stands where the text area would cut a long line,
// between two letters and between two full stops, and Ctrl+Right in a plain control tells its
// class by where it stops.
#include "TestMain.h"

#include "WordClasses.h"

#include <Qsci/qsciscintilla.h>

#include <string>
#include <vector>

namespace {

using Sci = QsciScintillaBase;
using qm::WordClass;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

const char* nameOf(WordClass c)
{
    switch (c) {
    case WordClass::Space:
        return "space";
    case WordClass::NewLine:
        return "line end";
    case WordClass::Word:
        return "word";
    case WordClass::Punctuation:
        return "punctuation";
    }
    return "?";
}

} // namespace

class WordClassesTest : public QObject
{
    Q_OBJECT

private slots:
    void everyCodePoint();
    void decode_data();
    void decode();
};

// Ctrl+Right from a letter ahead of c, in "a c a.": over "a c a" when c is a letter, to the
// second letter when c is a space, to c else; from a full stop ahead of c, in ". c .a": over
// ". c ." when c is punctuation. What stops both is a line end.
void WordClassesTest::everyCodePoint()
{
    QsciScintilla plain;
    plain.setUtf8(true);
    plain.SendScintilla(Sci::SCI_SETUNDOCOLLECTION, 0UL);
    plain.SendScintilla(Sci::SCI_SETLAYOUTCACHE, static_cast<unsigned long>(Sci::SC_CACHE_DOCUMENT));
    constexpr char32_t kBatch = 8192;
    long checked = 0;
    QStringList wrong;
    for (char32_t first = 0; first <= 0x10FFFF; first += kBatch) {
        std::string text;
        std::vector<char32_t> points;
        std::vector<long> starts, widths;
        for (char32_t c = first; c < first + kBatch && c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            std::string bytes;
            appendUtf8(bytes, c);
            points.push_back(c);
            widths.push_back(long(bytes.size()));
            starts.push_back(long(text.size()));
            // Each letter and full stop stands next to one of the other class, which stops the
            // word keys as a line end would; a line of its own for every 256 of them, each laid
            // out once.
            text += "a" + bytes + "a." + bytes + ".";
            if (points.size() % 256 == 0)
                text += "\r\n";
        }
        plain.SendScintilla(Sci::SCI_CLEARALL);
        plain.SendScintilla(Sci::SCI_APPENDTEXT, static_cast<unsigned long>(text.size()), text.data());
        const auto wordRight = [&](long from) {
            plain.SendScintilla(Sci::SCI_SETEMPTYSELECTION, static_cast<unsigned long>(from));
            plain.SendScintilla(Sci::SCI_WORDRIGHT);
            return plain.SendScintilla(Sci::SCI_GETCURRENTPOS);
        };
        for (std::size_t i = 0; i < points.size(); ++i) {
            const long at = starts[i], width = widths[i];
            const long letters = wordRight(at) - at;
            WordClass plainClass = WordClass::NewLine;
            if (letters >= 2 + width)
                plainClass = WordClass::Word;
            else if (letters == 1 + width)
                plainClass = WordClass::Space;
            else if (wordRight(at + 2 + width) - (at + 2 + width) >= 2 + width)
                plainClass = WordClass::Punctuation;
            const WordClass memoClass = qm::WordClasses::of(points[i]);
            ++checked;
            if (memoClass != plainClass && wrong.size() < 20)
                wrong << QStringLiteral("U+%1: %2 in place of %3")
                             .arg(uint(points[i]), 4, 16, QLatin1Char('0'))
                             .arg(QLatin1String(nameOf(memoClass)), QLatin1String(nameOf(plainClass)));
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
    QCOMPARE(checked, 0x110000L - 0x800L);
}

void WordClassesTest::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("codePoint");
    QTest::newRow("ASCII") << QByteArray("a") << 0x61u;
    QTest::newRow("two bytes") << QByteArray("\xC3\xA9") << 0xE9u;
    QTest::newRow("three bytes") << QByteArray("\xE3\x80\x80") << 0x3000u;
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << 0x1F600u;
    QTest::newRow("cut short") << QByteArray("\xE3\x80") << 0xFFFDu;
    QTest::newRow("continuation first") << QByteArray("\x80") << 0xFFFDu;
}

void WordClassesTest::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(uint, codePoint);
    QCOMPARE(uint(qm::WordClasses::decode(bytes.constData(), std::size_t(bytes.size()))), codePoint);
}

QM_TEST_MAIN(WordClassesTest)
#include "tst_word_classes.moc"
