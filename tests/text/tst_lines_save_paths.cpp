// SPDX-License-Identifier: GPL-3.0-or-later
// The fast paths of the merge engine and of the save against plain definitions of what they
// must give: the UTF-8 check against the Unicode standard's table of well-formed sequences, the
// line splitter against a byte-by-byte reading of its rules, code page conversions against ICU
// converting the whole text in one call, and a save long enough to be converted piece by piece
// against the same text converted in one go. The inputs are long and varied enough to reach the
// 32- and 64-byte stretches that the vector code takes at once, and what lies around them.
#include "TextFile.h"
#include "Utf8Text.h"
#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"
#include "text/encoding/Utf8.h"
#include "text/lines/LineList.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unicode/ucnv.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using qm::test::putUtf8;

// Well-formed UTF-8, Table 3-7 of the Unicode standard, one sequence at a time.
bool wellFormedByDefinition(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    auto in = [&](std::size_t k, unsigned lo, unsigned hi) {
        return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
    };
    while (i < n) {
        const unsigned b = p[i];
        std::size_t len;
        if (b <= 0x7F)
            len = 1;
        else if (b >= 0xC2 && b <= 0xDF && in(1, 0x80, 0xBF))
            len = 2;
        else if (b == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF))
            len = 3;
        else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && in(1, 0x80, 0xBF) &&
                 in(2, 0x80, 0xBF))
            len = 3;
        else if (b == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF))
            len = 3;
        else if (b == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            len = 4;
        else if (b >= 0xF1 && b <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            len = 4;
        else if (b == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            len = 4;
        else
            return false;
        i += len;
    }
    return true;
}

// The splitter's rules read byte by byte: CR LF, a lone CR and a lone LF each end a line, which
// is then ended by CR LF; the first NUL ends the text; a last line without an end gets one.
std::string splitByDefinition(const std::string& s, std::size_t& lines)
{
    std::string out;
    lines = 0;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\0')
            break;
        if (c == '\r' || c == '\n') {
            out.append(s, lineStart, i - lineStart);
            out += "\r\n";
            ++lines;
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            lineStart = i + 1;
        }
    }
    const std::size_t end = std::min(s.find('\0'), s.size());
    if (end > lineStart) {
        out.append(s, lineStart, end - lineStart);
        out += "\r\n";
        ++lines;
    }
    return out;
}

UConverter* openLikeCodePage(const char* name)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &err);
    if (U_FAILURE(err))
        qFatal("ucnv_open(%s): %s", name, u_errorName(err));
    static const UChar question[] = {u'?'};
    ucnv_setSubstString(cnv, question, 1, &err);
    ucnv_setFallback(cnv, true);
    return cnv;
}

// ICU in one call, code page to UTF-16, then UTF-8 with each lone surrogate as U+FFFD.
std::string icuDecode(const char* name, const std::string& in)
{
    UConverter* cnv = openLikeCodePage(name);
    std::vector<UChar> units(in.size() * 4 + 16);
    UChar* target = units.data();
    const char* src = in.data();
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(cnv, &target, units.data() + units.size(), &src, in.data() + in.size(), nullptr, true,
                   &err);
    ucnv_close(cnv);
    if (U_FAILURE(err))
        qFatal("ucnv_toUnicode(%s): %s", name, u_errorName(err));
    std::string out;
    const std::size_t n = std::size_t(target - units.data());
    for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t c = units[k];
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++k] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        putUtf8(out, c);
    }
    return out;
}

// ICU in one call, UTF-8 through its pivot to the code page.
std::string icuEncode(const char* name, const std::string& in)
{
    UConverter* cnv = openLikeCodePage(name);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* utf8 = ucnv_open("UTF-8", &err);
    std::string out(in.size() * 4 + 64, '\0');
    char* target = out.data();
    const char* src = in.data();
    ucnv_convertEx(cnv, utf8, &target, out.data() + out.size(), &src, in.data() + in.size(), nullptr, nullptr,
                   nullptr, nullptr, true, true, &err);
    ucnv_close(utf8);
    ucnv_close(cnv);
    if (U_FAILURE(err))
        qFatal("ucnv_convertEx(%s): %s", name, u_errorName(err));
    out.resize(std::size_t(target - out.data()));
    return out;
}

class Texts
{
public:
    explicit Texts(std::uint64_t sequence) : rng_(sequence) {}
    unsigned below(unsigned n) { return unsigned(rng_() % n); }

