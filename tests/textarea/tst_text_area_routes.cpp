// SPDX-License-Identifier: GPL-3.0-or-later
// The ways into the text area next to a soft break, through the window: word keys and the
// control's character classes, the redo into a newer document, input-method commits with line
// ends, double and triple clicks, the context menu, and drags and drops at a selection's edges.
// Each row gives the bytes a plain control gives for the same steps; they must be what the text
// area gives out and what is saved.
#include "TestFiles.h"
#include "TestMain.h"

#include "Memo.h"
#include "SaveDialog.h"
#include "Unit1.h"
#include "text/encoding/CodePage.h"

#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <memory>
#include <string>

namespace {

using Sci = QsciScintillaBase;

std::string times(const std::string& piece, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += piece;
    return s;
}

QPoint pointOf(TMemo& memo, long p)
{
    return {int(memo.SendScintilla(Sci::SCI_POINTXFROMPOSITION, 0UL, p)),
            int(memo.SendScintilla(Sci::SCI_POINTYFROMPOSITION, 0UL, p)) + 2};
}

// A mouse event as the window system sends it to the viewport, far in time from the last one
// unless `soon`.
void mouse(QWidget* viewport, QEvent::Type type, QPoint at, Qt::MouseButtons buttons, bool soon = false)
{
    static ulong time = 1000000;
    time += soon ? 10 : 100000;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    event.setTimestamp(time);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

class TextAreaRoutesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void wordKeysClassAsTheControl_data();
    void wordKeysClassAsTheControl();
    void redoIntoANewerDocument_data();
    void redoIntoANewerDocument();
    void inputMethodLineEndAtASoftBreak_data();
    void inputMethodLineEndAtASoftBreak();
    void clicksSelectWholeWordsAndLines_data();
    void clicksSelectWholeWordsAndLines();
    void contextMenuDelete();
    void contextMenuEnabledAsPlain();
    void dragsAtASelectionsEdge_data();
    void dragsAtASelectionsEdge();
    void dragOutMoved();
    void middleButtonPaste_data();
    void middleButtonPaste();

private:
    TMemo& memo() const { return *form->Memo_Txt; }
    std::string text() const { return std::string(memo().utf8Text()); }
    void merge(const std::string& bytes);
    QByteArray saved();
    void keys(const QString& sequence);
    // The text given out and the text saved are `want`, the positions in order.
    void expect(const std::string& want);

    std::unique_ptr<qm::CodePage> utf8 = qm::CodePage::open("UTF-8");
    std::unique_ptr<TForm1> form;
    QTemporaryDir dir;
};

void TextAreaRoutesTest::init()
{
    form = std::make_unique<TForm1>(*utf8);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    memo().setFocus();
}

void TextAreaRoutesTest::cleanup()
{
    TMemo::setSwapBytes(TMemo::kDefaultSwapBytes);
    qm::DragRun::setHandler(nullptr);
    qm::SelectionToPaste::setHandler(nullptr);
    form.reset();
    FileList.reset();
}

void TextAreaRoutesTest::merge(const std::string& bytes)
{
    FileList = std::make_unique<FileNameList>(FileNameList{
        qm::test::writeFile(dir, "long.txt", QByteArray::fromStdString("\xEF\xBB\xBF" + bytes))});
    form->批量读取->click();
    memo().setFocus();
}

QByteArray TextAreaRoutesTest::saved()
{
    const QString path = dir.path() + "/saved.txt";
    QFile::remove(path);
    qm::SaveDialog::setHandler([&](const qm::SaveDialogRequest&) { return std::optional<QString>(path); });
    form->Button1->click();
    qm::SaveDialog::setHandler(nullptr);
    const QByteArray bytes = qm::test::readAll(path);
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : QByteArray("<no mark>") + bytes;
}

void TextAreaRoutesTest::keys(const QString& sequence)
{
    for (const QString& name : sequence.split(u' ', Qt::SkipEmptyParts)) {
        const QKeyCombination key = QKeySequence::fromString(name)[0];
        QTest::keyClick(&memo(), key.key(), key.keyboardModifiers());
    }
}

void TextAreaRoutesTest::expect(const std::string& want)
{
    QCOMPARE(memo().checkPositions(), QString());
    const std::string got = text();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    const auto around = [i](const std::string& s) {
        return QString::fromStdString(s.substr(i > 16 ? i - 16 : 0, 40)).toUtf8().toPercentEncoding(" ");
    };
    QVERIFY2(got == want,
             qPrintable(QStringLiteral("%1 bytes in place of %2, first difference at %3: \"%4\" in "
                                       "place of \"%5\"")
                            .arg(got.size())
                            .arg(want.size())
                            .arg(i)
                            .arg(QString::fromLatin1(around(got)), QString::fromLatin1(around(want)))));
    QCOMPARE(saved(), QByteArray::fromStdString(want));
}

void TextAreaRoutesTest::wordKeysClassAsTheControl_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<std::string>("edited"); // as a plain control leaves it
    QTest::addColumn<long>("caret");         // the text position a plain control leaves the caret at
    const std::string ideographicSpace = "\xE3\x80\x80", noBreakSpace = "\xC2\xA0";
    const std::string zh = times("中", 192) + ideographicSpace + times("文", 10);
    QTest::newRow("Ctrl+Delete over an ideographic space")
        << zh << "Ctrl+Home Ctrl+Delete" << times("文", 10) << 0L;
    QTest::newRow("Ctrl+Right over an ideographic space") << zh << "Ctrl+Home Ctrl+Right" << zh << 579L;
    QTest::newRow("Ctrl+Left from after an ideographic space")
        << zh << "Ctrl+End Ctrl+Left Ctrl+Left" << zh << 579L;
    QTest::newRow("Ctrl+Left over an ideographic space")
        << zh << "Ctrl+End Ctrl+Left Ctrl+Left Ctrl+Left" << zh << 0L;
    const std::string latin = times("é", 288) + noBreakSpace + times("ñ", 10);
    QTest::newRow("Ctrl+Delete over a no-break space")
        << latin << "Ctrl+Home Ctrl+Delete" << times("ñ", 10) << 0L;
    QTest::newRow("Ctrl+Shift+Right over a no-break space")
        << latin << "Ctrl+Home Ctrl+Shift+Right Delete" << times("ñ", 10) << 0L;
    // Punctuation of two widths is a class of its own.
    const std::string bang = times("中", 191) + ideographicSpace + "！文文";
    QTest::newRow("Ctrl+Backspace after full-width punctuation")
        << bang << "Ctrl+Home End Right Ctrl+Backspace" << times("中", 191) + ideographicSpace + "文文"
        << 576L;
    // A zero-width space (Cf) and an unassigned code point are spaces to the control.
    const std::string zwsp = times("x", 576) + "\xE2\x80\x8B" + "yy";
    QTest::newRow("Ctrl+Delete over a zero-width space")
        << zwsp << "Ctrl+Home Ctrl+Delete" << std::string("yy") << 0L;
    const std::string unassigned = times("x", 576) + "\xF0\xB0\x80\x80" + "yy"; // U+30000
    QTest::newRow("Ctrl+Right over an unassigned code point")
        << unassigned << "Ctrl+Home Ctrl+Right" << unassigned << 580L;
}

