// SPDX-License-Identifier: GPL-3.0-or-later
// Files without a byte-order mark and file names that are not UTF-8, read in a UTF-8 locale:
// the legacy code page of each language, and when a file is read in it rather than as UTF-8.
#include "text/encoding/CodePage.h"
#include "text/encoding/LegacyCodePage.h"
#include "text/encoding/PageGuess.h"
#include "text/lines/LineList.h"
#include "text/lines/MergeEngine.h"

#include <QTemporaryDir>

#include <QTest>

#include <memory>

namespace {

// N counts the literal's closing NUL, so N - 1 keeps exactly the bytes written, embedded zero
// bytes included, where QByteArray(const char*) would stop at the first zero.
template <std::size_t N> QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, qsizetype(N - 1));
}

// A page ICU cannot open ends the whole run through qFatal, so no row goes on with a null page.
std::unique_ptr<qm::CodePage> openPage(std::string_view name)
{
    auto page = qm::CodePage::open(name);
    if (!page)
        qFatal("ICU cannot open %.*s", int(name.size()), name.data());
    return page;
}

// The text in a page, exactly.
QByteArray encoded(std::string_view page, const QString& text)
{
    // CodePage::encode takes UTF-8 input, so the text goes through UTF-8 first; the page is opened
    // afresh on each call.
    const QByteArray utf8 = text.toUtf8();
    qm::ByteBuffer out;
    openPage(page)->encode(utf8.constData(), std::size_t(utf8.size()), out);
    return QByteArray(out.data(), qsizetype(out.size()));
}

// Read text comes back with CRLF line ends, as the unmarkedFile rows show. The prose constants all
// end in a line end, so replacing each LF is enough to give the text as read.
QString withCrLf(QString text)
{
    return text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

// Prose of a few lines in four languages, of about 150 to 250 bytes in their pages.
const QString kSimplified =
    QStringLiteral("第一章 风起\n天色渐晚，山路上的行人越来越少。少年背着行囊，"
                   "在一家小客栈前停下了脚步。店家笑着迎了出来，问他要不要住一晚。\n");
const QString kTraditional =
    QStringLiteral("第一章 風起\n天色漸晚，山路上的行人越來越少。少年背著行囊，"
                   "在一家小客棧前停下了腳步。店家笑著迎了出來，問他要不要住一晚。\n");
// In windows-1251, KOI8-R and IBM855 Cyrillic takes one byte a letter, so this one text serves
// several single-byte pages.
const QString kRussian = QStringLiteral("Глава первая\nК вечеру на горной дороге почти не осталось путников. "
                                        "Юноша с дорожной сумкой остановился у маленькой гостиницы.\n");
const QString kJapanese =
    QStringLiteral("第一章 風が吹く\n日が暮れるにつれて、山道を行く人はだんだん少なくなった。"
                   "少年は荷物を背負い、小さな宿の前で足を止めた。\n");

} // namespace

// Slots run in the order declared, each *_data slot feeding the slot of the same name.
class LegacyCodePageTest : public QObject
{
    Q_OBJECT

private slots:
    void languageTable_data();
    void languageTable();
    void localeNames_data();
    void localeNames();
    void unmarkedFile_data();
    void unmarkedFile();
    void fileName_data();
    void fileName();
    void guard_data();
    void guard();
    void sample_data();
    void sample();
    void wholeCharacters_data();
    void wholeCharacters();
    void eachFileByItself();
    void folderNames_data();
    void folderNames();
};

