// SPDX-License-Identifier: GPL-3.0-or-later
// A line too long to lay out is shown cut into pieces, and the text stays exactly what was
// merged and typed: what is saved, copied, counted, read by a screen reader and undone.
#include "DropText.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "Memo.h"
#include "SaveDialog.h"
#include "StatusBar.h"
#include "Unit1.h"
#include "text/encoding/CodePage.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>

#include <memory>
#include <string>

namespace {

// A line of `bytes` bytes or a little more, without a line end: words, Chinese without spaces,
// and characters of four bytes.
std::string longLine(std::size_t bytes)
{
    static const char* const pieces[] = {"plain words ", "中文字符没有空格", "\xF0\x9F\x98\x80", "x"};
    std::string s;
    for (std::size_t i = 0; s.size() < bytes; ++i)
        s += pieces[i % 4];
    return s;
}

// The soft breaks of a whole text as the rule gives them, one byte after the other: a line's
// first row is cut from qm::longLineBytes() on, the rows after it from qm::kRowBytes on.
std::vector<long> breaksByRule(const std::string& text)
{
    std::vector<long> at;
    long run = 0, written = 0;
    bool afterSpace = false, firstRow = true;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        ++written;
        if (c == '\n' || c == '\r') {
            run = 0;
            afterSpace = false;
            firstRow = true;
            continue;
        }
        const long due = firstRow ? qm::longLineBytes() : std::min(qm::longLineBytes(), qm::kRowBytes);
        if (run >= due && (c & 0xC0) != 0x80 && (afterSpace || run >= due + qm::kLongLineSlack)) {
            at.push_back(written - 1);
            ++written;
            run = 0;
            firstRow = false;
        }
        ++run;
        afterSpace = c == ' ';
    }
    return at;
}

std::size_t countLines(const std::string& text)
{
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++lines;
    return lines + (text.empty() || text.back() == '\n' || text.back() == '\r' ? 0 : 1);
}

// The control's own bytes.
std::string documentOf(TMemo& memo)
{
    const long length = memo.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    std::string s(std::size_t(length) + 1, '\0');
    memo.SendScintilla(QsciScintillaBase::SCI_GETTEXT, static_cast<unsigned long>(length + 1), s.data());
    s.resize(std::size_t(length));
    return s;
}

// The control holds the text with a line feed at each soft break and nothing else.
bool consistent(TMemo& memo, const std::string& text)
{
    const qm::SoftBreaks& soft = memo.softBreaks();
    std::string shown;
    std::size_t from = 0;
    for (std::size_t i = 0; i < soft.count(); ++i) {
        const std::size_t at = std::size_t(soft.at(i)) - i;
        shown.append(text, from, at - from);
        shown += '\n';
        from = at;
    }
    shown.append(text, from);
    return documentOf(memo) == shown;
}

// What the text area told a screen reader of changes to its text.
QList<std::pair<QAccessible::Event, std::pair<int, QString>>> told;

void tell(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::TextInserted) {
        auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        told.push_back({e->type(), {e->changePosition(), e->textInserted()}});
    } else if (event->type() == QAccessible::TextRemoved) {
        auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        told.push_back({e->type(), {e->changePosition(), e->textRemoved()}});
    }
}

QAccessibleTextInterface* readerOf(TMemo& memo)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&memo);
    return iface ? iface->textInterface() : nullptr;
}

} // namespace

class LongLinesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void mergedBytesKept_data();
    void mergedBytesKept();
    void editAtASoftBreak_data();
    void editAtASoftBreak();
    void returnAtASoftBreakTakesItsPlace();
    void undoAndRedoAcrossSoftBreaks();
    void mostOfALongLineDeletedAndUndone();
    void readerSeesTheText();
    void readerIsToldOfEditsAtASoftBreak();
    void textPutInWholeIsBrokenToo();
    void piecesBreakAsTheWhole_data();
    void piecesBreakAsTheWhole();
    void redoAfterNearWholeDeletionTypedOver_data();
    void redoAfterNearWholeDeletionTypedOver();
    void caretAfterNearWholeDeletion();
    void wholeShownRowDeleted_data();
    void wholeShownRowDeleted();
    void wordKeysAcrossSoftBreaks_data();
    void wordKeysAcrossSoftBreaks();
    void linesJoinedIntoALongOne();
    void longLineMadeAfterLoading_data();
    void longLineMadeAfterLoading();
    void inputMethodAtASoftBreak_data();
    void inputMethodAtASoftBreak();
    void ordinaryLinesAsAPlainControl();

private:
    // Merges one file holding `bytes` (after a UTF-8 mark) through the window.
    void merge(const std::string& bytes);
    // Merges files of these bytes (each after a UTF-8 mark), in order.
    void mergeFiles(const std::vector<std::string>& files);
    // No shown line is much longer than the limit.
    void shownLinesShort();
    std::string text() const { return std::string(memo().utf8Text()); }
    TMemo& memo() const { return *form->Memo_Txt; }
    // The first soft break's position, where the tests edit.
    long firstBreak() const { return memo().softBreaks().at(0); }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&memo(), Qt::Key(k), modifiers);
    }
    void caretTo(long position)
    {
        memo().SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(position));
    }
    QByteArray saved();
    // Text dropped from elsewhere at the caret's place on the screen.
    void dropAtCaret(const QString& dropped);

    std::unique_ptr<qm::CodePage> utf8 = qm::CodePage::open("UTF-8");
    std::unique_ptr<TForm1> form;
    QTemporaryDir dir;
};

void LongLinesTest::init()
{
    form = std::make_unique<TForm1>(*utf8);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    memo().setFocus();
}

void LongLinesTest::cleanup()
{
    TMemo::setSwapBytes(TMemo::kDefaultSwapBytes);
    qm::setLongLineBytes(512);
    form.reset();
    FileList.reset();
}

void LongLinesTest::merge(const std::string& bytes)
{
    FileList = std::make_unique<FileNameList>(FileNameList{
        qm::test::writeFile(dir, "long.txt", QByteArray::fromStdString("\xEF\xBB\xBF" + bytes))});
    form->批量读取->click();
    memo().setFocus();
}

void LongLinesTest::mergeFiles(const std::vector<std::string>& files)
{
    FileNameList names;
    for (std::size_t i = 0; i < files.size(); ++i)
        names.push_back(qm::test::writeFile(dir, QStringLiteral("%1.txt").arg(i + 1),
                                            QByteArray::fromStdString("\xEF\xBB\xBF" + files[i])));
    FileList = std::make_unique<FileNameList>(std::move(names));
    form->批量读取->click();
    memo().setFocus();
}