    // Chinese and ASCII lines, with `oddEvery` (0: none) now and then something else: a
    // character of another length, a stray or cut sequence, a lone CR or LF, a NUL. Western
    // lines in place of Chinese ones have punctuation of three UTF-8 bytes (dashes, quotes, the
    // euro sign: one byte in windows-1252, two or one in GBK) among ASCII.
    std::string utf8(std::size_t size, unsigned oddEvery, bool western = false)
    {
        std::string s;
        while (s.size() < size) {
            const unsigned k = below(100);
            if (western && k < 58)
                putUtf8(s, k < 6 ? (below(4) ? 0x2010 + below(0x20) : 0x20AC) : 'a' + below(26));
            else if (k < 55)
                putUtf8(s, 0x4E00 + below(0x9FA5 - 0x4E00 + 1));
            else if (k < 58)
                putUtf8(s, below(2) ? 0xFF0C : 0x3002);
            else if (k < 92)
                s += char('a' + below(26));
            else if (k < 96)
                s += "\r\n";
            else
                s += ' ';
            if (oddEvery && below(oddEvery) == 0) {
                switch (below(9)) {
                case 0:
                    putUtf8(s, 0x80 + below(0x780));
                    break;
                case 1:
                    putUtf8(s, 0x10000 + below(0xFFFFF));
                    break;
                case 2:
                    s += char(0x80 + below(0x40));
                    break;
                case 3:
                    s += "\xE4\xB8";
                    break;
                case 4:
                    s += below(2) ? "\xE0\x80\x80" : "\xED\xA0\x80";
                    break;
                case 5:
                    s += '\r';
                    break;
                case 6:
                    s += '\n';
                    break;
                case 7:
                    s += '\0';
                    break;
                default:
                    s += char(below(256));
                    break;
                }
            }
        }
        return s;
    }

    std::string bytes(std::size_t size)
    {
        std::string s;
        while (s.size() < size) {
            const unsigned k = below(10);
            if (k < 3) {
                s += char(below(0x80));
            } else if (k < 9) {
                s += char(0x81 + below(0x7E));
                s += char(0x40 + below(0xBF));
            } else {
                s += char(below(256));
            }
        }
        return s;
    }

private:
    std::mt19937_64 rng_;
};

} // namespace

class LinesSavePathsTest : public QObject
{
    Q_OBJECT

private slots:
    void utf8CheckAsDefined();
    void splitAsDefined();
    void decodeAsIcu_data();
    void decodeAsIcu();
    void encodeAsIcu_data();
    void encodeAsIcu();
    void longSaveAsInOneGo_data();
    void longSaveAsInOneGo();
};