// Each row pairs a locale name with its expected legacy page, plus one byte sequence of that page
// and the character it must decode to.
void LegacyCodePageTest::languageTable_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("page");
    // A character of the page, and what it is.
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<QString>("character");

    // GBK and windows-949 are given the same two bytes, which must decode to different characters,
    // so each row tells its page apart.
    const QByteArray gbk = bytes("\xB0\xA1"), big5 = bytes("\xA4\x40");
    QTest::newRow("zh_CN") << QByteArray("zh_CN.UTF-8") << QByteArray("GBK") << gbk << QStringLiteral("啊");
    QTest::newRow("zh_SG") << QByteArray("zh_SG.UTF-8") << QByteArray("GBK") << gbk << QStringLiteral("啊");
    QTest::newRow("zh alone") << QByteArray("zh") << QByteArray("GBK") << gbk << QStringLiteral("啊");
    QTest::newRow("zh_TW") << QByteArray("zh_TW.UTF-8") << QByteArray("Big5") << big5 << QStringLiteral("一");
    QTest::newRow("zh_HK") << QByteArray("zh_HK.UTF-8") << QByteArray("Big5") << big5 << QStringLiteral("一");
    QTest::newRow("zh_MO") << QByteArray("zh_MO.utf8") << QByteArray("Big5") << big5 << QStringLiteral("一");
    QTest::newRow("ja") << QByteArray("ja_JP.UTF-8") << QByteArray("windows-932") << bytes("\x82\xA0")
                        << QStringLiteral("あ");
    QTest::newRow("ko") << QByteArray("ko_KR.UTF-8") << QByteArray("windows-949") << bytes("\xB0\xA1")
                        << QStringLiteral("가");

    const QByteArray euro = bytes("\x80");
    for (const char* western :
         {"en_US.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8",
          "pt_BR.UTF-8", "nl_NL.UTF-8", "da_DK.UTF-8", "sv_SE.UTF-8", "nb_NO.UTF-8", "fi_FI.UTF-8",
          "is_IS.UTF-8", "ca_ES.UTF-8@valencia", "eu_ES.UTF-8", "gl_ES.UTF-8", "ga_IE.UTF-8"})
        QTest::newRow(western) << QByteArray(western) << QByteArray("windows-1252") << euro
                               << QStringLiteral("€");
    // Names that pick no language fall back to windows-1252: the empty name, and zhx, which starts
    // with zh yet is not that language. The empty name's row is tagged "empty".
    for (const char* other : {"C", "POSIX", "C.UTF-8", "C.utf8", "", "eo.UTF-8", "zhx_CN.UTF-8"})
        QTest::newRow(*other ? other : "empty")
            << QByteArray(other) << QByteArray("windows-1252") << euro << QStringLiteral("€");

    const QByteArray scaron = bytes("\x8A");
    // sr_RS@latin goes to windows-1250 here, while sr_RS.UTF-8 without the modifier is in the
    // Cyrillic list below: the modifier decides.
    for (const char* central :
         {"cs_CZ.UTF-8", "pl_PL.UTF-8", "hu_HU.UTF-8", "sk_SK.UTF-8", "sl_SI.UTF-8", "hr_HR.UTF-8",
          "ro_RO.UTF-8", "sq_AL.UTF-8", "bs_BA.UTF-8", "sr_RS.UTF-8@latin", "sr_RS@latin"})
        QTest::newRow(central) << QByteArray(central) << QByteArray("windows-1250") << scaron
                               << QStringLiteral("Š");

    const QByteArray cyrillicA = bytes("\xC0");
    for (const char* cyrillic : {"ru_RU.UTF-8", "uk_UA.UTF-8", "be_BY.UTF-8", "bg_BG.UTF-8", "mk_MK.UTF-8",
                                 "sr_RS.UTF-8", "sr_ME.UTF-8", "kk_KZ.UTF-8", "ky_KG.UTF-8", "tt_RU.UTF-8"})
        QTest::newRow(cyrillic) << QByteArray(cyrillic) << QByteArray("windows-1251") << cyrillicA
                                << QStringLiteral("А");

    QTest::newRow("el") << QByteArray("el_GR.UTF-8") << QByteArray("windows-1253") << bytes("\xC1")
                        << QStringLiteral("Α");
    QTest::newRow("tr") << QByteArray("tr_TR.UTF-8") << QByteArray("windows-1254") << bytes("\xD0")
                        << QStringLiteral("Ğ");
    // Azerbaijani is split by territory: az_AZ takes windows-1254 and az_IR windows-1256.
    QTest::newRow("az_AZ") << QByteArray("az_AZ.UTF-8") << QByteArray("windows-1254") << bytes("\xD0")
                           << QStringLiteral("Ğ");
    QTest::newRow("az_IR") << QByteArray("az_IR.UTF-8") << QByteArray("windows-1256") << bytes("\xC7")
                           << QStringLiteral("ا");
    QTest::newRow("he") << QByteArray("he_IL.UTF-8") << QByteArray("windows-1255") << bytes("\xE0")
                        << QStringLiteral("א");
    for (const char* arabic : {"ar_EG.UTF-8", "fa_IR.UTF-8", "ur_PK.UTF-8"})
        QTest::newRow(arabic) << QByteArray(arabic) << QByteArray("windows-1256") << bytes("\xC7")
                              << QStringLiteral("ا");
    for (const char* baltic : {"et_EE.UTF-8", "lv_LV.UTF-8", "lt_LT.UTF-8"})
        QTest::newRow(baltic) << QByteArray(baltic) << QByteArray("windows-1257") << bytes("\xC0")
                              << QStringLiteral("Ą");
    QTest::newRow("vi") << QByteArray("vi_VN.UTF-8") << QByteArray("windows-1258") << bytes("\xC3")
                        << QStringLiteral("Ă");
    QTest::newRow("th") << QByteArray("th_TH.UTF-8") << QByteArray("windows-874") << bytes("\xA1")
                        << QStringLiteral("ก");
}

void LegacyCodePageTest::languageTable()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, sample);
    QFETCH(QString, character);

    const std::string_view name = qm::legacyCodePageName(std::string_view(locale.constData(), locale.size()));
    // The name is compared byte for byte, so the exact spelling, case included, must match.
    QCOMPARE(QByteArray(name.data(), qsizetype(name.size())), page);
    // ICU knows the page by that name, and it is the page of the language.
    const auto codePage = openPage(name);
    // Every locale, C.UTF-8 too, gets a page that is not UTF-8.
    QVERIFY(!codePage->isUtf8());
    qm::ByteBuffer utf8;
    // Decoding the sample proves ICU opened the page meant, not just some page under that name.
    codePage->decode(sample.constData(), std::size_t(sample.size()), utf8);
    QCOMPARE(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), character);
}