void LongLinesTest::shownLinesShort()
{
    const long lines = memo().SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    long longest = 0;
    for (long l = 0; l < lines; ++l)
        longest = std::max(
            longest, memo().SendScintilla(QsciScintillaBase::SCI_LINELENGTH, static_cast<unsigned long>(l)));
    QVERIFY2(longest <= 2 * (qm::longLineBytes() + qm::kLongLineSlack) + 4,
             qPrintable(QString::number(longest)));
}

QByteArray LongLinesTest::saved()
{
    const QString path = dir.path() + "/saved.txt";
    QFile::remove(path);
    qm::SaveDialog::setHandler([&](const qm::SaveDialogRequest&) { return std::optional<QString>(path); });
    form->Button1->click();
    qm::SaveDialog::setHandler(nullptr);
    const QByteArray bytes = qm::test::readAll(path);
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : QByteArray("<no mark>") + bytes;
}

void LongLinesTest::mergedBytesKept_data()
{
    QTest::addColumn<std::string>("file");
    QTest::addColumn<std::string>("merged");
    QTest::addColumn<bool>("broken"); // shown with soft breaks
    const std::string line = longLine(5000);
    QTest::newRow("one long line, no line end") << line << line + "\r\n" << true;
    QTest::newRow("between short lines, lone LF and CR") << "a\n" + line + "\rb"
                                                         << "a\r\n" + line + "\r\nb\r\n"
                                                         << true;
    QTest::newRow("two long lines") << line + "\r\n" + line << line + "\r\n" + line + "\r\n" << true;
    std::string han;
    while (han.size() < 4000)
        han += "汉";
    QTest::newRow("Chinese only, no space") << han << han + "\r\n" << true;
    const std::string justShort = std::string(std::size_t(qm::longLineBytes()) - 1, 'y');
    QTest::newRow("just short enough") << justShort << justShort + "\r\n" << false;
}

void LongLinesTest::mergedBytesKept()
{
    QFETCH(std::string, file);
    QFETCH(std::string, merged);
    QFETCH(bool, broken);
    merge(file);
    QCOMPARE(text(), merged);
    QCOMPARE(memo().softBreaks().empty(), !broken);
    QVERIFY(consistent(memo(), merged));
    // No piece the control lays out is much longer than the limit.
    const long lines = memo().SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    for (long l = 0; l < lines; ++l)
        QVERIFY(memo().SendScintilla(QsciScintillaBase::SCI_LINELENGTH, static_cast<unsigned long>(l)) <=
                qm::longLineBytes() + qm::kLongLineSlack + 4);
    QCOMPARE(memo().lineCount(), countLines(merged));
    QCOMPARE(form->StatusBar1->panelText(1), QStringLiteral("共:%1行").arg(countLines(merged)));
    QCOMPARE(saved(), QByteArray::fromStdString(merged));
    memo().SendScintilla(QsciScintillaBase::SCI_SELECTALL);
    key(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(merged));
}

void LongLinesTest::dropAtCaret(const QString& dropped)
{
    const long caret = memo().SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    memo().SendScintilla(QsciScintillaBase::SCI_SCROLLCARET);
    const QPoint at(int(memo().SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, caret)),
                    int(memo().SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, caret)) + 2);
    QCOMPARE(memo().SendScintilla(QsciScintillaBase::SCI_POSITIONFROMPOINTCLOSE,
                                  static_cast<unsigned long>(at.x()), long(at.y())),
             caret);
    QMimeData data;
    data.setText(dropped);
    qm::test::dropText(memo().viewport(), at, &data);
}

void LongLinesTest::editAtASoftBreak_data()
{
    // Where the caret stands: just ahead of the first soft break (0) or just after it (1),
    // `select` bytes selected from there (across it); then the keys; then what the text is,
    // as an edit at that place in the text itself: `removed` bytes from `from` (relative to
    // the break's place in the text) replaced by `put`; `steps`, how many steps undo it, as in a
    // plain control (which joins a line break with what is typed around it).
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("select");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("removed");
    QTest::addColumn<std::string>("put");
    QTest::addColumn<int>("steps");
    // The line around its first break: "aaa...a |中文..." where | is the break.
    const int line = int(qm::longLineBytes());
    QTest::newRow("type ahead of it") << 0 << 0 << "x" << 0 << 0 << std::string("x") << 1;
    QTest::newRow("type after it") << 1 << 0 << "x" << 0 << 0 << std::string("x") << 1;
    QTest::newRow("Return ahead of it") << 0 << 0 << "\r" << 0 << 0 << std::string("\r\n") << 1;
    QTest::newRow("Return after it") << 1 << 0 << "\r" << 0 << 0 << std::string("\r\n") << 1;
    QTest::newRow("Backspace after it") << 1 << 0 << "\b" << -1 << 1 << std::string() << 1;
    QTest::newRow("Backspace ahead of it") << 0 << 0 << "\b" << -1 << 1 << std::string() << 1;
    QTest::newRow("Delete ahead of it") << 0 << 0 << "D" << 0 << 3 << std::string() << 1;
    QTest::newRow("Delete after it") << 1 << 0 << "D" << 0 << 3 << std::string() << 1;
    QTest::newRow("Left after it, type") << 1 << 0 << "Lx" << -1 << 0 << std::string("x") << 1;
    QTest::newRow("Right ahead of it, type") << 0 << 0 << "Rx" << 3 << 0 << std::string("x") << 1;
    QTest::newRow("Shift+Left after it, type") << 1 << 0 << "lx" << -1 << 1 << std::string("x") << 1;
    QTest::newRow("Shift+Right ahead of it, type") << 0 << 0 << "rx" << 0 << 3 << std::string("x") << 1;
    QTest::newRow("selected across, Delete") << -6 << 13 << "D" << -6 << 12 << std::string() << 1;
    QTest::newRow("selected across, typed over") << -6 << 13 << "y" << -6 << 12 << std::string("y") << 1;
    QTest::newRow("selected across, Backspace") << -6 << 13 << "\b" << -6 << 12 << std::string() << 1;
    QTest::newRow("selected across, cut, pasted back") << -6 << 13 << "XV" << 0 << 0 << std::string() << 2;
    QTest::newRow("Ctrl+Backspace after it") << 1 << 0 << "W" << -line << line << std::string() << 1;
    QTest::newRow("Ctrl+Left after it, type") << 1 << 0 << "Px" << -line << 0 << std::string("x") << 1;
    QTest::newRow("pasted CR ahead of it") << 0 << 0 << "C" << 0 << 0 << std::string("x\r") << 1;
    QTest::newRow("pasted CR after it") << 1 << 0 << "C" << 0 << 0 << std::string("x\r") << 1;
    // A line break typed at the break takes its place: one insertion, joined with what is typed
    // before and after it (S: Shift+Return).
    QTest::newRow("Return ahead of it, typed") << 0 << 0 << "\rx" << 0 << 0 << std::string("\r\nx") << 1;
    QTest::newRow("typed, Return ahead of it, typed")
        << 0 << 0 << "x\ryz" << 0 << 0 << std::string("x\r\nyz") << 1;
    QTest::newRow("Return after it, Shift+Return, typed")
        << 1 << 0 << "\rSx\r" << 0 << 0 << std::string("\r\n\r\nx\r\n") << 1;
    // Typed on the far side of the break right where the typing before it ended: one step.
    QTest::newRow("typed ahead of it, Right, Left, typed")
        << 0 << 0 << "xRLy" << 0 << 0 << std::string("xy") << 1;
    // Backspace right after a Delete across the break (start value 541): one step.
    QTest::newRow("Delete ahead of it, Backspace") << 0 << 0 << "D\b" << -1 << 4 << std::string() << 1;
    // Dropped where the caret is (O: "x" and a line end, o: a line end and "x"): the soft break
    // next to the line end goes, in the drop's step.
    QTest::newRow("dropped line end ahead of it") << 0 << 0 << "O" << 0 << 0 << std::string("x\r\n") << 1;
    QTest::newRow("dropped line end after it") << 1 << 0 << "o" << 0 << 0 << std::string("\r\nx") << 1;
    // removed -1: to the end.
    QTest::newRow("all after it deleted") << 1 << 0 << "ED" << 0 << -1 << std::string() << 1;
    QTest::newRow("all ahead of it deleted") << 0 << 0 << "HD" << -line << line << std::string() << 1;
}