void TextAreaRoutesTest::wordKeysClassAsTheControl()
{
    QFETCH(std::string, line);
    QFETCH(QString, keys);
    QFETCH(std::string, edited);
    QFETCH(long, caret);
    merge(line);
    QVERIFY(!memo().softBreaks().empty());
    this->keys(keys);
    QCOMPARE(memo().caretInText(), caret);
    expect(edited + "\r\n");
}

void TextAreaRoutesTest::redoIntoANewerDocument_data()
{
    QTest::addColumn<int>("side"); // the selection starts ahead of the first soft break (0) or after it (1)
    QTest::addColumn<long>("before"); // and ends this many bytes before the end
    QTest::newRow("from ahead of the soft break, 4 before the end") << 0 << 4L;
    QTest::newRow("from after the soft break, 4 before the end") << 1 << 4L;
    QTest::newRow("from ahead of the soft break, 6 before the end") << 0 << 6L;
}

// Return over nearly all of the text shows a newer document; undone and redone, the caret stands
// after the line break, and what is typed goes in there.
void TextAreaRoutesTest::redoIntoANewerDocument()
{
    QFETCH(int, side);
    QFETCH(long, before);
    TMemo::setSwapBytes(4096);
    std::string merged = times("long ", 400) + "\r\n";
    for (int i = 0; i < 6; ++i)
        merged += times("plain words ", 300) + "\r\n";
    merge(merged);
    QCOMPARE(memo().softBreaks().at(0), 515L);
    const long end = long(memo().SendScintilla(Sci::SCI_GETLENGTH)) - before;
    memo().SendScintilla(Sci::SCI_SETSEL, static_cast<unsigned long>(515 + side), end);
    keys("Return Ctrl+Z Ctrl+Y x");
    const std::string edited =
        merged.substr(0, 515) + "\r\nx" + merged.substr(merged.size() - std::size_t(before));
    expect(edited);
    QCOMPARE(memo().caretInText(), 518L);
}

