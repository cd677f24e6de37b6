// SPDX-License-Identifier: GPL-3.0-or-later
// The text area as a plain multi-line edit box: only its keys change the text, what is pasted
// or dropped goes in (and is saved) as it is, and a whole-text replacement is told.
#include "DropText.h"
#include "TestMain.h"

#include "Memo.h"
#include "SaveDialog.h"
#include "Unit1.h"
#include "text/encoding/CodePage.h"

#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

const std::string kText = "first Line one\r\nsecond LIne two\r\nthird\r\n";

std::string textOf(const TMemo& memo)
{
    return std::string(memo.utf8Text());
}

// The caret after "first Li" (or "second LI"), with "Li" selected when asked.
void placeCaret(TMemo& memo, bool select, unsigned long line = 0)
{
    // The text is reset on each call, so every key press in a loop starts again from kText.
    memo.setUtf8Text(kText);
    // The second line's start is given as a fixed 16 bytes, true only for kText as written.
    const unsigned long start = line == 0 ? 0 : 16;
    memo.SendScintilla(QsciScintillaBase::SCI_SETSEL, start + (select ? 6 : 8), long(start + 8));
}

} // namespace

class TextAreaKeysTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void otherKeysLeaveTextUnchanged_data();
    void otherKeysLeaveTextUnchanged();
    void editKeys_data();
    void editKeys();
    void insertDoesNotOverwrite();
    void pastedLineEndsKept_data();
    void pastedLineEndsKept();
    void pasteSavedByteForByte();
    void textChangedAfterWholeReplacement();
    void noRectangularSelection_data();
    void noRectangularSelection();
    void rectangleOnClipboardPastedAsText();

private:
    // The code page TForm1 is built with in pasteSavedByteForByte; it is opened once for the whole
    // test object.
    std::unique_ptr<qm::CodePage> western = qm::CodePage::open("windows-1252");
    // A new editor for each test function, made in init and destroyed in cleanup.
    std::unique_ptr<TMemo> memo;
};

void TextAreaKeysTest::init()
{
    memo = std::make_unique<TMemo>();
    memo->resize(400, 300);
    // The widget is shown and must be exposed, so that pixel positions, mouse events and drops in
    // later tests land on laid-out text.
    memo->show();
    QVERIFY(QTest::qWaitForWindowExposed(memo.get()));
    memo->setFocus();
}

void TextAreaKeysTest::cleanup()
{
    // Destroying the widget here means no text, selection or undo history carries over to the next
    // test function.
    memo.reset();
}

void TextAreaKeysTest::otherKeysLeaveTextUnchanged_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Modifiers are kept as ints because the data columns are ints; the tests cast them back to
    // Qt::KeyboardModifiers.
    const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
    QTest::newRow("Ctrl+U (lower case)") << int(Qt::Key_U) << ctrl;
    QTest::newRow("Ctrl+Shift+U (upper case)") << int(Qt::Key_U) << (ctrl | shift);
    QTest::newRow("Ctrl+L (cut line)") << int(Qt::Key_L) << ctrl;
    QTest::newRow("Ctrl+Shift+L (delete line)") << int(Qt::Key_L) << (ctrl | shift);
    QTest::newRow("Ctrl+T (swap lines)") << int(Qt::Key_T) << ctrl;
    QTest::newRow("Ctrl+Shift+T (copy line)") << int(Qt::Key_T) << (ctrl | shift);
    QTest::newRow("Ctrl+D (duplicate)") << int(Qt::Key_D) << ctrl;
    QTest::newRow("Ctrl+Shift+Backspace (delete line left)") << int(Qt::Key_Backspace) << (ctrl | shift);
    QTest::newRow("Ctrl+Shift+Delete (delete line right)") << int(Qt::Key_Delete) << (ctrl | shift);
    QTest::newRow("Alt+Backspace") << int(Qt::Key_Backspace) << alt;
    QTest::newRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << (ctrl | shift);
    QTest::newRow("Ctrl+Alt+Up") << int(Qt::Key_Up) << (ctrl | alt);
    QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << ctrl;
    QTest::newRow("Ctrl+Plus (zoom)") << int(Qt::Key_Plus) << ctrl;
    QTest::newRow("Ctrl+/") << int(Qt::Key_Slash) << ctrl;
    QTest::newRow("Insert") << int(Qt::Key_Insert) << 0;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0;
}