void LongLinesTest::editAtASoftBreak()
{
    QFETCH(int, side);
    QFETCH(int, select);
    QFETCH(QString, keys);
    QFETCH(int, from);
    QFETCH(int, removed);
    QFETCH(std::string, put);
    QFETCH(int, steps);
    // A break falls after a space once the line is long enough: here right ahead of "中".
    const std::string line =
        std::string(std::size_t(qm::longLineBytes()) - 1, 'a') + " 中文" + longLine(3000);
    const std::string merged = line + "\r\n";
    merge(line);
    QCOMPARE(text(), merged);
    const long at = firstBreak();
    QCOMPARE(std::size_t(at), std::size_t(qm::longLineBytes()));
    QCOMPARE(merged.substr(std::size_t(at), 3), std::string("中"));

    if (select != 0) {
        memo().SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(at + side),
                             long(at + side + select));
    } else {
        caretTo(at + side);
    }
    const QString copied = QString::fromStdString(
        select ? merged.substr(std::size_t(at + side), std::size_t(select - 1)) : std::string());
    for (const QChar c : keys) {
        switch (c.unicode()) {
        case '\r':
            key(Qt::Key_Return);
            break;
        case '\b':
            key(Qt::Key_Backspace);
            break;
        case 'D':
            key(Qt::Key_Delete);
            break;
        case 'S':
            key(Qt::Key_Return, Qt::ShiftModifier);
            break;
        case 'O':
        case 'o':
            dropAtCaret(c == 'O' ? QStringLiteral("x\r\n") : QStringLiteral("\r\nx"));
            break;
        case 'L':
            key(Qt::Key_Left);
            break;
        case 'R':
            key(Qt::Key_Right);
            break;
        case 'l':
            key(Qt::Key_Left, Qt::ShiftModifier);
            break;
        case 'r':
            key(Qt::Key_Right, Qt::ShiftModifier);
            break;
        case 'W':
            key(Qt::Key_Backspace, Qt::ControlModifier);
            break;
        case 'P':
            key(Qt::Key_Left, Qt::ControlModifier);
            break;
        case 'X':
            key(Qt::Key_X, Qt::ControlModifier);
            QCOMPARE(QApplication::clipboard()->text(), copied);
            break;
        case 'V':
            key(Qt::Key_V, Qt::ControlModifier);
            break;
        case 'C':
            QApplication::clipboard()->setText(QStringLiteral("x\r"));
            key(Qt::Key_V, Qt::ControlModifier);
            break;
        case 'E':
            key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
            break;
        case 'H':
            key(Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
            break;
        default:
            QTest::keyClicks(&memo(), QString(c));
            break;
        }
    }
    std::string edited = merged;
    edited.replace(std::size_t(at + from), removed < 0 ? std::string::npos : std::size_t(removed), put);
    QCOMPARE(text(), edited);
    QVERIFY(consistent(memo(), edited));
    QVERIFY2(memo().checkPositions().isEmpty(), qPrintable(memo().checkPositions()));
    QCOMPARE(memo().lineCount(), countLines(edited));
    QCOMPARE(saved(), QByteArray::fromStdString(edited));

    // Undone and redone, to the byte, soft breaks taken and given back, in the steps of a plain
    // control; the caret after the last undo where a plain control leaves it.
    for (int i = 0; i < steps; ++i)
        key(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!memo().isUndoAvailable());
    QCOMPARE(text(), merged);
    QVERIFY(consistent(memo(), merged));
    if (steps == 1)
        QCOMPARE(memo().caretInText(), at + from + (removed < 0 ? long(merged.size()) - at - from : removed));
    while (memo().isRedoAvailable())
        key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(text(), edited);
    QVERIFY(consistent(memo(), edited));
    QCOMPARE(saved(), QByteArray::fromStdString(edited));
}

