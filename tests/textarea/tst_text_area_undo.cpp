// SPDX-License-Identifier: GPL-3.0-or-later
// Deleting the whole text and undoing it: the text area shows a new document for the deletion
// and the old one again for the undo; to the user it behaves as a plain editor control would,
// byte for byte, caret and undo history included.
#include "TestMain.h"

#include "Memo.h"
#include "SaveDialog.h"
#include "Unit1.h"
#include "text/encoding/CodePage.h"

#include <QAccessibleEvent>
#include <QClipboard>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace {

using Sci = QsciScintillaBase;

// Reads the whole document: SCI_GETTEXT writes a terminating NUL, so a 5-byte document needs a
// 6-byte buffer, and the extra byte is popped before returning.
std::string textOf(const QsciScintillaBase& editor)
{
    const long length = editor.SendScintilla(Sci::SCI_GETLENGTH);
    std::string text(std::size_t(length) + 1, '\0');
    editor.SendScintilla(Sci::SCI_GETTEXT, static_cast<unsigned long>(length + 1), text.data());
    text.pop_back();
    return text;
}

// A TMemo takes the text through its own setUtf8Text; a plain control is filled by hand so that
// both start from the given bytes with nothing to undo.
void putText(QsciScintillaBase& editor, const std::string& text)
{
    if (auto* memo = qobject_cast<TMemo*>(&editor)) {
        memo->setUtf8Text(text);
        return;
    }
    // Collection is off while the text goes in, so clearing and appending leave no undo actions,
    // and the buffer is emptied in case anything was already recorded.
    editor.SendScintilla(Sci::SCI_SETUNDOCOLLECTION, 0UL);
    editor.SendScintilla(Sci::SCI_CLEARALL);
    editor.SendScintilla(Sci::SCI_APPENDTEXT, static_cast<unsigned long>(text.size()), text.data());
    editor.SendScintilla(Sci::SCI_EMPTYUNDOBUFFER);
    editor.SendScintilla(Sci::SCI_SETUNDOCOLLECTION, 1UL);
    // The plain control starts with its caret at the beginning, with no selection.
    editor.SendScintilla(Sci::SCI_GOTOPOS, 0UL);
}

// One step of a script: A select all, D Delete, B Backspace, X Ctrl+X, K Shift+Delete,
// R Return, V Ctrl+V, Z Ctrl+Z, Y Ctrl+Y, E Ctrl+End, P a part selected, M all but the first and
// last ten bytes selected, < > % the undo, redo
// and cut commands (as the context menu gives them), ! an undo sent to the control directly;
// a lower-case letter types itself.
void act(QsciScintillaBase& editor, char step)
{
    const auto ctrl = Qt::ControlModifier;
    switch (step) {
    case 'A':
        QTest::keyClick(&editor, Qt::Key_A, ctrl);
        break;
    case 'D':
        QTest::keyClick(&editor, Qt::Key_Delete);
        break;
    case 'B':
        QTest::keyClick(&editor, Qt::Key_Backspace);
        break;
    case 'X':
        QTest::keyClick(&editor, Qt::Key_X, ctrl);
        break;
    case 'K':
        QTest::keyClick(&editor, Qt::Key_Delete, Qt::ShiftModifier);
        break;
    case 'R':
        QTest::keyClick(&editor, Qt::Key_Return);
        break;
    case 'V':
        QTest::keyClick(&editor, Qt::Key_V, ctrl);
        break;
    case 'Z':
        QTest::keyClick(&editor, Qt::Key_Z, ctrl);
        break;
    case 'Y':
        QTest::keyClick(&editor, Qt::Key_Y, ctrl);
        break;
    case 'E':
        QTest::keyClick(&editor, Qt::Key_End, ctrl);
        break;
    case 'P':
        // In kText the three CJK characters take nine UTF-8 bytes and the space the tenth, so
        // bytes 10 to 13 select "one".
        editor.SendScintilla(Sci::SCI_SETSEL, 10UL, 13L);
        break;
    case 'M':
        // Keeps ten bytes at each end out of the selection; the large text's rows use it so that
        // most, but not all, of the text goes.
        editor.SendScintilla(Sci::SCI_SETSEL, 10UL, editor.SendScintilla(Sci::SCI_GETLENGTH) - 10);
        break;
    case '!':
        editor.SendScintilla(Sci::SCI_UNDO);
        break;
    case '<':
    case '>':
    case '%': {
        // Only the plain control receives the message; a TMemo is driven through its own undo,
        // redo and cut methods instead.
        const unsigned int message = step == '<' ? Sci::SCI_UNDO : step == '>' ? Sci::SCI_REDO : Sci::SCI_CUT;
        if (auto* memo = qobject_cast<TMemo*>(&editor))
            step == '<' ? memo->undo() : step == '>' ? memo->redo() : memo->cut();
        else
            editor.SendScintilla(message);
        break;
    }
    default:
        // Any other character, such as a lower-case letter, is clicked as the key of that
        // character, so it is typed.
        QTest::keyClick(&editor, step);
        break;
    }
    // Pending events are handled before the caller reads the state, so work queued by a step is
    // done when the two controls are compared.
    QCoreApplication::processEvents();
}