void LinesSavePathsTest::utf8CheckAsDefined()
{
    Texts texts(1);
    // Every short sequence of telling bytes, at every place around a 32-byte boundary.
    const unsigned char telling[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                     0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
    const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";
    for (unsigned char a : telling)
        for (unsigned char b : telling)
            for (unsigned char c : telling)
                for (std::size_t at : {0, 29, 30, 31, 32, 61, 62, 63}) {
                    std::string s(at, 'x');
                    s += char(a);
                    s += char(b);
                    s += char(c);
                    for (const std::string& tail : {std::string(), std::string("\x80"), chinese + "yz"}) {
                        const std::string t = s + tail;
                        QCOMPARE(qm::isWellFormedUtf8(t.data(), t.size()), wellFormedByDefinition(t));
                    }
                }
    for (int round = 0; round < 20000; ++round) {
        const std::string s = texts.utf8(texts.below(400), round % 3 ? 60 : 0);
        QCOMPARE(qm::isWellFormedUtf8(s.data(), s.size()), wellFormedByDefinition(s));
    }
}

void LinesSavePathsTest::splitAsDefined()
{
    Texts texts(2);
    for (int round = 0; round < 20000; ++round) {
        const std::string s = texts.utf8(texts.below(500), round % 4 == 0 ? 0 : 20 * (round % 4));
        std::size_t expectedLines;
        const std::string expected = splitByDefinition(s, expectedLines);
        std::string out(2 * s.size() + 2, '\x55');
        char* end = out.data();
        const std::size_t lines = qm::splitLines(s.data(), s.size(), end);
        out.resize(std::size_t(end - out.data()));
        QCOMPARE(lines, expectedLines);
        QCOMPARE(out, expected);
        QCOMPARE(qm::splitLinesSize(s.data(), s.size()), expected.size());
    }
}

void LinesSavePathsTest::decodeAsIcu_data()
{
    QTest::addColumn<QByteArray>("codePage");
    for (const char* name : {"GBK", "GB18030", "Big5", "Shift_JIS", "EUC-KR", "windows-1252", "windows-1251",
                             "KOI8-R", "ISO-2022-JP", "ibm-930"})
        QTest::newRow(name) << QByteArray(name);
}

void LinesSavePathsTest::decodeAsIcu()
{
    QFETCH(QByteArray, codePage);
    const auto cp = qm::CodePage::open(codePage.toStdString());
    QVERIFY(cp);
    Texts texts(3);
    for (int round = 0; round < 300; ++round) {
        std::string in;
        if (round % 3 == 0) {
            // The code page's own text, now and then cut off or with a stray byte.
            qm::ByteBuffer encoded;
            const std::string text = texts.utf8(texts.below(3000), round % 2 ? 0 : 200);
            cp->encode(text.data(), text.size(), encoded);
            in.assign(encoded.data(), encoded.size());
            if (round % 2)
                in += char(0x81 + texts.below(0x7E));
        } else {
            in = texts.bytes(texts.below(3000));
        }
        qm::ByteBuffer out;
        cp->decode(in.data(), in.size(), out);
        QCOMPARE(std::string(out.view()), icuDecode(codePage.constData(), in));
    }
}

void LinesSavePathsTest::encodeAsIcu_data()
{
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<bool>("western");
    for (const char* name :
         {"GBK", "GB18030", "Big5", "Shift_JIS", "EUC-KR", "windows-1252", "ISO-2022-JP", "ibm-930"})
        QTest::newRow(name) << QByteArray(name) << false;
    for (const char* name : {"windows-1252", "GBK", "windows-936-2000"})
        QTest::newRow((std::string(name) + ", western text").c_str()) << QByteArray(name) << true;
}

void LinesSavePathsTest::encodeAsIcu()
{
    QFETCH(QByteArray, codePage);
    QFETCH(bool, western);
    const auto cp = qm::CodePage::open(codePage.toStdString());
    QVERIFY(cp);
    Texts texts(4);
    for (int round = 0; round < 300; ++round) {
        const std::string in = texts.utf8(texts.below(4000), round % 3 ? 150 : 0, western);
        qm::ByteBuffer out;
        cp->encode(in.data(), in.size(), out);
        QCOMPARE(std::string(out.view()), icuEncode(codePage.constData(), in));
    }
}

void LinesSavePathsTest::longSaveAsInOneGo_data()
{
    QTest::addColumn<QByteArray>("codePage");
    QTest::newRow("GBK, in pieces") << QByteArray("GBK");
    QTest::newRow("Shift_JIS, in pieces") << QByteArray("Shift_JIS");
    QTest::newRow("ISO-2022-JP, in one go") << QByteArray("ISO-2022-JP");
    QTest::newRow("UTF-8") << QByteArray("UTF-8");
}

void LinesSavePathsTest::longSaveAsInOneGo()
{
    QFETCH(QByteArray, codePage);
    const auto cp = qm::CodePage::open(codePage.toStdString());
    QVERIFY(cp);
    Texts texts(5);
    // Long lines and short ones, so that pieces end after lines of either kind.
    std::string text = texts.utf8(3 << 20, 5000);
    text += std::string(3 << 20, 'L');
    text += texts.utf8(3 << 20, 5000);
    qm::ByteBuffer expected;
    qm::encodeTextFile(text, *cp, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("saved.txt"));
    qm::saveTextFile(path, text, *cp);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QCOMPARE(std::size_t(bytes.size()), expected.size());
    QVERIFY(std::string_view(bytes.constData(), std::size_t(bytes.size())) == expected.view());

    // Saved again over the same file.
    text.resize(text.size() / 2);
    expected.clear();
    qm::encodeTextFile(text, *cp, expected);
    qm::saveTextFile(path, text, *cp);
    saved.close();
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray again = saved.readAll();
    QVERIFY(std::string_view(again.constData(), std::size_t(again.size())) == expected.view());
}

QTEST_GUILESS_MAIN(LinesSavePathsTest)
#include "tst_lines_save_paths.moc"