void LongLinesTest::returnAtASoftBreakTakesItsPlace()
{
    const std::string line = longLine(4000);
    merge(line);
    const long lines = memo().SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    const std::size_t breaks = memo().softBreaks().count();
    const long at = firstBreak();
    for (const long caret : {at, at + 1}) {
        caretTo(caret);
        key(Qt::Key_Return);
        // The line is cut where it was, by a line break of the text's own: no empty line.
        QCOMPARE(memo().SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT), lines);
        QCOMPARE(memo().softBreaks().count(), breaks - 1);
        QCOMPARE(memo().SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), at + 2);
        std::string edited = line + "\r\n";
        edited.insert(std::size_t(at), "\r\n");
        QCOMPARE(text(), edited);
        QCOMPARE(memo().lineCount(), std::size_t(2));
        key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text(), line + "\r\n");
        QVERIFY(consistent(memo(), line + "\r\n"));
        QCOMPARE(memo().softBreaks().count(), breaks);
    }
}

void LongLinesTest::undoAndRedoAcrossSoftBreaks()
{
    const std::string line = longLine(6000);
    merge(line);
    std::vector<std::string> states{text()};
    QVERIFY(memo().softBreaks().count() >= 4);
    const auto edit = [&](auto&& keys) {
        keys();
        states.push_back(text());
        QVERIFY(consistent(memo(), states.back()));
    };
    const auto breakAt = [&](std::size_t i) { return memo().softBreaks().at(i); };
    edit([&] {
        memo().SendScintilla(QsciScintillaBase::SCI_SELECTALL);
        key(Qt::Key_Delete);
    });
    QVERIFY(memo().softBreaks().empty());
    key(Qt::Key_Z, Qt::ControlModifier);
    states.pop_back();
    QCOMPARE(text(), states.back());
    QVERIFY(consistent(memo(), states.back()));
    QVERIFY(memo().softBreaks().count() >= 4);
    edit([&] {
        caretTo(breakAt(2));
        QTest::keyClicks(&memo(), QStringLiteral("typed"));
    });
    edit([&] {
        caretTo(breakAt(1) + 1);
        key(Qt::Key_Backspace);
        key(Qt::Key_Backspace);
    });
    edit([&] {
        memo().SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(breakAt(0) - 3),
                             long(breakAt(3) + 1));
        key(Qt::Key_X, Qt::ControlModifier);
    });
    edit([&] {
        caretTo(0);
        key(Qt::Key_V, Qt::ControlModifier);
    });
    for (std::size_t i = states.size() - 1; i > 0; --i) {
        key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text(), states[i - 1]);
        QVERIFY(consistent(memo(), states[i - 1]));
    }
    QVERIFY(!memo().isUndoAvailable());
    for (std::size_t i = 1; i < states.size(); ++i) {
        key(Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(text(), states[i]);
        QVERIFY(consistent(memo(), states[i]));
    }
    QCOMPARE(memo().lineCount(), std::size_t(1));
    QCOMPARE(saved(), QByteArray::fromStdString(states.back()));
}

void LongLinesTest::mostOfALongLineDeletedAndUndone()
{
    // Enough to be deleted by showing a new document with what is left.
    const std::string line = longLine(5 * 1024 * 1024);
    const std::string merged = line + "\r\n";
    merge(line);
    const long start = 3 * qm::longLineBytes();
    const long end = memo().SendScintilla(QsciScintillaBase::SCI_GETLENGTH) - start;
    memo().SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(start), end);
    const auto inText = [&](long position) {
        return std::size_t(position) - memo().softBreaks().before(position);
    };
    const std::size_t from = inText(start), to = inText(end);
    key(Qt::Key_Delete);
    std::string edited = merged;
    edited.erase(from, to - from);
    QCOMPARE(text(), edited);
    QVERIFY(consistent(memo(), edited));
    QVERIFY(memo().softBreaks().count() >= 4);
    QCOMPARE(memo().lineCount(), std::size_t(1));
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), merged);
    QVERIFY(consistent(memo(), merged));
    key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(text(), edited);
    QVERIFY(consistent(memo(), edited));
    QCOMPARE(saved(), QByteArray::fromStdString(edited));
}

void LongLinesTest::readerSeesTheText()
{
    const std::string line =
        std::string(std::size_t(qm::longLineBytes()) - 1, 'a') + " 中文" + longLine(3000);
    const std::string merged = line + "\r\n";
    merge(line);
    const QString whole = QString::fromStdString(merged);
    QAccessibleTextInterface* reader = readerOf(memo());
    QVERIFY(reader);
    QCOMPARE(reader->characterCount(), int(whole.size()));
    QCOMPARE(reader->text(0, int(whole.size())), whole);
    const long at = firstBreak();
    const int offset = int(QString::fromStdString(merged.substr(0, std::size_t(at))).size());
    for (const long caret : {at, at + 1}) {
        caretTo(caret);
        QCOMPARE(reader->cursorPosition(), offset);
    }
    int start = -1, end = -1;
    QCOMPARE(reader->textAtOffset(offset, QAccessible::CharBoundary, &start, &end), QStringLiteral("中"));
    QCOMPARE(start, offset);
    QCOMPARE(end, offset + 1);
    QCOMPARE(reader->textBeforeOffset(offset, QAccessible::CharBoundary, &start, &end), QStringLiteral(" "));
    QCOMPARE(start, offset - 1);
    // The line at the caret is the piece shown, read as the text holds it.
    const QString shownLine = reader->textAtOffset(offset + 2, QAccessible::LineBoundary, &start, &end);
    QCOMPARE(start, offset);
    QVERIFY(!shownLine.isEmpty());
    QCOMPARE(whole.mid(start, end - start), shownLine);
    const QString before = reader->textAtOffset(offset - 2, QAccessible::LineBoundary, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(before, whole.left(offset));
    // Offsets past the break land past it.
    reader->setCursorPosition(offset + 1);
    QCOMPARE(memo().SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), at + 4);
    const int last = int(whole.size()) - 5;
    reader->setCursorPosition(last);
    QCOMPARE(reader->cursorPosition(), last);
    QCOMPARE(reader->text(last, last + 3), whole.mid(last, 3));
}