// A snapshot of what the user can see and use; the defaulted comparison needs the text, caret,
// anchor and both undo flags to match.
struct State
{
    std::string text;
    long caret, anchor;
    bool canUndo, canRedo;
    bool operator==(const State&) const = default;
};

State stateOf(const QsciScintillaBase& editor)
{
    // SCI_CANUNDO and SCI_CANREDO give numbers, turned into bools here so that any nonzero result
    // compares equal.
    return {textOf(editor), editor.SendScintilla(Sci::SCI_GETCURRENTPOS),
            editor.SendScintilla(Sci::SCI_GETANCHOR), editor.SendScintilla(Sci::SCI_CANUNDO) != 0,
            editor.SendScintilla(Sci::SCI_CANREDO) != 0};
}

QByteArray describe(const State& s)
{
    // Percent-encoding makes CR, LF and multi-byte characters readable in a failure message:
    // "a\r\n" prints as "a%0D%0A".
    return QByteArray::fromStdString(s.text).toPercentEncoding() + " caret " + QByteArray::number(s.caret) +
           " anchor " + QByteArray::number(s.anchor) + (s.canUndo ? " undo" : "") +
           (s.canRedo ? " redo" : "");
}

// Mixes three-byte UTF-8 characters, CRLF line ends, an empty line and a last line without a line
// end.
const std::string kText = "第一行 one\r\nline two\r\n\r\nlast";

// Large enough that deleting most of it is done by a new document too.
std::string largeText()
{
    std::string text;
    // One copy with its CRLF is 33 bytes, so the loop stops at 158876 copies, 5242908 bytes, the
    // first count at or above 5 MiB.
    while (text.size() < 5 * 1024 * 1024)
        text += kText + "\r\n";
    return text;
}

} // namespace

// Each test gets a fresh, shown and focused TMemo from init, which cleanup destroys.
class TextAreaUndoTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void asPlainControl_data();
    void asPlainControl();
    void wholeDeletionKeepsDocument_data();
    void wholeDeletionKeepsDocument();
    void cutGivesClipboardText();
    void changesTold();
    void saveWritesShownText_data();
    void saveWritesShownText();
    void newTextDropsHistory();

private:
    // Handed to TForm1 in saveWritesShownText, where the saved bytes are expected in this code
    // page: é as the single byte 0xE9.
    std::unique_ptr<qm::CodePage> western = qm::CodePage::open("windows-1252");
    std::unique_ptr<TMemo> memo;
};

void TextAreaUndoTest::init()
{
    memo = std::make_unique<TMemo>();
    memo->resize(400, 300);
    memo->show();
    // Key clicks only reach a window that is exposed and focused, so init waits for exposure
    // before giving focus.
    QVERIFY(QTest::qWaitForWindowExposed(memo.get()));
    memo->setFocus();
    // Gives Ctrl+V the same known text in both controls of asPlainControl.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
}

void TextAreaUndoTest::cleanup()
{
    memo.reset();
}