// Here, system is the page read by default and legacy the one tried besides it; a legacy page is
// expected only when system is UTF-8.
void LegacyCodePageTest::localeNames_data()
{
    // What nl_langinfo(CODESET) and setlocale(LC_CTYPE, nullptr) said.
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QByteArray>("ctype");
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<QByteArray>("legacy"); // empty: none
    QTest::newRow("UTF-8, Russian") << QByteArray("UTF-8") << QByteArray("ru_RU.UTF-8") << QByteArray("UTF-8")
                                    << QByteArray("windows-1251");
    QTest::newRow("GBK") << QByteArray("GBK") << QByteArray("zh_CN.GBK") << QByteArray("GBK") << QByteArray();
    // ASCII and a set ICU does not know both count as UTF-8, and the legacy page then follows
    // ctype's language: windows-1252 for C, windows-1253 for el_GR.
    QTest::newRow("ASCII of the C locale") << QByteArray("ANSI_X3.4-1968") << QByteArray("C")
                                           << QByteArray("UTF-8") << QByteArray("windows-1252");
    QTest::newRow("a set ICU does not know") << QByteArray("no-such-set") << QByteArray("el_GR")
                                             << QByteArray("UTF-8") << QByteArray("windows-1253");
}

void LegacyCodePageTest::localeNames()
{
    QFETCH(QByteArray, charset);
    QFETCH(QByteArray, ctype);
    QFETCH(QByteArray, system);
    QFETCH(QByteArray, legacy);
    const qm::LocaleCodePages locale =
        qm::LocaleCodePages::fromLocaleNames(charset.toStdString(), ctype.toStdString());
    const qm::InputCodePages pages = locale.pages();
    // Both sides go through ICU's own name for an opened page, so different spellings of one page
    // compare equal.
    QCOMPARE(QByteArray::fromStdString(pages.system().name()),
             QByteArray::fromStdString(openPage(system.constData())->name()));
    if (legacy.isEmpty()) {
        QVERIFY(!pages.legacy());
    } else {
        QVERIFY(pages.legacy());
        QCOMPARE(QByteArray::fromStdString(pages.legacy()->name()),
                 QByteArray::fromStdString(openPage(legacy.constData())->name()));
    }
}

// The expected text has CRLF line ends and a line end after the last line, even where the file has
// none, as the first row shows.
void LegacyCodePageTest::unmarkedFile_data()
{
    QTest::addColumn<QByteArray>("systemPage"); // the locale's character set
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("text");

    const QByteArray utf8 = "UTF-8";
    QTest::newRow("well-formed UTF-8")
        << utf8 << QByteArray("zh_CN.UTF-8") << QStringLiteral("第一章\n天下大势").toUtf8()
        << QStringLiteral("第一章\r\n天下大势\r\n");
    QTest::newRow("GBK") << utf8 << QByteArray("zh_CN.UTF-8")
                         << bytes("\xB5\xDA\xD2\xBB\xD5\xC2 \xCC\xEC\xCF\xC2\xB4\xF3\xCA\xC6\r\n")
                         << QStringLiteral("第一章 天下大势\r\n");

    // One stray byte among 300 Chinese characters: still UTF-8, that byte alone replaced.
    QString chinese;
    // There are 300 characters from U+4E00 on, at three UTF-8 bytes each: 900 bytes.
    for (int i = 0; i < 300; ++i)
        chinese += QChar(0x4E00 + i);
    QByteArray stray = chinese.toUtf8();
    // Offset 450 is 150 whole characters in, so the stray byte lands between characters and the
    // expected text puts U+FFFD after the first 150.
    stray.insert(450, '\xB5');
    QTest::newRow("UTF-8 with one stray byte")
        << utf8 << QByteArray("zh_CN.UTF-8") << stray
        << chinese.left(150) + QChar(0xFFFD) + chinese.mid(150) + QStringLiteral("\r\n");

    // The rule's known limit: a short GBK text may be well-formed UTF-8 too, and is then read as
    // UTF-8 ("没路" in GBK are the UTF-8 bytes of "û·").
    QTest::newRow("GBK that is well-formed UTF-8")
        << utf8 << QByteArray("zh_CN.UTF-8") << bytes("\xC3\xBB\xC2\xB7") << QStringLiteral("û·\r\n");

    QTest::newRow("windows-1252 accents")
        << utf8 << QByteArray("en_US.UTF-8") << bytes("Caf\xE9 cr\xE8me") << QStringLiteral("Café crème\r\n");
    QTest::newRow("Big5 under zh_TW")
        << utf8 << QByteArray("zh_TW.UTF-8") << bytes("\xA4\xA4\xA4\xE5\r\n") << QStringLiteral("中文\r\n");
    QTest::newRow("Shift_JIS under ja_JP")
        << utf8 << QByteArray("ja_JP.UTF-8") << bytes("\x93\xFA\x96\x7B\x8C\xEA")
        << QStringLiteral("日本語\r\n");
    QTest::newRow("C.UTF-8") << utf8 << QByteArray("C.UTF-8") << bytes("na\xEFve")
                             << QStringLiteral("naïve\r\n");

    // Ten well-formed sequences to one ill-formed subpart is still UTF-8; nine is not.
    const QByteArray tenE = QStringLiteral("éééééééééé").toUtf8();
    // Twenty bytes of é and then 0xFF make ten to one, so the file stays UTF-8 with 0xFF replaced.
    // Dropping one é makes nine to one, and the whole file is read in windows-1252: each é's two
    // bytes become Ã© and 0xFF becomes ÿ.
    QTest::newRow("ten to one") << utf8 << QByteArray("en_US.UTF-8") << tenE + '\xFF'
                                << QStringLiteral("éééééééééé\uFFFD\r\n");
    QTest::newRow("nine to one") << utf8 << QByteArray("en_US.UTF-8") << tenE.mid(2) + '\xFF'
                                 << QStringLiteral("Ã©Ã©Ã©Ã©Ã©Ã©Ã©Ã©Ã©ÿ\r\n");

    // A mark decides, whatever follows it.
    QTest::newRow("UTF-16 mark") << utf8 << QByteArray("zh_CN.UTF-8") << bytes("\xFF\xFE\x2D\x4E\x87\x65")
                                 << QStringLiteral("中文\r\n");

    // A locale whose character set is not UTF-8 reads every file without a mark in it.
    const QByteArray gbk = "GBK";
    // Under zh_CN.GBK the system page is GBK, and in the next row even the UTF-8 bytes of 中文 are
    // read in it, giving the characters shown rather than 中文.
    QTest::newRow("zh_CN.GBK, GBK") << gbk << QByteArray("zh_CN.GBK") << bytes("\xB5\xDA\xD2\xBB\xD5\xC2")
                                    << QStringLiteral("第一章\r\n");
    QTest::newRow("zh_CN.GBK, UTF-8 without mark")
        << gbk << QByteArray("zh_CN.GBK") << QStringLiteral("中文").toUtf8()
        << QStringLiteral("涓\uE15F枃\r\n");
}