void LongLinesTest::readerIsToldOfEditsAtASoftBreak()
{
    const std::string line =
        std::string(std::size_t(qm::longLineBytes()) - 1, 'a') + " 中文" + longLine(3000);
    merge(line);
    const long at = firstBreak();
    const int offset = int(QString::fromStdString(line.substr(0, std::size_t(at))).size());
    qm::ReaderAnnouncements::setHandler(tell);
    told.clear();
    // Backspace after the soft break takes the space before it (the soft break is then at
    // at - 1); a character typed after the soft break, and taken out again.
    caretTo(at + 1);
    key(Qt::Key_Backspace);
    caretTo(at);
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("好"));
    QCoreApplication::sendEvent(&memo(), &typed);
    key(Qt::Key_Backspace);
    memo().SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(at - 3), long(at + 3));
    key(Qt::Key_Delete);
    QCoreApplication::processEvents();
    qm::ReaderAnnouncements::setHandler(nullptr);
    using Told = std::pair<QAccessible::Event, std::pair<int, QString>>;
    const QList<Told> expected{
        {QAccessible::TextRemoved, {offset - 1, QStringLiteral(" ")}},
        {QAccessible::TextInserted, {offset - 1, QStringLiteral("好")}},
        {QAccessible::TextRemoved, {offset - 1, QStringLiteral("好")}},
        // "aa" and "中", the soft break between them left out.
        {QAccessible::TextRemoved, {offset - 3, QStringLiteral("aa中")}},
    };
    QCOMPARE(told, expected);
}

void LongLinesTest::textPutInWholeIsBrokenToo()
{
    const std::string line = longLine(4000) + "\r\n" + longLine(3000);
    memo().setUtf8Text(line);
    QVERIFY(!memo().softBreaks().empty());
    QCOMPARE(text(), line);
    QVERIFY(consistent(memo(), line));
    QCOMPARE(memo().lineCount(), std::size_t(2));

    // In pieces that split characters and line ends, as a merge hands them over.
    std::unique_ptr<TMemo::Replacement> replacement = memo().beginReplacement();
    for (std::size_t i = 0; i < line.size(); i += 7)
        QVERIFY(replacement->append(line.data() + i, std::min<std::size_t>(7, line.size() - i)));
    memo().finishReplacement(std::move(replacement));
    QCOMPARE(text(), line);
    QVERIFY(consistent(memo(), line));
    QVERIFY(!memo().softBreaks().empty());

    // In one piece: breaks close together over more than a few hundred kilobytes, and between
    // two long lines more short ones than go in with a break.
    std::string big = longLine(600000) + "\r\n";
    while (big.size() < 620000)
        big += "short\r\n";
    big += longLine(5000);
    replacement = memo().beginReplacement();
    QVERIFY(replacement->append(big.data(), big.size()));
    memo().finishReplacement(std::move(replacement));
    QCOMPARE(text(), big);
    QVERIFY(consistent(memo(), big));
    QVERIFY(memo().softBreaks().count() > 1000);

    memo().Clear();
    QVERIFY(memo().softBreaks().empty());
    QCOMPARE(text(), std::string());
    memo().setUtf8Text("short\r\n");
    QVERIFY(memo().softBreaks().empty());
    QCOMPARE(text(), std::string("short\r\n"));
}

void LongLinesTest::piecesBreakAsTheWhole_data()
{
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::size_t>("piece");
    QTest::addColumn<bool>("broken");
    std::string mixed;
    for (std::size_t n : {10, 511, 512, 513, 80, 1100, 3, 700, 90, 90, 90, 2000})
        mixed += longLine(n).substr(0, n) + (n % 3 == 0 ? "\r" : "\r\n");
    mixed += longLine(1500); // no line end at the end
    std::string shortLines;
    while (shortLines.size() < 20000)
        shortLines += "short line 中文\r\n" + std::string(shortLines.size() % 400, 'x') + "\n";
    std::string exactly;
    for (int i = 0; i < 50; ++i)
        exactly += std::string(std::size_t(qm::longLineBytes()), char('a' + i % 26)) + "\r\n";
    // Lines about half the limit and just under and over it among short ones, some with a CR
    // inside that ends them sooner.
    std::string among;
    const char* const ends[] = {"\r\n", "\n", "\r"};
    std::size_t e = 0;
    for (std::size_t n : {255, 256, 257, 300, 400, 510, 511, 512, 513, 600, 254, 258}) {
        for (int i = 0; i < 30; ++i)
            among += "short " + std::to_string(i) + ends[e++ % 3];
        among += longLine(n).substr(0, n) + ends[e++ % 3];
        among += std::string(n, 'y') + "\r" + std::string(n, 'z') + ends[e++ % 3];
    }
    for (std::size_t piece :
         {std::size_t(1), std::size_t(7), std::size_t(512), std::size_t(513), std::size_t(4096)}) {
        const QByteArray size = QByteArray::number(qulonglong(piece));
        QTest::newRow("mixed, " + size) << mixed << piece << true;
        QTest::newRow("short lines, " + size) << shortLines << piece << false;
        QTest::newRow("lines of the limit, " + size) << exactly << piece << false;
        QTest::newRow("short lines among long ones, " + size) << among << piece << true;
    }
}

void LongLinesTest::piecesBreakAsTheWhole()
{
    QFETCH(std::string, text);
    QFETCH(std::size_t, piece);
    QFETCH(bool, broken);
    const auto feed = [&](std::size_t size, std::vector<long>& breaks, bool stop = false) {
        qm::SoftBreaker breaker;
        if (stop)
            breaker.stop();
        std::string out;
        for (std::size_t i = 0; i < text.size(); i += size)
            breaker.feed(text.data() + i, std::min(size, text.size() - i), [&](const char* d, std::size_t n) {
                out.append(d, n);
                return true;
            });
        breaks = breaker.take();
        return out;
    };
    std::vector<long> wholeBreaks, pieceBreaks;
    const std::string whole = feed(text.size(), wholeBreaks);
    QCOMPARE(feed(piece, pieceBreaks), whole);
    QCOMPARE(pieceBreaks, wholeBreaks);
    QCOMPARE(wholeBreaks, breaksByRule(text));
    QCOMPARE(!wholeBreaks.empty(), broken);
    QCOMPARE(whole.size(), text.size() + wholeBreaks.size());
    std::size_t run = 0;
    for (std::size_t i = 0, b = 0; i < whole.size(); ++i) {
        if (b < wholeBreaks.size() && long(i) == wholeBreaks[b]) {
            QCOMPARE(whole[i], '\n');
            QVERIFY(whole[i - 1] != '\r' && whole[i + 1] != '\r' && whole[i + 1] != '\n');
            QVERIFY((static_cast<unsigned char>(whole[i + 1]) & 0xC0) != 0x80);
            ++b;
        }
        run = whole[i] == '\n' || whole[i] == '\r' ? 0 : run + 1;
        QVERIFY(run <= std::size_t(qm::longLineBytes() + qm::kLongLineSlack + 4));
    }

    // Once stopped, the text goes on as it is.
    std::vector<long> stoppedBreaks;
    QCOMPARE(feed(piece, stoppedBreaks, true), text);
    QVERIFY(stoppedBreaks.empty());
}