void TextAreaKeysTest::otherKeysLeaveTextUnchanged()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    // The zoom is read before any key, so a row such as Ctrl+Plus that zooms fails at the end even
    // though the text is unchanged.
    const int zoom = int(memo->SendScintilla(QsciScintillaBase::SCI_GETZOOM));
    for (bool select : {false, true}) {
        placeCaret(*memo, select, 1);
        QTest::keyClick(memo.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(textOf(*memo), kText);
    }
    QCOMPARE(int(memo->SendScintilla(QsciScintillaBase::SCI_GETZOOM)), zoom);
}

void TextAreaKeysTest::editKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("select");
    QTest::addColumn<QByteArray>("expected");
    const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    // The caret stands at byte 8 of "first Line one", so x goes in after "first Li"; only the
    // first line is compared.
    QTest::newRow("typing") << int(Qt::Key_X) << 0 << false << QByteArray("first Lixne one");
    QTest::newRow("typing over a selection") << int(Qt::Key_X) << 0 << true << QByteArray("first xne one");
    QTest::newRow("Return") << int(Qt::Key_Return) << 0 << false << QByteArray("first Li\r\nne one");
    QTest::newRow("Enter") << int(Qt::Key_Enter) << 0 << false << QByteArray("first Li\r\nne one");
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << false << QByteArray("first Lne one");
    QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << false << QByteArray("first Lie one");
    // Ctrl+Backspace deletes back to the word's start ("Li"), Ctrl+Delete deletes forward to the
    // next word ("ne ").
    QTest::newRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << ctrl << false << QByteArray("first ne one");
    QTest::newRow("Ctrl+Delete") << int(Qt::Key_Delete) << ctrl << false << QByteArray("first Lione");
    // These rows select "Li" first, so the cut removes only those two bytes.
    QTest::newRow("Ctrl+X") << int(Qt::Key_X) << ctrl << true << QByteArray("first ne one");
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << shift << true << QByteArray("first ne one");
    // Ctrl+A selects everything and the extra x typed in editKeys replaces it all, so the whole
    // text is "x".
    QTest::newRow("Ctrl+A, then typing") << int(Qt::Key_A) << ctrl << false << QByteArray("x");
}

void TextAreaKeysTest::editKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, select);
    QFETCH(QByteArray, expected);
    placeCaret(*memo, select);
    QTest::keyClick(memo.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Only the Ctrl+A row types afterwards: Ctrl+A on its own changes no text.
    if (key == Qt::Key_A)
        QTest::keyClick(memo.get(), Qt::Key_X);
    const std::string text = textOf(*memo);
    // The first line is cut off before "\r\nsecond"; when that is gone (the Ctrl+A row), find
    // gives npos and substr keeps the whole text.
    QCOMPARE(QByteArray::fromStdString(text.substr(0, text.find("\r\nsecond"))), expected);
    // Undone with Ctrl+Z, done again with Ctrl+Y.
    QTest::keyClick(memo.get(), Qt::Key_Z, Qt::ControlModifier);
    // The undo and redo comparisons are made for every row but Ctrl+A.
    if (key != Qt::Key_A)
        QCOMPARE(textOf(*memo), kText);
    QTest::keyClick(memo.get(), Qt::Key_Y, Qt::ControlModifier);
    // Redo must give back exactly the text seen after the key, not just the first line.
    if (key != Qt::Key_A)
        QCOMPARE(textOf(*memo), text);
}

void TextAreaKeysTest::insertDoesNotOverwrite()
{
    placeCaret(*memo, false);
    // Insert would switch Scintilla to overtype; here the z must still be inserted, giving "first
    // Lizne one" (15 bytes, one more than the original line).
    QTest::keyClick(memo.get(), Qt::Key_Insert);
    QTest::keyClick(memo.get(), Qt::Key_Z);
    QCOMPARE(memo->SendScintilla(QsciScintillaBase::SCI_GETOVERTYPE), 0L);
    QCOMPARE(textOf(*memo).substr(0, 15), std::string("first Lizne one"));
}

