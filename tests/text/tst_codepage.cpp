// SPDX-License-Identifier: GPL-3.0-or-later
// What a code page says of itself: whether it converts text piece by piece, checked against
// converting a text cut after each of its line ends, both ways.
#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"

#include <QByteArray>
#include <QTest>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The pieces of `s` that end just after each LF, and the rest.
std::vector<std::string_view> piecesAtLineEnds(std::string_view s)
{
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t lf = s.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? s.size() : lf + 1;
        pieces.push_back(s.substr(at, end - at));
        at = end;
    }
    return pieces;
}

QByteArray toQByteArray(const qm::ByteBuffer& b)
{
    return QByteArray(b.data(), qsizetype(b.size()));
}

} // namespace

class CodePageTest : public QObject
{
    Q_OBJECT

private slots:
    void convertsPieceByPiece_data();
    void convertsPieceByPiece();
};

void CodePageTest::convertsPieceByPiece_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("pieceByPiece");

    QTest::newRow("UTF-8") << QByteArray("UTF-8") << true;
    QTest::newRow("US-ASCII, taken as UTF-8") << QByteArray("US-ASCII") << true;
    QTest::newRow("windows-1252") << QByteArray("windows-1252") << true;
    QTest::newRow("GBK") << QByteArray("GBK") << true;
    QTest::newRow("Big5") << QByteArray("Big5") << true;
    QTest::newRow("Shift_JIS") << QByteArray("Shift_JIS") << true;
    QTest::newRow("ISO-2022-JP, with shift states") << QByteArray("ISO-2022-JP") << false;
    QTest::newRow("UTF-16, with a mark") << QByteArray("UTF-16") << false;
    QTest::newRow("ibm-16684, maps several characters at once") << QByteArray("ibm-16684_P110-2003") << false;
}

void CodePageTest::convertsPieceByPiece()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, pieceByPiece);

    const std::unique_ptr<qm::CodePage> cp = qm::CodePage::open(name.toStdString());
    if (!cp)
        QSKIP("ICU here does not know this code page");
    QCOMPARE(cp->convertsPieceByPiece(), pieceByPiece);
    // Asked again, and of a second one of the same name: the same answer.
    QCOMPARE(cp->convertsPieceByPiece(), pieceByPiece);
    QCOMPARE(qm::CodePage::open(name.toStdString())->convertsPieceByPiece(), pieceByPiece);
    if (!pieceByPiece)
        return;

    // ASCII, ideographs, Latin letters, kana, punctuation and a character outside the BMP, in
    // lines with both kinds of line end and an empty one.
    const std::string text = "plain ASCII\r\n"
                             "\xE4\xB8\xAD\xE6\x96\x87\xEF\xBC\x8C\xE3\x80\x82\n"
                             "caf\xC3\xA9 \xC2\xBD \xE2\x82\xAC\r\n"
                             "\r\n"
                             "\xE3\x81\x8B\xE3\x83\x8A \xF0\xA0\x80\x80 end\n"
                             "no line end";
    qm::ByteBuffer whole, pieces;
    cp->encode(text.data(), text.size(), whole);
    for (const std::string_view piece : piecesAtLineEnds(text))
        cp->encode(piece.data(), piece.size(), pieces);
    QCOMPARE(toQByteArray(pieces), toQByteArray(whole));

    const std::string encoded(whole.view());
    qm::ByteBuffer decodedWhole, decodedPieces;
    cp->decode(encoded.data(), encoded.size(), decodedWhole);
    for (const std::string_view piece : piecesAtLineEnds(encoded))
        cp->decode(piece.data(), piece.size(), decodedPieces);
    QCOMPARE(toQByteArray(decodedPieces), toQByteArray(decodedWhole));
}

QTEST_GUILESS_MAIN(CodePageTest)
#include "tst_codepage.moc"