// Short CR LF lines, `bytes` of them or a little more.
static std::string shortLines(std::size_t bytes)
{
    std::string s;
    for (int i = 0; s.size() < bytes; ++i)
        s += "line " + std::to_string(i) + "\r\n";
    return s;
}

void LongLinesTest::redoAfterNearWholeDeletionTypedOver_data()
{
    QTest::addColumn<QString>("typed"); // a text typed, or "Return", or "paste"
    QTest::addColumn<std::string>("put");
    QTest::newRow("a character") << QStringLiteral("x") << std::string("x");
    QTest::newRow("Return") << QStringLiteral("Return") << std::string("\r\n");
    QTest::newRow("a paste") << QStringLiteral("paste") << std::string("p\r\nq");
}

// Everything ahead of a long last line deleted by showing a new document, typed over, undone and
// redone: the redone insertion moves the new document's soft breaks, which stay soft breaks.
void LongLinesTest::redoAfterNearWholeDeletionTypedOver()
{
    QFETCH(QString, typed);
    QFETCH(std::string, put);
    TMemo::setSwapBytes(1024);
    std::string digits;
    for (int i = 0; i < 3000; ++i)
        digits += char('0' + (i + 1) % 10);
    const std::string a = shortLines(40000);
    mergeFiles({a, digits});
    const std::string merged = a + digits + "\r\n";
    QCOMPARE(text(), merged);
    QVERIFY(memo().softBreaks().count() >= 5);
    memo().selectInText(long(a.size()), long(a.size()));
    void* const before = memo().SendScintillaPtrResult(QsciScintillaBase::SCI_GETDOCPOINTER);
    key(Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    if (typed == QLatin1String("Return")) {
        key(Qt::Key_Return);
    } else if (typed == QLatin1String("paste")) {
        QApplication::clipboard()->setText(QString::fromStdString(put));
        key(Qt::Key_V, Qt::ControlModifier);
    } else {
        QTest::keyClicks(&memo(), typed);
    }
    // The deletion showed a new document.
    QVERIFY(memo().SendScintillaPtrResult(QsciScintillaBase::SCI_GETDOCPOINTER) != before);
    const std::string edited = put + digits + "\r\n";
    QCOMPARE(text(), edited);
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), merged);
    key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(text(), edited);
    QCOMPARE(memo().checkPositions(), QString());
    QCOMPARE(memo().caretInText(), long(put.size()));
    QCOMPARE(saved(), QByteArray::fromStdString(edited));
}

// A long first line, everything after its end deleted by showing a new document: the caret is
// where the deletion was in the text, and what is typed goes in there, between whole characters.
void LongLinesTest::caretAfterNearWholeDeletion()
{
    TMemo::setSwapBytes(1024);
    const std::string b = shortLines(60000);
    mergeFiles({"Title:", b});
    memo().selectInText(6, 6);
    std::string han;
    for (int i = 0; i < 1000; ++i)
        han += "中";
    QApplication::clipboard()->setText(QString::fromStdString(han));
    key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(text(), "Title:" + han + "\r\n" + b);
    QVERIFY(!memo().softBreaks().empty());
    key(Qt::Key_End);
    void* const before = memo().SendScintillaPtrResult(QsciScintillaBase::SCI_GETDOCPOINTER);
    key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClicks(&memo(), QStringLiteral("!"));
    QVERIFY(memo().SendScintillaPtrResult(QsciScintillaBase::SCI_GETDOCPOINTER) != before);
    const std::string edited = "Title:" + han + "!";
    QCOMPARE(text(), edited);
    QCOMPARE(memo().caretInText(), long(edited.size()));
    QCOMPARE(memo().checkPositions(), QString());
    QCOMPARE(saved(), QByteArray::fromStdString(edited));
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), "Title:" + han + "\r\n" + b);
    key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(text(), edited);
}

void LongLinesTest::wholeShownRowDeleted_data()
{
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<bool>("fromEnd"); // the selection made from its end back
    QTest::newRow("Delete") << int(Qt::Key_Delete) << false;
    QTest::newRow("Backspace, selected backwards") << int(Qt::Key_Backspace) << true;
    QTest::newRow("Ctrl+X") << int(Qt::Key_X) << false;
    QTest::newRow("typed over") << int(Qt::Key_A) << false;
    QTest::newRow("Return over it") << int(Qt::Key_Return) << false;
}

// One whole shown row of a long line, from just after a soft break up to the next one, deleted
// or replaced: no two soft breaks are left side by side (no empty row that is not in the text),
// and the next Delete removes a character of the text.
void LongLinesTest::wholeShownRowDeleted()
{
    QFETCH(int, keyCode);
    QFETCH(bool, fromEnd);
    const std::string line = longLine(6000);
    merge(line);
    const long first = memo().softBreaks().at(1) + 1, last = memo().softBreaks().at(2);
    const long from = memo().softBreaks().toText(first), to = memo().softBreaks().toText(last);
    if (fromEnd)
        memo().SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(last), first);
    else
        memo().SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(first), last);
    std::string put;
    if (keyCode == Qt::Key_X) {
        key(Qt::Key_X, Qt::ControlModifier);
    } else if (keyCode == Qt::Key_A) {
        QTest::keyClicks(&memo(), QStringLiteral("a"));
        put = "a";
    } else {
        key(keyCode);
        put = keyCode == Qt::Key_Return ? "\r\n" : "";
    }
    std::string edited = line + "\r\n";
    edited.replace(std::size_t(from), std::size_t(to - from), put);
    QCOMPARE(text(), edited);
    QCOMPARE(memo().checkPositions(), QString());
    QCOMPARE(memo().lineCount(), std::size_t(put == "\r\n" ? 2 : 1));
    key(Qt::Key_Delete);
    edited.erase(std::size_t(from) + put.size(), edited[std::size_t(from) + put.size()] & 0x80 ? 0 : 1);
    if (!(static_cast<unsigned char>(line[std::size_t(to)]) & 0x80))
        QCOMPARE(text(), edited);
    QVERIFY(text().size() < line.size() + 2 - std::size_t(to - from) + put.size());
    QCOMPARE(memo().checkPositions(), QString());
    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), line + "\r\n");
    QCOMPARE(memo().checkPositions(), QString());
}