void TextAreaRoutesTest::inputMethodLineEndAtASoftBreak_data()
{
    QTest::addColumn<int>("side");        // the caret ahead of the soft break (0) or after it (1)
    QTest::addColumn<QString>("typed");   // typed first
    QTest::addColumn<QString>("preedit"); // shown first, if any
    QTest::addColumn<QString>("commit");
    for (const int side : {0, 1}) {
        const char* at = side ? ", far side" : "";
        QTest::addRow("CR LF%s", at) << side << QString() << QString() << QStringLiteral("\r\n");
        QTest::addRow("one CR LF%s", at) << side << QString() << QString() << QStringLiteral("one\r\n");
        QTest::addRow("LF%s", at) << side << QString() << QString() << QStringLiteral("\n");
        QTest::addRow("x LF after typing%s", at)
            << side << QStringLiteral("ab") << QString() << QStringLiteral("x\n");
        QTest::addRow("CR LF after a pre-edit%s", at)
            << side << QString() << QStringLiteral("zh") << QStringLiteral("\r\n");
    }
}

// What an input method commits is one step to undo with what was typed before it, as in a plain
// control, whatever line ends it holds.
void TextAreaRoutesTest::inputMethodLineEndAtASoftBreak()
{
    QFETCH(int, side);
    QFETCH(QString, typed);
    QFETCH(QString, preedit);
    QFETCH(QString, commit);
    const std::string line = times("b", 700) + "\r\n";
    merge(line);
    QCOMPARE(memo().softBreaks().at(0), 576L);
    memo().SendScintilla(Sci::SCI_SETEMPTYSELECTION, static_cast<unsigned long>(576 + side));
    for (const QChar c : typed)
        QTest::keyClick(&memo(), c.toLatin1());
    if (!preedit.isEmpty()) {
        QInputMethodEvent show(preedit, {{QInputMethodEvent::Cursor, int(preedit.size()), 1}});
        QApplication::sendEvent(&memo(), &show);
    }
    QInputMethodEvent event;
    event.setCommitString(commit);
    QApplication::sendEvent(&memo(), &event);
    const std::string put = typed.toStdString() + commit.toStdString();
    expect(line.substr(0, 576) + put + line.substr(576));
    QCOMPARE(memo().caretInText(), 576 + long(put.size()));
    QTest::keyClick(&memo(), Qt::Key_Z, Qt::ControlModifier);
    expect(line);
    QVERIFY(!memo().isUndoAvailable());
}