void LegacyCodePageTest::unmarkedFile()
{
    QFETCH(QByteArray, systemPage);
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, file);
    QFETCH(QString, text);

    const auto system = openPage(systemPage.toStdString());
    // The legacy page always comes from the locale name, also for the zh_CN.GBK rows, whose
    // expected texts still follow the GBK system page.
    const auto legacy = openPage(qm::legacyCodePageName(locale.toStdString()));
    qm::LineList merged;
    // appendBytes reports failure through its result; the system page is passed by reference and
    // the legacy page by pointer.
    QVERIFY(merged.appendBytes(file.constData(), std::size_t(file.size()),
                               qm::InputCodePages(*system, legacy.get())));
    QCOMPARE(QString::fromStdString(merged.text()), text);
}

// A name that is well-formed UTF-8 is kept as it is; otherwise a non-UTF-8 page of the two decodes
// it. With a UTF-8 system and no legacy page, the bad byte becomes U+FFFD.
void LegacyCodePageTest::fileName_data()
{
    QTest::addColumn<QByteArray>("systemPage");
    QTest::addColumn<QByteArray>("locale"); // empty: no legacy page
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");

    const QByteArray gbkName = bytes("/tmp/\xB5\xDA\xD2\xBB\xD5\xC2.txt");
    QTest::newRow("UTF-8 name") << QByteArray("UTF-8") << QByteArray("zh_CN.UTF-8")
                                << QStringLiteral("/tmp/第一章.txt").toUtf8()
                                << QStringLiteral("/tmp/第一章.txt");
    QTest::newRow("GBK name") << QByteArray("UTF-8") << QByteArray("zh_CN.UTF-8") << gbkName
                              << QStringLiteral("/tmp/第一章.txt");
    QTest::newRow("Latin-1 name") << QByteArray("UTF-8") << QByteArray("en_US.UTF-8") << bytes("caf\xE9.txt")
                                  << QStringLiteral("café.txt");
    QTest::newRow("GBK name in zh_CN.GBK")
        << QByteArray("GBK") << QByteArray("zh_CN.GBK") << gbkName << QStringLiteral("/tmp/第一章.txt");
    QTest::newRow("no legacy page") << QByteArray("UTF-8") << QByteArray() << bytes("caf\xE9.txt")
                                    << QStringLiteral("caf\uFFFD.txt");
}

void LegacyCodePageTest::fileName()
{
    QFETCH(QByteArray, systemPage);
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);

    const auto system = openPage(systemPage.toStdString());
    // An empty locale gives a null legacy page, the case of the last row.
    const auto legacy = locale.isEmpty() ? nullptr : openPage(qm::legacyCodePageName(locale.toStdString()));
    qm::ByteBuffer utf8;
    qm::InputCodePages(*system, legacy.get()).decodeName(name.constData(), std::size_t(name.size()), utf8);
    QCOMPARE(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), shown);
}