void LongLinesTest::longLineMadeAfterLoading_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("pasted") << QStringLiteral("paste");
    QTest::newRow("typed") << QStringLiteral("type");
    QTest::newRow("a reader's insert") << QStringLiteral("reader");
    QTest::newRow("dropped") << QStringLiteral("drop");
}

// A line that grows long after the text is shown is cut by soft breaks as a merged one is, and
// undo and redo give the same text and soft breaks back.
void LongLinesTest::longLineMadeAfterLoading()
{
    QFETCH(QString, how);
    const std::string head = "short\r\n";
    merge(head + "tail");
    // QTest types ASCII only.
    std::string line = longLine(20000);
    if (how == QLatin1String("type")) {
        line.clear();
        for (int i = 0; line.size() < 1500; ++i)
            line += "word" + std::to_string(i) + (i % 7 ? " " : "");
    }
    memo().selectInText(long(head.size()), long(head.size()));
    if (how == QLatin1String("paste")) {
        QApplication::clipboard()->setText(QString::fromStdString(line));
        key(Qt::Key_V, Qt::ControlModifier);
    } else if (how == QLatin1String("type")) {
        QTest::keyClicks(&memo(), QString::fromStdString(line));
    } else if (how == QLatin1String("reader")) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&memo());
        iface->editableTextInterface()->insertText(int(head.size()), QString::fromStdString(line));
    } else {
        QMimeData data;
        data.setText(QString::fromStdString(line));
        const long at = memo().SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
        const QPoint point(int(memo().SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, at)),
                           int(memo().SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, at)) + 2);
        qm::test::dropText(memo().viewport(), point, &data);
    }
    const std::string edited = head + line + "tail\r\n";
    QVERIFY2(text() == edited, text().substr(0, 40).c_str());
    QVERIFY(!memo().softBreaks().empty());
    shownLinesShort();
    QCOMPARE(memo().checkPositions(), QString());
    QCOMPARE(memo().lineCount(), std::size_t(2));
    while (memo().isUndoAvailable())
        key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), head + "tail\r\n");
    while (memo().isRedoAvailable())
        key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(text(), edited);
    shownLinesShort();
    QCOMPARE(memo().checkPositions(), QString());
    QCOMPARE(saved(), QByteArray::fromStdString(edited));
}

void LongLinesTest::wordKeysAcrossSoftBreaks_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<long>(
        "start"); // the caret's text position; -1: all selected, -2: right after a soft break
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<long>("caret"); // where the caret ends, in the text
    QTest::addColumn<std::string>("edited");
    const std::string digits(1300, '7');
    std::string words;
    while (words.size() < 1200)
        words += "word" + std::string(200, 'x') + " ";
    // As a plain control does: the word keys go over soft breaks inside a word.
    QTest::newRow("Ctrl+Right, digits")
        << digits << 0L << int(Qt::Key_Right) << int(Qt::ControlModifier) << 1300L << digits;
    QTest::newRow("Ctrl+Left, digits")
        << digits << 1300L << int(Qt::Key_Left) << int(Qt::ControlModifier) << 0L << digits;
    QTest::newRow("Ctrl+Shift+Right, digits")
        << digits << 5L << int(Qt::Key_Right) << int(Qt::ControlModifier | Qt::ShiftModifier) << 1300L
        << digits;
    QTest::newRow("Ctrl+Delete, digits")
        << digits << 0L << int(Qt::Key_Delete) << int(Qt::ControlModifier) << 0L << std::string();
    QTest::newRow("Ctrl+Backspace, digits")
        << digits << 1300L << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << 0L << std::string();
    QTest::newRow("Ctrl+Delete, all selected")
        << digits << -1L << int(Qt::Key_Delete) << int(Qt::ControlModifier) << 0L << std::string();
    QTest::newRow("Shift+Backspace after a soft break")
        << digits << -2L << int(Qt::Key_Backspace) << int(Qt::ShiftModifier) << 575L
        << digits.substr(0, 575) + digits.substr(576);
    const long second = long(words.find(' ', 1) + 1);
    QTest::newRow("Ctrl+Right, words")
        << words << 1L << int(Qt::Key_Right) << int(Qt::ControlModifier) << second << words;
    QTest::newRow("Ctrl+Delete, words") << words << 0L << int(Qt::Key_Delete) << int(Qt::ControlModifier)
                                        << 0L << words.substr(std::size_t(second));
}

void LongLinesTest::wordKeysAcrossSoftBreaks()
{
    QFETCH(std::string, line);
    QFETCH(long, start);
    QFETCH(int, keyCode);
    QFETCH(int, modifiers);
    QFETCH(long, caret);
    QFETCH(std::string, edited);
    merge(line);
    QVERIFY(!memo().softBreaks().empty());
    if (start == -1)
        key(Qt::Key_A, Qt::ControlModifier);
    else if (start == -2)
        caretTo(memo().softBreaks().at(0) + 1);
    else
        memo().selectInText(start, start);
    key(keyCode, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(text(), edited + "\r\n");
    QCOMPARE(memo().caretInText(), caret);
    QCOMPARE(memo().checkPositions(), QString());
}

// Lines joined by Backspace into one too long to lay out get soft breaks in the same step, and
// undo and redo leave the caret where they would in the text alone.
void LongLinesTest::linesJoinedIntoALongOne()
{
    const std::string a(500, 'a'), b(500, 'b'), c(500, 'c');
    merge(a + "\r\n" + b + "\r\n" + c);
    QVERIFY(memo().softBreaks().empty());
    memo().selectInText(1004, 1004);
    key(Qt::Key_Backspace);
    memo().selectInText(502, 502);
    key(Qt::Key_Backspace);
    const std::string joined = a + b + c + "\r\n";
    QCOMPARE(text(), joined);
    QVERIFY(!memo().softBreaks().empty());
    shownLinesShort();
    QCOMPARE(memo().caretInText(), 500L);
    key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), a + "\r\n" + b + c + "\r\n");
    QCOMPARE(memo().caretInText(), 502L);
    key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(text(), joined);
    QCOMPARE(memo().caretInText(), 500L);
    QCOMPARE(memo().checkPositions(), QString());
    QCOMPARE(saved(), QByteArray::fromStdString(joined));
}