void TextAreaRoutesTest::clicksSelectWholeWordsAndLines_data()
{
    QTest::addColumn<std::string>("merged");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<long>("at");          // the document position clicked
    QTest::addColumn<std::string>("left"); // after Delete, as in a plain control
    const std::string digits = times("1234567890", 70) + "\r\n";
    QTest::newRow("double click, digits") << digits << 2 << 2L << std::string("\r\n");
    QTest::newRow("double click, digits on the second row") << digits << 2 << 600L << std::string("\r\n");
    const std::string han = times("中文", 150) + " tail\r\n";
    QTest::newRow("double click, Chinese") << han << 2 << 9L << std::string(" tail\r\n");
    const std::string latin = times("éñ", 200) + " tail\r\n";
    QTest::newRow("double click, two-byte letters") << latin << 2 << 4L << std::string(" tail\r\n");
    const std::string words = times("plain words ", 60) + "\r\nnext\r\n";
    QTest::newRow("triple click, words") << words << 3 << 20L << std::string("next\r\n");
    QTest::newRow("triple click, words on the second row") << words << 3 << 700L << std::string("next\r\n");
}

void TextAreaRoutesTest::clicksSelectWholeWordsAndLines()
{
    QFETCH(std::string, merged);
    QFETCH(int, clicks);
    QFETCH(long, at);
    QFETCH(std::string, left);
    merge(merged);
    QVERIFY(!memo().softBreaks().empty());
    memo().SendScintilla(Sci::SCI_SCROLLRANGE, static_cast<unsigned long>(at), at);
    QWidget* viewport = memo().viewport();
    const QPoint point = pointOf(memo(), at) + QPoint(2, 0);
    mouse(viewport, QEvent::MouseButtonPress, point, Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, point, Qt::NoButton, true);
    mouse(viewport, QEvent::MouseButtonDblClick, point, Qt::LeftButton, true);
    mouse(viewport, QEvent::MouseButtonRelease, point, Qt::NoButton, true);
    if (clicks == 3) {
        mouse(viewport, QEvent::MouseButtonPress, point, Qt::LeftButton, true);
        mouse(viewport, QEvent::MouseButtonRelease, point, Qt::NoButton, true);
    }
    QTest::keyClick(&memo(), Qt::Key_Delete);
    expect(left);
}

// Delete from the menu over a selection from just after a soft break to the line's end.
void TextAreaRoutesTest::contextMenuDelete()
{
    const std::string line = times("b", 700);
    merge(line);
    const long end = long(memo().SendScintilla(Sci::SCI_GETLINEENDPOSITION, 1UL));
    memo().SendScintilla(Sci::SCI_SETSEL, 577UL, end);
    const std::unique_ptr<QMenu> menu(memo().createContextMenu());
    const QList<QAction*> actions = menu->actions();
    const auto named = [&](const QString& name) -> QAction* {
        for (QAction* a : actions)
            if (a->text().remove(u'&') == name)
                return a;
        return nullptr;
    };
    QAction* remove = named(QStringLiteral("Delete"));
    QVERIFY(remove && remove->isEnabled());
    remove->trigger();
    expect(line.substr(0, 576) + "\r\n");
    QTest::keyClick(&memo(), Qt::Key_Z, Qt::ControlModifier);
    expect(line + "\r\n");
}

// Each action enabled as in a plain control: a selection of a soft break alone is none.
void TextAreaRoutesTest::contextMenuEnabledAsPlain()
{
    merge(times("b", 700));
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    memo().SendScintilla(Sci::SCI_SETSEL, 576UL, 577L);
    const auto enabled = [&] {
        const std::unique_ptr<QMenu> menu(memo().createContextMenu());
        QStringList on;
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->isEnabled())
                on << a->text().remove(u'&');
        return on.join(u',');
    };
    QCOMPARE(enabled(), QStringLiteral("Paste,Select All"));
    memo().SendScintilla(Sci::SCI_SETSEL, 570UL, 577L);
    QCOMPARE(enabled(), QStringLiteral("Cut,Copy,Paste,Delete,Select All"));
    memo().SendScintilla(Sci::SCI_SETSEL, 576UL, 577L);
    const std::unique_ptr<QMenu> menu(memo().createContextMenu());
    for (QAction* a : menu->actions())
        if (a->text().remove(u'&') == QStringLiteral("Paste"))
            a->trigger();
    expect(times("b", 576) + "pasted" + times("b", 124) + "\r\n");
    QCOMPARE(enabled(), QStringLiteral("Undo,Paste,Select All"));
}