// Each row writes a text in one page and expects it back in full, together with the label of the
// page chosen. The system and legacy columns are the desktop's pages, which often differ from the
// page the file was written in.
void LegacyCodePageTest::guard_data()
{
    QTest::addColumn<QByteArray>("systemPage"); // the locale's character set
    QTest::addColumn<QByteArray>("legacyPage"); // empty: none (a locale whose set is not UTF-8)
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readAs");

    const QByteArray utf8 = "UTF-8";
    // Unlike the earlier tables, the legacy column here names a page directly, not a locale; the
    // file is the text encoded in page.
    auto row = [&](const char* name, const char* system, const char* legacy, const char* page,
                   const QString& text, const char* readAs) {
        QTest::newRow(name) << QByteArray(system) << QByteArray(legacy) << encoded(page, text)
                            << withCrLf(text) << QString::fromLatin1(readAs);
    };

    // Files from another language's system.
    row("GBK on en_US", "UTF-8", "windows-1252", "GBK", kSimplified, "GBK");
    row("Big5 on en_US", "UTF-8", "windows-1252", "Big5", kTraditional, "Big5");
    row("Big5 on zh_CN", "UTF-8", "GBK", "Big5", kTraditional, "Big5");
    row("KOI8-R on ru_RU", "UTF-8", "windows-1251", "KOI8-R", kRussian, "KOI8-R");
    row("windows-1251 on en_US", "UTF-8", "windows-1252", "windows-1251", kRussian, "windows-1251");
    row("EUC-JP on ja_JP", "UTF-8", "windows-932", "EUC-JP", kJapanese, "EUC-JP");
    // The file is written with windows-929's relative windows-932, yet the label expected is
    // Shift_JIS, so the label need not be the ICU name the file was written in.
    row("Shift_JIS on zh_CN", "UTF-8", "GBK", "windows-932", kJapanese, "Shift_JIS");
    row("French on zh_CN", "UTF-8", "GBK", "windows-1252", QStringLiteral("Très bien, à demain.\n"),
        "windows-1252");

    // The desktop's own page, where the detector alone errs on short texts: uchardet names
    // ISO-8859-7, windows-1252 and KOI8-R for these three GBK texts, IBM852 and ISO-8859-3 for
    // the French and German, ISO-8859-7 for the Russian units.
    row("own GBK read as Greek", "UTF-8", "GBK", "GBK", QStringLiteral("风起云涌\n"), "GBK");
    row("own GBK read as Latin", "UTF-8", "GBK", "GBK", QStringLiteral("后记\n"), "GBK");
    row("own GBK read as KOI8-R", "UTF-8", "GBK", "GBK", QStringLiteral("下一章\n"), "GBK");
    row("own naïve", "UTF-8", "windows-1252", "windows-1252", QStringLiteral("naïve\n"), "windows-1252");
    row("own Über uns", "UTF-8", "windows-1252", "windows-1252", QStringLiteral("Über uns\n"),
        "windows-1252");
    row("own garçon", "UTF-8", "windows-1252", "windows-1252", QStringLiteral("garçon\n"), "windows-1252");
    row("own Russian units", "UTF-8", "windows-1251", "windows-1251",
        QStringLiteral("%.1f ЭБ\n%.1f ГБ\n%.1f КБ\n%.1f МБ\n%.1f ПБ\n"), "windows-1251");
    row("own windows-1251 prose", "UTF-8", "windows-1251", "windows-1251", kRussian, "windows-1251");
    row("own Shift_JIS", "UTF-8", "windows-932", "windows-932", kJapanese, "Shift_JIS");

    // Smaller misses. IBM855, which uchardet names: no longer read as windows-1251.
    row("IBM855 on ru_RU", "UTF-8", "windows-1251", "IBM855", kRussian, "IBM855");
    row("IBM855 on en_US", "UTF-8", "windows-1252", "IBM855", kRussian, "IBM855");
    // Big5's brackets (A1 69, A1 6A) between ASCII letters are no Latin letters: the desktop's
    // Big5 stands against uchardet's ISO-8859-3.
    row("Big5 brackets on zh_TW", "UTF-8", "Big5", "Big5", QStringLiteral("【Leave Something】\n"), "Big5");
    // Russian that reads as prose on a Russian desktop stands against a page of another
    // script that uchardet names for it (ISO-8859-13 here).
    row("own Russian against another script", "UTF-8", "windows-1251", "windows-1251",
        QStringLiteral(
            "  %s dir1/str dir2/str  -> за «dir1» выводится «dir2»\n  %s stdio.h            -> «.»\n"
            "Примеры:\n  %s /usr/bin/sort          -> «sort»\n  %s include/stdio.h .h     -> «stdio»\n"
            "  %s -s .h include/stdio.h  -> «stdio»\n"),
        "windows-1251");
    // The same, all in capitals: uchardet names TIS-620.
    row("own Ukrainian capitals against another script", "UTF-8", "windows-1251", "windows-1251",
        QStringLiteral("-E, --expiredate ДАТА_ЗАВЕРШЕННЯ_СТРОКУ_ДІЇ\n"), "windows-1251");
    // Hungarian's ő and ű are õ and û in windows-1252.
    const QString hungarian =
        QStringLiteral("A fájl nem található. Győződjön meg arról, hogy a fájlnév helyes, "
                       "és próbálja újra. Ellenőrizze a beállításokat.\n");
    row("Hungarian windows-1250 on en_US", "UTF-8", "windows-1252", "windows-1250",
        QStringLiteral("„Mentés” ") + hungarian, "windows-1250");
    // Without the quotation marks the same prose is written in ISO-8859-2, and that page's own
    // label must come back.
    row("Hungarian ISO-8859-2 on en_US", "UTF-8", "windows-1252", "ISO-8859-2", hungarian, "ISO-8859-2");
    // uchardet takes this one for Western text.
    row("Hungarian that uchardet takes for Western", "UTF-8", "windows-1252", "ISO-8859-2",
        QStringLiteral(
            "<aliases> csak felsorolás vagy jelző típusú kulcsokhoz, vagy <choices> után adható meg\n"),
        "ISO-8859-2");
    // ISO-8859-7's quotation marks (A1 A2) are windows-1253's ΅ and Ά: the detector's
    // ISO-8859-7 stands against its twin.
    row("Greek ISO-8859-7 on en_US", "UTF-8", "windows-1252", "ISO-8859-7",
        QStringLiteral("Η εταιρεία δεν ευθύνεται για τις ‘απώλειες’ των χρηστών και τις ‘ζημιές’ τους.\n"),
        "ISO-8859-7");
    // A Greek title all in capitals is no Cyrillic all in small letters (as KOI8-R reads it).
    row("Greek capitals on en_US", "UTF-8", "windows-1252", "windows-1253",
        QStringLiteral("ΠΙΝΑΚΑΣ ΠΕΡΙΕΧΟΜΕΝΩΝ\n"), "windows-1253");
    row("Greek capitals on ru_RU", "UTF-8", "windows-1251", "windows-1253",
        QStringLiteral("ΕΙΣΑΓΩΓΗ ΣΤΗΝ ΙΣΤΟΡΙΑ\n"), "windows-1253");

    // The sample the detectors look at: never cut inside a character, and where the text is,
    // not at its ASCII start. A paragraph of GBK with no line end and nothing below 0x30 in its
    // first 2 KiB, where byte 2048 falls inside a character; a long English header before
    // Japanese.
    QString paragraph = QStringLiteral("X");
    // The leading X puts every two-byte GBK character at an odd offset. Each sentence is 36
    // characters, so the loop stops at 1 + 45 × 36 = 1621 characters, 3241 bytes; offset 2048 is
    // even and so is the second byte of the character begun at 2047.
    while (paragraph.size() < 1600)
        paragraph +=
            QStringLiteral("天色渐晚，山路上的行人越来越少。少年背着行囊，在一家小客栈前停下了脚步。");
    row("GBK cut inside a character on en_US", "UTF-8", "windows-1252", "GBK", paragraph + u'\n', "GBK");
    row("GBK cut inside a character on ja_JP", "UTF-8", "windows-932", "GBK", paragraph + u'\n', "GBK");
    QString header;
    // Each header line is 65 ASCII characters, and 185 of them give 12025 bytes, all before the
    // first Japanese byte.
    while (header.size() < 12000)
        header += QStringLiteral("This etext was prepared from the edition of 1915 by a volunteer.\n");
    row("Shift_JIS after an English header", "UTF-8", "windows-1252", "windows-932", header + kJapanese,
        "Shift_JIS");

    // A locale whose character set is not UTF-8: its set first, the guard as elsewhere; a
    // UTF-8 guess never wins (the text is read in GBK, as before).
    row("zh_CN.GBK, Big5", "GBK", "", "Big5", kTraditional, "Big5");
    row("zh_CN.GBK, own GBK", "GBK", "", "GBK", kSimplified, "GBK");
    // This row is written by hand because row encodes from the text: here the file is UTF-8 bytes,
    // yet GBK is expected to win.
    QTest::newRow("zh_CN.GBK, UTF-8 without mark")
        << QByteArray("GBK") << QByteArray() << QStringLiteral("中文").toUtf8()
        << QStringLiteral("涓\uE15F枃\r\n") << QStringLiteral("GBK");

    // Marks and well-formed UTF-8 are read as before, whatever the detector would say.
    QTest::newRow("UTF-8") << utf8 << QByteArray("windows-1252") << kSimplified.toUtf8()
                           << withCrLf(kSimplified) << QStringLiteral("UTF-8");
    QTest::newRow("UTF-8 mark") << utf8 << QByteArray("windows-1252") << "\xEF\xBB\xBF" + kRussian.toUtf8()
                                << withCrLf(kRussian) << QStringLiteral("UTF-8 (mark)");
    // A mark wins over a GBK legacy page here, and in the next row over a GBK system page with no
    // legacy page.
    QTest::newRow("UTF-16 LE mark") << utf8 << QByteArray("GBK") << bytes("\xFF\xFE\x2D\x4E\x87\x65")
                                    << QStringLiteral("中文\r\n") << QStringLiteral("UTF-16 LE (mark)");
    QTest::newRow("UTF-16 BE mark") << QByteArray("GBK") << QByteArray() << bytes("\xFE\xFF\x4E\x2D\x65\x87")
                                    << QStringLiteral("中文\r\n") << QStringLiteral("UTF-16 BE (mark)");
}