void TextAreaUndoTest::asPlainControl_data()
{
    // Each script is a string of act's step letters, run on both controls from the given text.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("script");
    const QByteArray text = QByteArray::fromStdString(kText);
    QTest::newRow("delete, undo") << text << QByteArray("ADZ");
    QTest::newRow("delete, undo, redo, undo, redo") << text << QByteArray("ADZYZY");
    // The extra Z and Y presses run past the ends of the history, where both controls must stay as
    // they are.
    QTest::newRow("more undo and redo than there is") << text << QByteArray("ADZZZYYYZ");
    QTest::newRow("typing after the delete, undone") << text << QByteArray("ADabcZZ");
    QTest::newRow("typing after the delete, undone, redone") << text << QByteArray("ADabcRdZZZYYY");
    QTest::newRow("typing over all") << text << QByteArray("AxyZZYY");
    QTest::newRow("Return over all") << text << QByteArray("ARZY");
    QTest::newRow("Backspace over all") << text << QByteArray("ABZY");
    QTest::newRow("Ctrl+X") << text << QByteArray("AXZY");
    QTest::newRow("Shift+Delete") << text << QByteArray("AKZY");
    QTest::newRow("paste over all") << text << QByteArray("AVZYZ");
    QTest::newRow("menu commands") << text << QByteArray("A%<><");
    QTest::newRow("undo sent directly") << text << QByteArray("AD!Y!");
    QTest::newRow("history before the delete") << text << QByteArray("qEwADZZZYYY");
    QTest::newRow("typing after the undo drops the redo") << text << QByteArray("ADZqYZZY");
    QTest::newRow("two deletions") << text << QByteArray("ADxADZZZYYZ");
    QTest::newRow("delete again after undo") << text << QByteArray("ADZADZYZ");
    QTest::newRow("undo within, then delete") << text << QByteArray("ADabZADZZY");
    QTest::newRow("part of the text") << text << QByteArray("PDZYAZ");
    QTest::newRow("one byte") << QByteArray("x") << QByteArray("ADZYZ");
    QTest::newRow("lone line ends") << QByteArray("a\nb\rc\r\n") << QByteArray("EADZ");
    // Starts from no bytes at all, so select all and Delete remove nothing.
    QTest::newRow("empty text") << QByteArray() << QByteArray("ADZaAbZZ");
    const QByteArray large = QByteArray::fromStdString(largeText());
    QTest::newRow("most of a large text") << large << QByteArray("EMDZYZ");
    QTest::newRow("typing over most of a large text") << large << QByteArray("MxyZZYY");
    // Typing before and after a deletion of nothing, then undoing and redoing across it.
    QTest::newRow("typing before and after, apart") << QByteArray() << QByteArray("abADZcZZY");
}

// The text area against a plain editor control given the same keys: the same bytes, caret,
// selection and undo and redo after every step.
void TextAreaUndoTest::asPlainControl()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, script);
    QsciScintillaBase plain;
    // Set up like the text area: UTF-8, CRLF for Return, and pasted line ends kept as they are.
    plain.SendScintilla(Sci::SCI_SETCODEPAGE, static_cast<unsigned long>(Sci::SC_CP_UTF8));
    plain.SendScintilla(Sci::SCI_SETEOLMODE, static_cast<unsigned long>(Sci::SC_EOL_CRLF));
    plain.SendScintilla(Sci::SCI_SETPASTECONVERTENDINGS, 0UL);
    putText(plain, text.toStdString());
    putText(*memo, text.toStdString());
    for (qsizetype i = 0; i < script.size(); ++i) {
        act(plain, script[i]);
        act(*memo, script[i]);
        // States are compared after every step, so a difference is reported at the step where it
        // first shows rather than only at the end.
        const State expected = stateOf(plain), actual = stateOf(*memo);
        if (!(actual == expected))
            QFAIL("after step " + QByteArray::number(i) + " '" + script[i] + "': " + describe(actual) +
                  ", expected " + describe(expected));
    }
}

void TextAreaUndoTest::wholeDeletionKeepsDocument_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("keys");
    const QByteArray text = QByteArray::fromStdString(kText), large = QByteArray::fromStdString(largeText());
    QTest::newRow("Delete") << text << QByteArray("AD");
    QTest::newRow("typing") << text << QByteArray("At");
    QTest::newRow("paste") << text << QByteArray("AV");
    QTest::newRow("most of a large text") << large << QByteArray("MD");
}

// The old document itself is shown again, not a copy of its text.
void TextAreaUndoTest::wholeDeletionKeepsDocument()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, keys);
    memo->setUtf8Text(text.toStdString());
    // The document in use before the keys, compared by pointer: a copy of the text in a new
    // document would not match.
    void* const old = memo->SendScintillaPtrResult(Sci::SCI_GETDOCPOINTER);
    for (const char step : keys)
        act(*memo, step);
    // Deleting, typing over or pasting over the selected text must put a different document in
    // place.
    QVERIFY(memo->SendScintillaPtrResult(Sci::SCI_GETDOCPOINTER) != old);
    act(*memo, 'Z');
    QCOMPARE(memo->SendScintillaPtrResult(Sci::SCI_GETDOCPOINTER), old);
    // Besides being the same document, the old document must still hold the given bytes.
    QCOMPARE(textOf(*memo), text.toStdString());
}