void TextAreaRoutesTest::dragsAtASelectionsEdge_data()
{
    QTest::addColumn<long>("anchor"); // document positions
    QTest::addColumn<long>("caret");
    QTest::addColumn<long>("target");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<std::string>("edited"); // as a plain control leaves the text, or empty: unchanged
    const std::string line = times("1234567890", 70);
    // Ends where the next row starts; copied to the previous row's end, the same place in the
    // text: a plain control copies it there.
    QTest::newRow("copied to its own end, seen from the other side")
        << 560L << 577L << 576L << true << line.substr(0, 576) + line.substr(560, 16) + line.substr(576);
    QTest::newRow("copied to its own start, seen from the other side")
        << 577L << 600L << 576L << true << line.substr(0, 576) + line.substr(576, 23) + line.substr(576);
    // Ends at a row's end; moved to the next row's start: nothing changes.
    QTest::newRow("moved to its own end, seen from the other side")
        << 560L << 576L << 577L << false << std::string();
    QTest::newRow("moved to its own start, seen from the other side")
        << 600L << 577L << 576L << false << std::string();
    QTest::newRow("moved out of itself across a soft break")
        << 560L << 570L << 590L << false
        << line.substr(0, 560) + line.substr(570, 19) + line.substr(560, 10) + line.substr(589);
}

void TextAreaRoutesTest::dragsAtASelectionsEdge()
{
    QFETCH(long, anchor);
    QFETCH(long, caret);
    QFETCH(long, target);
    QFETCH(bool, copy);
    QFETCH(std::string, edited);
    const std::string line = times("1234567890", 70) + "\r\n";
    merge(line);
    QCOMPARE(memo().softBreaks().at(0), 576L);
    memo().SendScintilla(Sci::SCI_SETSEL, static_cast<unsigned long>(anchor), caret);
    memo().SendScintilla(Sci::SCI_SCROLLRANGE, static_cast<unsigned long>(std::min(anchor, caret) + 2),
                         std::min(anchor, caret) + 2);
    QWidget* viewport = memo().viewport();
    const Qt::DropAction action = copy ? Qt::CopyAction : Qt::MoveAction;
    bool ran = false;
    qm::DragRun::setHandler([&](QMimeData* data) {
        ran = true;
        const QPoint at = pointOf(memo(), target);
        QDragEnterEvent enter(at, action, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, action, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(QPointF(at), action, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return qm::DragOutcome{action, true};
    });
    const long grip = std::min(anchor, caret) + 2;
    const QPoint from = pointOf(memo(), grip) + QPoint(1, 0);
    mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, from + QPoint(40, 0), Qt::LeftButton, true);
    mouse(viewport, QEvent::MouseButtonRelease, from + QPoint(40, 0), Qt::NoButton, true);
    QVERIFY(ran);
    if (edited.empty()) {
        expect(line);
        QVERIFY(!memo().isUndoAvailable());
        QCOMPARE(memo().caretInText(), memo().anchorInText());
    } else {
        expect(edited + "\r\n");
        QTest::keyClick(&memo(), Qt::Key_Z, Qt::ControlModifier);
        expect(line);
    }
}

// Dragged out to another program with a move, the selection goes as Delete takes it.
void TextAreaRoutesTest::dragOutMoved()
{
    const std::string line = times("1234567890", 70) + "\r\n";
    merge(line);
    memo().SendScintilla(Sci::SCI_SETSEL, 577UL, 700L);
    memo().SendScintilla(Sci::SCI_SCROLLRANGE, 579UL, 579L);
    QString dragged;
    qm::DragRun::setHandler([&](QMimeData* data) {
        dragged = data->text();
        return qm::DragOutcome{Qt::MoveAction, false};
    });
    QWidget* viewport = memo().viewport();
    const QPoint from = pointOf(memo(), 579) + QPoint(1, 0);
    mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, from + QPoint(40, 0), Qt::LeftButton, true);
    mouse(viewport, QEvent::MouseButtonRelease, from + QPoint(40, 0), Qt::NoButton, true);
    QCOMPARE(dragged.toStdString(), line.substr(576, 123));
    expect(line.substr(0, 576) + line.substr(699));
    QTest::keyClick(&memo(), Qt::Key_Z, Qt::ControlModifier);
    expect(line);
}