void LegacyCodePageTest::guard()
{
    QFETCH(QByteArray, systemPage);
    QFETCH(QByteArray, legacyPage);
    QFETCH(QByteArray, file);
    QFETCH(QString, text);
    QFETCH(QString, readAs);

    const auto system = openPage(systemPage.toStdString());
    const auto legacy = legacyPage.isEmpty() ? nullptr : openPage(legacyPage.toStdString());
    qm::LineList merged;
    QVERIFY(merged.appendBytes(file.constData(), std::size_t(file.size()),
                               qm::InputCodePages(*system, legacy.get())));
    QCOMPARE(QString::fromStdString(merged.text()), text);
    // Both the text and the label are compared, so a right text under a wrong label still fails.
    QCOMPARE(QString::fromStdString(merged.readAs()), readAs);
}

// guessSample returns where the bytes to guess from begin and how many there are, at most the
// given most.
void LegacyCodePageTest::sample_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("most");
    QTest::addColumn<int>("begin");
    QTest::addColumn<int>("size");

    // With no byte above 0x7F the sample is empty and begins at the end, 11.
    QTest::newRow("ASCII") << QByteArray("plain text\n") << 8 << 11 << 0;
    QTest::newRow("short, whole") << bytes("ab\xB0\xA1") << 8 << 0 << 4;
    // The first high byte is at 11, on the line that begins at 9 after "two" and its CRLF; the
    // sample runs from 9 to the end, 7 bytes.
    QTest::newRow("from the line of the first high byte")
        << bytes("one\ntwo\r\nth\xB0\xA1ree") << 64 << 9 << 7;
    // The first high byte is at 40 with no line start near it. A quarter of 16, four bytes, is
    // kept before it, so the sample begins at 36 and runs 8 bytes to the end.
    QTest::newRow("no more than a quarter before it")
        << QByteArray(40, 'a') + bytes("\xB0\xA1\xB0\xA1") << 16 << 36 << 8;
    // The window is 10 bytes, and the LF at 6 lies in its second half, so the sample ends just
    // after it, 7 bytes, with no lead byte left cut.
    QTest::newRow("at a line end in the second half")
        << bytes("\xB0\xA1\xB0\xA1\xB0\xA1\n\xB0\xA1\xB0\xA1\xB0") << 10 << 0 << 7;
    QTest::newRow("after a byte below 0x30")
        << bytes("\xB0\xA1\xB0\xA1\xB0\xA1,\xB0\xA1\xB0\xA1\xB0") << 10 << 0 << 7;
    // The LF at 5 and the comma at 7 both fit in the window, yet the cut falls after the LF, 6
    // bytes, not after the comma.
    QTest::newRow("a line end before a lower byte")
        << bytes("\xB0\xA1\xB0\xA1\xB0\n\xA1,\xB0\xA1\xB0\xA1") << 10 << 0 << 6;
    // Twenty lead bytes with no line end and no low byte are cut at most, 10.
    QTest::newRow("neither: at most") << QByteArray(20, '\xB0') << 10 << 0 << 10;
    // Past the 64 bytes that the vector loop takes at a time.
    QTest::newRow("far in") << QByteArray(130, 'a') + '\n' + bytes("b\xE9") << 64 << 131 << 2;
}