void TextAreaUndoTest::cutGivesClipboardText()
{
    memo->setUtf8Text(kText);
    act(*memo, 'A');
    act(*memo, 'X');
    // Ctrl+X on the whole text puts all of it, multi-byte characters and CRLFs included, on the
    // clipboard and leaves the document empty.
    QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(kText));
    QCOMPARE(textOf(*memo), std::string());
}

// The text changes, and a screen reader is told, as for any other change.
void TextAreaUndoTest::changesTold()
{
    // Counts textChanged emissions per step; the list below collects what the screen reader is
    // told.
    QSignalSpy changed(memo.get(), &QsciScintilla::textChanged);
    QStringList told;
    qm::ReaderAnnouncements::setHandler([&](QAccessibleEvent* event) {
        if (event->type() == QAccessible::TextRemoved)
            told << "removed " + static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
        else if (event->type() == QAccessible::TextInserted)
            told << "inserted " + static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    });
    memo->setUtf8Text(kText);
    // Events from setting the text are handled now, so they do not fall into the first step's
    // lists.
    QCoreApplication::processEvents();
    const QString text = QString::fromStdString(kText);
    for (const char step : {'A', 'D', 'Z', 'Y', 'Z'}) {
        changed.clear();
        told.clear();
        act(*memo, step);
        // Select all changes no text, so nothing is checked for it.
        if (step == 'A')
            continue;
        // Waits, handling events, until the text is reported changed at least once.
        QTRY_VERIFY(changed.count() >= 1);
        // Delete and the redo remove the whole of kText; each undo brings it back as one
        // insertion.
        const QString expected = (step == 'D' || step == 'Y' ? "removed " : "inserted ") + text;
        QVERIFY2(told.contains(expected), qPrintable(told.join(" | ")));
    }
    // The handler captures locals of this test, so it is removed before they go.
    qm::ReaderAnnouncements::setHandler(nullptr);
}

void TextAreaUndoTest::saveWritesShownText_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("saved");
    // The UTF-8 "caf\xc3\xa9" is expected on disk as four windows-1252 bytes, with é as 0xE9.
    QTest::newRow("after the undo") << QByteArray("ADZ") << QByteArray("caf\xe9\r\ntwo\r\n");
    // After the deletion the file holds no bytes.
    QTest::newRow("after the delete") << QByteArray("AD") << QByteArray();
    QTest::newRow("after typing") << QByteArray("ADab") << QByteArray("ab");
    QTest::newRow("after undo and redo") << QByteArray("AxZYZ") << QByteArray("caf\xe9\r\ntwo\r\n");
}

void TextAreaUndoTest::saveWritesShownText()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, saved);
    QTemporaryDir dir;
    const QString path = dir.path() + "/saved.txt";
    // The save dialog is answered with the temporary path, so no dialog is shown and the file
    // lands where the test reads it.
    qm::SaveDialog::setHandler([&](const qm::SaveDialogRequest&) { return std::optional<QString>(path); });
    TForm1 form(*western);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Memo_Txt->setFocus();
    form.Memo_Txt->setUtf8Text("caf\xc3\xa9\r\ntwo\r\n");
    for (const char step : script)
        act(*form.Memo_Txt, step);
    // The click on Button1 is expected to write the shown text to the returned path.
    form.Button1->click();
    qm::SaveDialog::setHandler(nullptr);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), saved);
}

// A whole new text leaves nothing to undo, also after a deletion was undone or redone.
void TextAreaUndoTest::newTextDropsHistory()
{
    memo->setUtf8Text(kText);
    act(*memo, 'A');
    act(*memo, 'D');
    std::unique_ptr<TMemo::Replacement> replacement = memo->beginReplacement();
    // Five bytes: "new" and CRLF.
    QVERIFY(replacement->append("new\r\n", 5));
    memo->finishReplacement(std::move(replacement));
    // A finished replacement leaves nothing to undo, even with a deletion just made.
    QVERIFY(!memo->SendScintilla(Sci::SCI_CANUNDO));
    act(*memo, 'Z');
    // The undo press must not bring back kText.
    QCOMPARE(textOf(*memo), std::string("new\r\n"));
    act(*memo, 'A');
    act(*memo, 'D');
    act(*memo, 'Z');
    // The new text follows a deletion that was undone, so a redo would otherwise still be there.
    memo->setUtf8Text("other");
    act(*memo, 'Y');
    act(*memo, 'Z');
    QCOMPARE(textOf(*memo), std::string("other"));
}

QM_TEST_MAIN(TextAreaUndoTest)
#include "tst_text_area_undo.moc"