void TextAreaKeysTest::pastedLineEndsKept_data()
{
    QTest::addColumn<QString>("how");
    // The same text goes in by each of four routes; only "drop" skips the clipboard.
    for (const char* how : {"Ctrl+V", "Shift+Insert", "menu", "drop"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void TextAreaKeysTest::pastedLineEndsKept()
{
    QFETCH(QString, how);
    memo->setUtf8Text("x\r\ny");
    // The caret sits at 1, between "x" and its CRLF, so a paste lands inside the first line.
    memo->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 1UL);
    // LF, lone CR and CRLF mixed, so any conversion of line ends to the document's CRLF would show
    // in the result.
    const QString pasted = QStringLiteral("a\nb\rc\r\nd");
    if (how == "drop") {
        QMimeData data;
        data.setText(pasted);
        // The drop point picks the insert position (0), not the caret at 1, hence the dropped text
        // comes before "x".
        qm::test::dropText(memo->viewport(), QPoint(2, 2), &data); // before the first character
        QCOMPARE(textOf(*memo), std::string("a\nb\rc\r\ndx\r\ny"));
        return;
    }
    QApplication::clipboard()->setText(pasted);
    if (how == "Ctrl+V")
        QTest::keyClick(memo.get(), Qt::Key_V, Qt::ControlModifier);
    else if (how == "Shift+Insert")
        QTest::keyClick(memo.get(), Qt::Key_Insert, Qt::ShiftModifier);
    else
        memo->paste();
    // Every line end is kept as pasted, right after "x".
    QCOMPARE(textOf(*memo), std::string("xa\nb\rc\r\nd\r\ny"));
    // One step to undo.
    QTest::keyClick(memo.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(textOf(*memo), std::string("x\r\ny"));
}

void TextAreaKeysTest::pasteSavedByteForByte()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/pasted.txt";
    // The handler stands in for the save dialog and returns the temporary path; it is reset right
    // after the click so later tests do not inherit it.
    qm::SaveDialog::setHandler([&](const qm::SaveDialogRequest&) { return std::optional<QString>(path); });
    TForm1 form(*western);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Memo_Txt->setFocus();
    // Plain ASCII with LF and lone CR: the same bytes in windows-1252, so any difference in the
    // file comes from line-end handling.
    QApplication::clipboard()->setText(QStringLiteral("a\nb\rc"));
    QTest::keyClick(form.Memo_Txt, Qt::Key_V, Qt::ControlModifier);
    // The click on Button1 is what writes the file; the test only reads back the path the handler
    // gave.
    form.Button1->click();
    qm::SaveDialog::setHandler(nullptr);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("a\nb\rc"));
}

void TextAreaKeysTest::textChangedAfterWholeReplacement()
{
    QSignalSpy changed(memo.get(), &QsciScintilla::textChanged);
    // As a merge puts its text in.
    std::unique_ptr<TMemo::Replacement> replacement = memo->beginReplacement();
    QVERIFY(replacement->append("one\r\n", 5));
    QVERIFY(replacement->append("two\r\n", 5));
    memo->finishReplacement(std::move(replacement));
    QCOMPARE(textOf(*memo), std::string("one\r\ntwo\r\n"));
    // QTRY_VERIFY keeps handling events until its timeout, so a signal sent later through the
    // event queue also passes.
    QTRY_VERIFY(changed.count() >= 1); // at once, or once the events are handled
    changed.clear();
    memo->setUtf8Text("other");
    QTRY_VERIFY(changed.count() >= 1); // at once, or once the events are handled
    changed.clear();
    // Clearing must also be told, and leave an empty text.
    memo->Clear();
    QTRY_VERIFY(changed.count() >= 1); // at once, or once the events are handled
    QCOMPARE(textOf(*memo), std::string());
}

void TextAreaKeysTest::noRectangularSelection_data()
{
    QTest::addColumn<int>("modifiers"); // held while the mouse drags, or with the keys
    QTest::addColumn<bool>("mouse");
    for (const auto& [name, modifiers] :
         {std::pair{"Ctrl", int(Qt::ControlModifier)}, std::pair{"Alt", int(Qt::AltModifier)},
          std::pair{"Meta", int(Qt::MetaModifier)},
          std::pair{"Alt+Shift", int(Qt::AltModifier | Qt::ShiftModifier)},
          std::pair{"Ctrl+Alt", int(Qt::ControlModifier | Qt::AltModifier)}}) {
        // Each modifier makes two rows: a mouse drag holding it, and arrow keys with it plus
        // Shift, since arrows select only with Shift.
        QTest::newRow(qPrintable(QStringLiteral("%1+drag").arg(QLatin1String(name)))) << modifiers << true;
        QTest::newRow(qPrintable(QStringLiteral("%1+Shift+arrows").arg(QLatin1String(name))))
            << (modifiers | int(Qt::ShiftModifier)) << false;
    }
}

// A plain edit box makes no rectangles and no second selection: a drag over the second column
// of three rows, or the keys, with any modifier, select a run of text, and copying it and pasting
// it at the start puts in that run once.
void TextAreaKeysTest::noRectangularSelection()
{
    QFETCH(int, modifiers);
    QFETCH(bool, mouse);
    // Line starts are 0, 6 and 12; position 1 is b, 8 is g and 14 is k, so a drag from 1 to 14
    // crosses the second column of all three rows.
    const std::string text = "abcd\r\nefgh\r\nijkl";
    memo->setUtf8Text(text);
    QApplication::clipboard()->clear();
    const auto mods = Qt::KeyboardModifiers(modifiers);
    const auto pointOf = [&](long position) {
        return QPoint(int(memo->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, position)),
                      int(memo->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, position)) + 3);
    };
    if (mouse) {
        QWidget* viewport = memo->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, mods, pointOf(1));
        QTest::mouseMove(viewport, pointOf(8));
        QTest::mouseMove(viewport, pointOf(14));
        QTest::mouseRelease(viewport, Qt::LeftButton, mods, pointOf(14));
        // A click with the modifier adds no second caret either.
        QTest::mouseClick(viewport, Qt::LeftButton, mods, pointOf(3));
        QTest::mouseClick(viewport, Qt::LeftButton, mods, pointOf(9));
    } else {
        // From 1, Down, Down and Right reach 14, so a plain run selection covers
        // "bcd\r\nefgh\r\nij".
        memo->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 1UL);
        for (int k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right})
            QTest::keyClick(memo.get(), Qt::Key(k), mods);
    }
    // Whatever was done, there must be one plain selection and no rectangle, and the text must be
    // untouched.
    QCOMPARE(memo->SendScintilla(QsciScintillaBase::SCI_SELECTIONISRECTANGLE), 0L);
    QCOMPARE(memo->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONS), 1L);
    QCOMPARE(textOf(*memo), text);
    const long from = memo->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
    const long to = memo->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
    QTest::keyClick(memo.get(), Qt::Key_C, Qt::ControlModifier);
    // With an empty selection nothing new is copied, so the clipboard is cleared and the paste
    // below inserts nothing; the expected text is then just the original.
    if (from != to)
        QCOMPARE(QApplication::clipboard()->text().toStdString(),
                 text.substr(std::size_t(from), std::size_t(to - from)));
    else
        QApplication::clipboard()->clear();
    memo->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
    QTest::keyClick(memo.get(), Qt::Key_V, Qt::ControlModifier);
    // The run must appear once, ahead of the whole original text, not spread row by row.
    QCOMPARE(textOf(*memo), text.substr(std::size_t(from), std::size_t(to - from)) + text);
    QTest::keyClick(memo.get(), Qt::Key_Z, Qt::ControlModifier);
    // The paste is a single undo step.
    QCOMPARE(textOf(*memo), text);
}