void LegacyCodePageTest::sample()
{
    QFETCH(QByteArray, text);
    QFETCH(int, most);
    QFETCH(int, begin);
    QFETCH(int, size);
    const qm::GuessSample cut =
        qm::guessSample(text.constData(), std::size_t(text.size()), std::size_t(most));
    QCOMPARE(int(cut.begin), begin);
    QCOMPARE(int(cut.size), size);
}

// The whole column is how many bytes from the start form complete characters of the page; a
// character cut off at the end is left out.
void LegacyCodePageTest::wholeCharacters_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("whole");

    // An a, then one pair, then a lone lead byte: 3.
    QTest::newRow("GBK, a lead at the end") << QByteArray("GBK") << bytes("a\xB0\xA1\xB0") << 3;
    QTest::newRow("GBK, whole") << QByteArray("GBK") << bytes("\xB0\xA1z") << 3;
    // A four-byte GB18030 sequence cut after three bytes leaves nothing whole: 0.
    QTest::newRow("GB18030, four bytes cut") << QByteArray("GB18030") << bytes("\x81\x30\x81") << 0;
    QTest::newRow("GB18030, four bytes") << QByteArray("GB18030") << bytes("\x81\x30\x84\x36") << 4;
    // 0x69 is in the ASCII range yet ends the pair begun by 0xA1, so the result is 2 and the lone
    // 0xA4 is dropped.
    QTest::newRow("Big5, an ASCII trail") << QByteArray("Big5") << bytes("\xA1\x69\xA4") << 2;
    // Half-width kana are single bytes in this page, so both count and only the lead 0x82 is
    // dropped.
    QTest::newRow("Shift_JIS, half-width kana") << QByteArray("windows-932") << bytes("\xB1\xB2\x82") << 2;
    // The three-byte sequence begun by 0x8F is cut after two bytes, so only the first pair is
    // whole.
    QTest::newRow("EUC-JP, three bytes cut") << QByteArray("EUC-JP") << bytes("\xA4\xA2\x8F\xB0") << 2;
    // A single-byte page leaves nothing cut.
    QTest::newRow("windows-1251, none") << QByteArray("windows-1251") << bytes("\xC0\xC1") << 2;
}

void LegacyCodePageTest::wholeCharacters()
{
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, bytes);
    QFETCH(int, whole);
    const auto codePage = openPage(page.toStdString());
    QCOMPARE(int(qm::wholeCharacters(*codePage, bytes.constData(), std::size_t(bytes.size()))), whole);
    // A lead byte cut off at the end does not make a page's text unclean.
    QVERIFY(qm::decodesCleanly(*codePage, bytes.constData(), std::size_t(bytes.size())));
}