void TextAreaRoutesTest::middleButtonPaste_data()
{
    QTest::addColumn<long>("at");              // the document position pressed
    QTest::addColumn<QByteArray>("selection"); // the X selection; none when null
    QTest::addColumn<std::string>("pasted");   // as a plain control leaves the text
    QTest::addColumn<long>("caret");           // in the text, after the paste
    const std::string b = times("b", 700);
    const auto row = [&](const char* name, long at, const QByteArray& selection, long textAt) {
        const std::string piece = selection.toStdString();
        const std::string pasted = selection.isNull() ? b + "\r\n"
                                                      : b.substr(0, std::size_t(textAt)) + piece +
                                                            b.substr(std::size_t(textAt)) + "\r\n";
        QTest::newRow(name) << at << selection << pasted
                            << (selection.isNull() ? -1L : textAt + long(piece.size()));
    };
    // The first shown row is 576 bytes long: document position 577 starts the second, at text
    // position 576.
    row("text, inside a row", 10, "xyz", 10);
    row("a line end, on the soft break's far side", 577, "\r\n", 576);
    row("a line end, at the row's end", 576, "\r\n", 576);
    row("text ending with a line end, on the far side", 577, "one\r\n", 576);
    row("a line feed starting the text, on the far side", 577, "\nx", 576);
    row("a lone CR, on the far side", 577, "\r", 576);
    row("two-byte letters, on the far side", 577, "\xC3\xA9\xC3\xB1", 576);
    row("no X selection: nothing happens", 10, QByteArray(), 10);
}

// The middle button pastes the X selection where it is pressed, in text positions, as one step to
// undo, the caret after it (offscreen has no X selection: the seam stands in for it).
void TextAreaRoutesTest::middleButtonPaste()
{
    QFETCH(long, at);
    QFETCH(QByteArray, selection);
    QFETCH(std::string, pasted);
    QFETCH(long, caret);
    const std::string line = times("b", 700) + "\r\n";
    merge(line);
    QVERIFY(memo().softBreaks().isBreak(576));
    QMimeData data;
    data.setText(QString::fromUtf8(selection));
    if (!selection.isNull())
        qm::SelectionToPaste::setHandler([&](const int&) -> const QMimeData* { return &data; });
    memo().selectInText(3, 3);
    memo().SendScintilla(Sci::SCI_SCROLLRANGE, static_cast<unsigned long>(at), at);
    QWidget* viewport = memo().viewport();
    const QPoint point = pointOf(memo(), at) + QPoint(1, 0);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(point), QPointF(viewport->mapToGlobal(point)), Qt::MiddleButton,
                          type == QEvent::MouseButtonPress ? Qt::MiddleButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    expect(pasted);
    QCOMPARE(memo().caretInText(), caret < 0 ? 3L : caret);
    QCOMPARE(memo().anchorInText(), memo().caretInText());
    QTest::keyClick(&memo(), Qt::Key_Z, Qt::ControlModifier);
    expect(line);
}

QM_TEST_MAIN(TextAreaRoutesTest)
#include "tst_text_area_routes.moc"