// A rectangle another program put on the clipboard goes in as the run of text it holds.
void TextAreaKeysTest::rectangleOnClipboardPastedAsText()
{
    memo->setUtf8Text("abcd\r\nefgh\r\nijkl");
    // The clipboard takes ownership of the QMimeData passed to setMimeData, so it is not deleted
    // here.
    auto* data = new QMimeData;
    data->setText(QStringLiteral("b\r\nf\r\nj"));
    // Column-selection markers from Scintilla and from other programs; with them present the text
    // must still go in as one run.
    data->setData(QStringLiteral("text/x-qscintilla-rectangular"), QByteArray());
    data->setData(QStringLiteral("MSDEVColumnSelect"), QByteArray());
    QApplication::clipboard()->setMimeData(data);
    memo->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
    QTest::keyClick(memo.get(), Qt::Key_V, Qt::ControlModifier);
    // Pasted at 0 as a run, "b\r\nf\r\nj" lands before "abcd", instead of one letter going into
    // each row.
    QCOMPARE(textOf(*memo), std::string("b\r\nf\r\njabcd\r\nefgh\r\nijkl"));
    QCOMPARE(memo->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONS), 1L);
}

QM_TEST_MAIN(TextAreaKeysTest)
#include "tst_text_area_keys.moc"