void LongLinesTest::inputMethodAtASoftBreak_data()
{
    QTest::addColumn<std::string>("line");
    // Where the input method types: 0 ahead of the first soft break, 1 after it, 2 over three
    // characters either side of it, 3 over the row from it to the next soft break.
    QTest::addColumn<int>("where");
    QTest::addColumn<QStringList>("preedits"); // shown one after the other
    QTest::addColumn<QString>("commit");       // then committed; cancelled when empty
    const std::string digits(1500, '7');
    const QStringList pinyin{QStringLiteral("zh"), QStringLiteral("zhongwen")};
    const QString han = QStringLiteral("中文"),
                  astral = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\xA0\x80\x80");
    QTest::newRow("pre-edit, commit, ahead of it") << digits << 0 << pinyin << han;
    QTest::newRow("pre-edit, commit, after it") << digits << 1 << pinyin << han;
    QTest::newRow("pre-edit, cancelled") << digits << 1 << pinyin << QString();
    QTest::newRow("commit alone, outside the BMP") << digits << 0 << QStringList() << astral;
    QTest::newRow("pre-edit outside the BMP, committed") << digits << 1 << QStringList{astral} << astral;
    QTest::newRow("pre-edit over a selection, cancelled") << digits << 2 << pinyin << QString();
    QTest::newRow("pre-edit over a selection, committed") << digits << 2 << pinyin << han;
    QTest::newRow("commit alone over a selection") << digits << 2 << QStringList() << han;
    QTest::newRow("pre-edit over a whole row, cancelled") << digits << 3 << pinyin << QString();
    // Long enough for soft breaks of their own.
    QTest::newRow("long pre-edit, long commit")
        << digits << 0 << QStringList{QString(700, u'z')} << QString(300, QChar(0x4E2D));
    QTest::newRow("long commit alone") << digits << 0 << QStringList() << QString(300, QChar(0x4E2D));
    // A line end put in next to a soft break takes the soft break's place or goes on its other
    // side.
    QTest::newRow("commit ending with a line end, ahead of it")
        << digits << 0 << QStringList() << QStringLiteral("a\n");
    QTest::newRow("commit starting with a line end, after it")
        << digits << 1 << QStringList() << QStringLiteral("\na");
    QTest::newRow("commit of a line end alone, after it")
        << digits << 1 << QStringList() << QStringLiteral("\r\n");
    QTest::newRow("pre-edit of a line end, cancelled")
        << digits << 0 << QStringList{QStringLiteral("\n")} << QString();
}

// An input method's pre-edit text is put into the document and taken out again; what is given
// out, saved and undone is what was committed, and no soft break is left next to a line end.
void LongLinesTest::inputMethodAtASoftBreak()
{
    QFETCH(std::string, line);
    QFETCH(int, where);
    QFETCH(QStringList, preedits);
    QFETCH(QString, commit);
    merge(line);
    QVERIFY(!memo().softBreaks().empty());
    const long at = firstBreak(); // its text position too
    std::string edited = line;
    long from = at, to = at;
    if (where == 2) {
        from = at - 3;
        to = at + 3;
        memo().selectInText(from, to);
    } else if (where == 3) {
        memo().SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(at + 1),
                             memo().softBreaks().at(1));
        to = memo().softBreaks().at(1) - 1;
    } else {
        caretTo(at + where);
    }
    edited.replace(std::size_t(from), std::size_t(to - from), commit.toStdString());
    const auto send = [this](const QString& preedit, int cursor, const QString& committed) {
        QList<QInputMethodEvent::Attribute> attributes;
        if (!preedit.isEmpty())
            attributes.push_back({QInputMethodEvent::Cursor, cursor, 1});
        QInputMethodEvent event(preedit, attributes);
        if (!committed.isEmpty())
            event.setCommitString(committed);
        QApplication::sendEvent(&memo(), &event);
    };
    for (const QString& preedit : preedits) {
        send(preedit, int(preedit.size()), QString());
        // The pre-edit stands in the text, the caret at its cursor.
        QCOMPARE(text().substr(std::size_t(from), std::size_t(preedit.toUtf8().size())),
                 preedit.toStdString());
        QCOMPARE(memo().caretInText(), from + long(preedit.toUtf8().size()));
        QCOMPARE(memo().checkPositions(), QString());
    }
    send(QString(), 0, commit);
    QCOMPARE(text(), edited + "\r\n");
    QCOMPARE(memo().caretInText(), from + long(commit.toUtf8().size()));
    QCOMPARE(memo().checkPositions(), QString());
    shownLinesShort();
    QCOMPARE(saved(), QByteArray::fromStdString(edited + "\r\n"));
    while (memo().isUndoAvailable())
        key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), line + "\r\n");
    while (memo().isRedoAvailable())
        key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(text(), edited + "\r\n");
    QCOMPARE(memo().checkPositions(), QString());
}

// With the threshold the text area ships with, paragraphs of prose, however long a writer makes
// them, are shown and edited as a plain control shows them: no soft break; a line of more than
// the threshold still gets them.
void LongLinesTest::ordinaryLinesAsAPlainControl()
{
    qm::setLongLineBytes(qm::kDefaultLongLineBytes);
    std::string prose;
    for (const int characters : {170, 400, 1000, 4000, 12000}) {
        for (int i = 0; i < characters; ++i)
            prose += i % 23 == 22 ? "，" : i % 7 == 6 ? "的" : "文";
        prose += "。\r\n";
    }
    merge(prose);
    QCOMPARE(text(), prose);
    QVERIFY(memo().softBreaks().empty());
    // Of a longer line only the first row is that long; the rows after it are short.
    const std::string line = longLine(std::size_t(qm::kDefaultLongLineBytes) * 3);
    merge(line);
    std::vector<long> breaks;
    for (std::size_t i = 0; i < memo().softBreaks().count(); ++i)
        breaks.push_back(memo().softBreaks().at(i));
    QCOMPARE(breaks, breaksByRule(line + "\r\n"));
    QVERIFY(breaks.size() > 100);
    QVERIFY(breaks[0] >= qm::kDefaultLongLineBytes);
    QVERIFY(breaks[1] - breaks[0] <= qm::kRowBytes + qm::kLongLineSlack + 4);
    QCOMPARE(memo().checkPositions(), QString());
}

QM_TEST_MAIN(LongLinesTest)
#include "tst_long_lines.moc"