// A file reads in a folder as it reads alone, whatever the folder's other files are: chapters in
// GBK, Big5 and windows-1251, the short GBK heading that the detector cannot tell (read in the
// desktop's windows-1252 alone, and so among GBK chapters), a file with a mark and a UTF-8 one.
void LegacyCodePageTest::eachFileByItself()
{
    // Every file is read alone first with an English desktop's pages, and the merge of all seven
    // must give the same text and labels in order.
    const auto utf8 = openPage("UTF-8");
    const auto western = openPage("windows-1252");
    const qm::InputCodePages english(*utf8, western.get());

    QTemporaryDir dir;
    std::vector<std::string> paths;
    std::string expected;
    std::vector<std::string> readAs;
    // add writes the file, keeps its path and appends what the file reads to alone, so expected is
    // the concatenation in file order.
    auto add = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // QFile::encodeName gives the path's bytes in the local file-name encoding, the form
        // mergeFiles is given.
        paths.push_back(QFile::encodeName(file.fileName()).toStdString());
        qm::LineList alone;
        QVERIFY(alone.appendBytes(bytes.constData(), std::size_t(bytes.size()), english));
        expected += alone.text();
        readAs.push_back(alone.readAs());
    };
    add("1.txt", encoded("GBK", kSimplified + kSimplified));
    add("2.txt", encoded("GBK", QStringLiteral("第一章 风起\n")));
    add("3.txt", encoded("Big5", kTraditional));
    add("4.txt", encoded("GBK", kSimplified));
    add("5.txt", encoded("windows-1251", kRussian));
    add("6.txt", "\xEF\xBB\xBF" + kRussian.toUtf8());
    add("7.txt", kJapanese.toUtf8());
    // The short GBK heading alone reads as windows-1252, and must stay so among GBK chapters.
    QCOMPARE(readAs, (std::vector<std::string>{"GBK", "windows-1252", "Big5", "GBK", "windows-1251",
                                               "UTF-8 (mark)", "UTF-8"}));

    // Both limits are 1 GiB, so the merge is not cut short and must end in Done.
    const qm::MergeResult merged =
        qm::mergeFiles(paths, english, {std::size_t(1) << 30, std::size_t(1) << 30});
    QCOMPARE(merged.end, qm::MergeEnd::Done);
    std::string text;
    // The merged text comes as blocks, joined here in order.
    for (const qm::ByteBuffer& block : merged.blocks)
        text.append(block.data(), block.size());
    QCOMPARE(QString::fromStdString(text), QString::fromStdString(expected));
    QCOMPARE(merged.readAs, readAs);
}

// The names are written in page and the utf8Names follow them as UTF-8. decodeNames must give
// every name back and label the page it chose for the others, empty when every name is UTF-8.
void LegacyCodePageTest::folderNames_data()
{
    QTest::addColumn<QByteArray>("systemPage");
    QTest::addColumn<QByteArray>("legacyPage");
    QTest::addColumn<QByteArray>("page"); // of the names that are not UTF-8
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("utf8Names"); // besides them, in UTF-8
    QTest::addColumn<QString>("readAs");

    const QStringList simplified = {QStringLiteral("第一章 风起.txt"), QStringLiteral("第二章 云涌.txt"),
                                    QStringLiteral("第三章 夜雨.txt")};
    const QStringList traditional = {QStringLiteral("第一章 風起.txt"), QStringLiteral("第二章 雲湧.txt"),
                                     QStringLiteral("第三章 夜雨.txt")};
    const QStringList russian = {QStringLiteral("Глава первая.txt"), QStringLiteral("Глава вторая.txt"),
                                 QStringLiteral("Глава третья.txt")};
    // A UTF-8 name mixed in does not stop GBK being chosen for the rest.
    QTest::newRow("GBK on en_US") << QByteArray("UTF-8") << QByteArray("windows-1252") << QByteArray("GBK")
                                  << simplified << QStringList{QStringLiteral("序.txt")}
                                  << QStringLiteral("GBK");
    // Big5 names are read as Big5 even though the desktop's legacy page is GBK.
    QTest::newRow("Big5 on zh_CN") << QByteArray("UTF-8") << QByteArray("GBK") << QByteArray("Big5")
                                   << traditional << QStringList() << QStringLiteral("Big5");
    QTest::newRow("KOI8-R on ru_RU") << QByteArray("UTF-8") << QByteArray("windows-1251")
                                     << QByteArray("KOI8-R") << russian << QStringList()
                                     << QStringLiteral("KOI8-R");
    QTest::newRow("own GBK in zh_CN.GBK") << QByteArray("GBK") << QByteArray() << QByteArray("GBK")
                                          << simplified << QStringList() << QStringLiteral("GBK");
    // With only UTF-8 names no page is chosen and the label stays empty.
    QTest::newRow("UTF-8 only") << QByteArray("UTF-8") << QByteArray("GBK") << QByteArray("GBK")
                                << QStringList() << simplified << QString();
}

void LegacyCodePageTest::folderNames()
{
    QFETCH(QByteArray, systemPage);
    QFETCH(QByteArray, legacyPage);
    QFETCH(QByteArray, page);
    QFETCH(QStringList, names);
    QFETCH(QStringList, utf8Names);
    QFETCH(QString, readAs);

    const auto system = openPage(systemPage.toStdString());
    const auto legacy = legacyPage.isEmpty() ? nullptr : openPage(legacyPage.toStdString());
    std::vector<QByteArray> raw;
    for (const QString& name : names)
        raw.push_back(encoded(page.toStdString(), name));
    for (const QString& name : utf8Names)
        raw.push_back(name.toUtf8());
    std::vector<std::string_view> views;
    // The views point into raw's arrays, so raw is filled completely before them and left
    // unchanged while they are used.
    for (const QByteArray& name : raw)
        views.emplace_back(name.constData(), std::size_t(name.size()));

    std::string label;
    const std::vector<std::string> decoded =
        qm::decodeNames(views, qm::InputCodePages(*system, legacy.get()), &label);
    QStringList shown;
    for (const std::string& name : decoded)
        shown << QString::fromStdString(name);
    // Order is kept: the page-encoded names first, then the UTF-8 ones.
    QCOMPARE(shown, names + utf8Names);
    QCOMPARE(QString::fromStdString(label), readAs);
}

QTEST_GUILESS_MAIN(LegacyCodePageTest)
#include "tst_legacy_codepage.moc"
