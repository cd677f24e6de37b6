// SPDX-License-Identifier: GPL-3.0-or-later
// The text area and the window as a screen reader and an input method meet them, and what
// editing keys do to the bytes of the text.
#include "TestMain.h"

#include "Memo.h"
#include "Unit1.h"
#include "text/encoding/CodePage.h"
#include "text/lines/LineList.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QSignalSpy>

#include <memory>
#include <string>

namespace {

// The text area takes a whole text as a merge hands it over.
bool replaceText(TMemo& memo, qm::LineList& lines)
{
    // Begins a replacement and feeds it every block of the line list in order. If an append fails,
    // the function returns false before `finishReplacement`, so the memo never gets the
    // replacement back and the `unique_ptr` destroys it when the function returns.
    std::unique_ptr<TMemo::Replacement> replacement = memo.beginReplacement();
    for (const qm::ByteBuffer& block : lines.takeBlocks())
        if (!replacement->append(block.data(), block.size()))
            return false;
    // Ownership goes back to the memo only after every block was appended; the tests below count
    // announcements and signals from this call on.
    memo.finishReplacement(std::move(replacement));
    return true;
}

// What the text area announced, as a screen reader would be told.
struct Announcement
{
    // The kind of event: only inserted, removed and caret-moved events are kept.
    QAccessible::Event type;
    // For an insertion or removal this is the change position, for a caret move the cursor
    // position, both as Qt's accessibility offsets.
    int position;
    // The inserted or removed text; empty for a caret move.
    QString text;
};

// A free list because `recordAnnouncement` is a plain function handed to `setHandler`. `init`
// clears it, and tests clear it again just before the action they check, so only that action's
// events remain.
QList<Announcement> announcements;

// Each `static_cast` relies on `type()` to pick the matching Qt event class; any other kind of
// event is dropped.
void recordAnnouncement(QAccessibleEvent* event)
{
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        announcements.push_back({e->type(), e->changePosition(), e->textInserted()});
        break;
    }
    case QAccessible::TextRemoved: {
        auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        announcements.push_back({e->type(), e->changePosition(), e->textRemoved()});
        break;
    }
    // A caret move carries no text, so an empty `QString` keeps the three fields filled.
    case QAccessible::TextCaretMoved:
        announcements.push_back(
            {event->type(), static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition(), QString()});
        break;
    default:
        break;
    }
}

// Three lines: Chinese, one with a character outside the basic plane, and a last one without
// a line break.
const std::string kText = "第一行文字\r\nsecond \xF0\x9F\x98\x80 line\r\n末行";

// Returns null when the memo has no accessible interface; callers `QVERIFY` the result before
// using it.
QAccessibleTextInterface* textOf(TMemo& memo)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&memo);
    return iface ? iface->textInterface() : nullptr;
}

// Types text as a keyboard with those keys would.
void type(TMemo& memo, const QString& text)
{
    // An ASCII letter or digit gets its upper-case code as the key, which is Qt's key code for it
    // ('a' gives 0x41, `Qt::Key_A`). Any other character, such as '字', gets key 0 and travels only
    // in the event text. The release repeats the press's key and text.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress,
                        c.isLetterOrNumber() && c.unicode() < 0x80 ? c.toUpper().unicode() : 0,
                        Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(&memo, &press);
        QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(&memo, &release);
    }
}

// What an input method is told when it asks the text area, the way Qt asks.
QVariant imQuery(TMemo& memo, Qt::InputMethodQuery query)
{
    // `sendEvent` delivers at once, so the value is filled in by the time it returns.
    QInputMethodQueryEvent event(query);
    QCoreApplication::sendEvent(&memo, &event);
    return event.value(query);
}

} // namespace

class TextAreaTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs `init` before and `cleanup` after each test function, so every test starts on a
    // new form.
    void init();
    void cleanup();

    void windowIsAFrameNamedByItsCaption();

    void keysKeepTheBytes_data();
    void keysKeepTheBytes();
    void returnGivesCrLfAndTabMovesOn();
    void linesChangedOnlyWhenTheirNumberDoes();

    void readerReadsTheLineAtTheCaret();
    void readerOffsetsCountUtf16_data();
    void readerOffsetsCountUtf16();
    void readerEditsTheText();
    void typingIsAnnouncedWithItsText();
    void largeReplacementIsAnnouncedWithoutItsText();
    void smallReplacementIsAnnouncedWithItsText();

    void inputMethodSeesTheCaretLine();
    void inputMethodSeesAPieceOfALongLine();

private:
    // Declared ahead of `form`, so it is destroyed after the form that is built on it.
    std::unique_ptr<qm::CodePage> codePage = qm::CodePage::open("UTF-8");
    std::unique_ptr<TForm1> form;
    TMemo* memo = nullptr;
};

void TextAreaTest::init()
{
    // A new form for every test; `memo` points into it and is valid only while `form` lives.
    form = std::make_unique<TForm1>(*codePage);
    memo = form->Memo_Txt;
    announcements.clear();
}

void TextAreaTest::cleanup()
{
    // The handler is cleared before the form is destroyed, and `memo` is nulled before the form it
    // points into goes away.
    qm::ReaderAnnouncements::setHandler(nullptr);
    memo = nullptr;
    form.reset();
}

void TextAreaTest::windowIsAFrameNamedByItsCaption()
{
    form->show();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(form.get());
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Window);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Quillmere1.02.20200110"));
    QVERIFY(iface->parent());
    QCOMPARE(iface->parent()->role(), QAccessible::Application);
}

void TextAreaTest::keysKeepTheBytes_data()
{
    // Byte positions in `kText`. The first line's five characters take 15 bytes, so 6 lies after
    // "第一". The second line starts at 17, so 24 is the first byte of the 4-byte emoji, and the end
    // is byte 41.
    QTest::addColumn<int>("caret");
    QTest::newRow("at the start") << 0;
    QTest::newRow("inside the Chinese line") << 6;
    QTest::newRow("before the character outside the basic plane") << 24;
    QTest::newRow("at the end") << int(kText.size());
}

// Typing "字a" and Return puts 3 + 1 + 2 = 6 bytes at the caret. Three Backspaces must remove all
// six: one takes the CR LF, one the 'a', and one the three bytes of '字'.
void TextAreaTest::keysKeepTheBytes()
{
    QFETCH(int, caret);
    memo->setUtf8Text(kText);
    memo->SendScintilla(TMemo::SCI_GOTOPOS, static_cast<unsigned long>(caret));
    type(*memo, QStringLiteral("字a"));
    QTest::keyClick(memo, Qt::Key_Return);
    std::string typed = kText;
    typed.insert(std::size_t(caret), "字a\r\n");
    QCOMPARE(std::string(memo->utf8Text()), typed);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(memo, Qt::Key_Backspace);
    QCOMPARE(std::string(memo->utf8Text()), kText);

    // Select all, Delete, and the undo of it give back every byte.
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    // With everything selected, Delete empties the text, and Ctrl+Z must bring back all 41 bytes.
    QTest::keyClick(memo, Qt::Key_Delete);
    QVERIFY(memo->utf8Text().empty());
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(std::string(memo->utf8Text()), kText);
}

void TextAreaTest::returnGivesCrLfAndTabMovesOn()
{
    // The window is shown and waited for so that the key clicks reach a focused, exposed text
    // area.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    memo->setFocus();
    QTest::keyClicks(memo, QStringLiteral("ab"));
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClick(memo, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(memo, Qt::Key_Tab);
    // Return and keypad Enter each insert CR LF. Tab inserts nothing: instead, focus leaves the
    // text area.
    QCOMPARE(std::string(memo->utf8Text()), std::string("ab\r\n\r\n"));
    QVERIFY(QApplication::focusWidget() != memo);
}

void TextAreaTest::linesChangedOnlyWhenTheirNumberDoes()
{
    // Line counts: empty memo 1, after the replacement 4, 'x' at the end still 4, Return 5, Clear
    // 1, a second Clear still 1, 'x' on the empty line still 1. So the signal fires on the 1st,
    // 3rd and 4th steps only.
    QSignalSpy told(memo, &TMemo::linesChanged);
    qm::LineList lines;
    QVERIFY(lines.appendBytes(kText.data(), kText.size(), *codePage));
    QVERIFY(replaceText(*memo, lines)); // 1 line before, 4 after (the last one empty)
    QCOMPARE(told.size(), 1);
    // Moves the caret to the end so the 'x' goes onto the last line and adds no line.
    memo->SendScintilla(TMemo::SCI_DOCUMENTEND);
    QTest::keyClick(memo, Qt::Key_X);
    // Lets events still pending after the key click run before the signals are counted.
    QCoreApplication::processEvents();
    QCOMPARE(told.size(), 1);
    QTest::keyClick(memo, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(told.size(), 2);
    memo->Clear();
    QCOMPARE(told.size(), 3);
    memo->Clear();
    QCOMPARE(told.size(), 3);
    QTest::keyClick(memo, Qt::Key_X);
    QCoreApplication::processEvents();
    QCOMPARE(told.size(), 3);
}

void TextAreaTest::readerReadsTheLineAtTheCaret()
{
    memo->setUtf8Text(kText);
    QAccessibleTextInterface* text = textOf(*memo);
    QVERIFY(text);
    const QString whole = QString::fromStdString(kText);
    // Counted in UTF-16 units: 5 + 2 for the first line, 16 for the second (the emoji takes 2),
    // and 2 for "末行", 25 in all.
    QCOMPARE(text->characterCount(), int(whole.size()));

    // The caret inside the second line.
    memo->SendScintilla(TMemo::SCI_GOTOPOS, 20UL);
    // Byte 20 is after "sec", which is UTF-16 offset 5 + 2 + 3 = 10.
    const int caret = text->cursorPosition();
    QCOMPARE(caret, int(QString::fromUtf8(kText.substr(0, 20)).size()));
    int start = -1, end = -1;
    QCOMPARE(text->textAtOffset(caret, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("second \U0001F600 line\r\n"));
    // The second line runs from offset 7 to 23 and includes its CR LF; the next line ends at 25.
    QCOMPARE(start, int(whole.indexOf(u's')));
    QCOMPARE(end, int(whole.indexOf(QStringLiteral("末"))));
    QCOMPARE(text->textBeforeOffset(caret, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("第一行文字\r\n"));
    QCOMPARE(start, 0);
    QCOMPARE(text->textAfterOffset(caret, QAccessible::LineBoundary, &start, &end), QStringLiteral("末行"));
    QCOMPARE(end, int(whole.size()));

    // The last line, which has no line break, read from the end of the text.
    QCOMPARE(text->textAtOffset(-1, QAccessible::LineBoundary, &start, &end), QStringLiteral("末行"));
    // The first five UTF-16 units are the five Chinese characters.
    QCOMPARE(text->text(0, 5), QStringLiteral("第一行文字"));
    // The value is not the whole text: a reader asks for pieces.
    QVERIFY(QAccessible::queryAccessibleInterface(memo)->text(QAccessible::Value).isEmpty());
}

void TextAreaTest::readerOffsetsCountUtf16_data()
{
    // Byte to UTF-16 offset: 3 is 1, 15 is 5, 24 is 14 and 28 is 16. At 24 the character spans two
    // units, so `end` is 16.
    QTest::addColumn<int>("bytePosition");
    QTest::addColumn<QString>("character");
    QTest::newRow("Chinese") << 3 << QStringLiteral("一");
    QTest::newRow("CR of a CR LF") << 15 << QStringLiteral("\r");
    QTest::newRow("outside the basic plane") << 24 << QStringLiteral("\U0001F600");
    QTest::newRow("after it") << 28 << QStringLiteral(" ");
}

void TextAreaTest::readerOffsetsCountUtf16()
{
    QFETCH(int, bytePosition);
    QFETCH(QString, character);
    memo->setUtf8Text(kText);
    QAccessibleTextInterface* text = textOf(*memo);
    QVERIFY(text);
    memo->SendScintilla(TMemo::SCI_GOTOPOS, static_cast<unsigned long>(bytePosition));
    const int offset = text->cursorPosition();
    QCOMPARE(offset, int(QString::fromUtf8(kText.substr(0, std::size_t(bytePosition))).size()));
    int start = -1, end = -1;
    QCOMPARE(text->textAtOffset(offset, QAccessible::CharBoundary, &start, &end), character);
    QCOMPARE(start, offset);
    QCOMPARE(end, offset + int(character.size()));
    // Back from the offset to the byte position.
    text->setCursorPosition(offset);
    // `setCursorPosition` maps the UTF-16 offset back to the same byte position.
    QCOMPARE(memo->SendScintilla(TMemo::SCI_GETCURRENTPOS), long(bytePosition));
}

void TextAreaTest::readerEditsTheText()
{
    memo->setUtf8Text(kText);
    auto* editable = QAccessible::queryAccessibleInterface(memo)->editableTextInterface();
    QVERIFY(editable);
    // The emoji is at UTF-16 offset 14. Replacing 14..16 takes both surrogates, so bytes 24..27
    // become the three bytes of 笑.
    const int emoji = int(QString::fromStdString(kText).indexOf(QStringLiteral("\U0001F600")));
    editable->replaceText(emoji, emoji + 2, QStringLiteral("笑"));
    editable->insertText(0, QStringLiteral("前"));
    // After "前" went in at 0, the old "第" sits at offset 1; deleting it leaves the first three
    // bytes as "前".
    editable->deleteText(1, 2);
    std::string expected = kText;
    expected.replace(24, 4, "笑");
    expected.replace(0, 3, "前");
    QCOMPARE(std::string(memo->utf8Text()), expected);
}

void TextAreaTest::typingIsAnnouncedWithItsText()
{
    qm::ReaderAnnouncements::setHandler(recordAnnouncement);
    memo->setUtf8Text(kText);
    // Byte 28 is UTF-16 offset 16; both the insertion and the removal must be reported there.
    memo->SendScintilla(TMemo::SCI_GOTOPOS, 28UL); // after the character outside the basic plane
    const int caret = textOf(*memo)->cursorPosition();
    announcements.clear();
    type(*memo, QStringLiteral("好"));
    QTest::keyClick(memo, Qt::Key_Backspace);
    QCoreApplication::processEvents();
    QList<Announcement> texts;
    // Caret moves are left out, since only the two text events and their order are checked.
    for (const Announcement& a : announcements)
        if (a.type != QAccessible::TextCaretMoved)
            texts << a;
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts[0].type, QAccessible::TextInserted);
    QCOMPARE(texts[0].position, caret);
    QCOMPARE(texts[0].text, QStringLiteral("好"));
    QCOMPARE(texts[1].type, QAccessible::TextRemoved);
    QCOMPARE(texts[1].position, caret);
    QCOMPARE(texts[1].text, QStringLiteral("好"));
}

void TextAreaTest::largeReplacementIsAnnouncedWithoutItsText()
{
    qm::ReaderAnnouncements::setHandler(recordAnnouncement);
    std::string big;
    // Grows the text until it is larger than `kAnnouncedBytes`, so the replacement is above the
    // size whose text is announced.
    while (big.size() <= std::size_t(TMemo::kAnnouncedBytes))
        big += "一行字 and some words\r\n";
    qm::LineList lines;
    QVERIFY(lines.appendBytes(big.data(), big.size(), *codePage));
    memo->SendScintilla(TMemo::SCI_GOTOPOS, 5UL);
    announcements.clear();
    QVERIFY(replaceText(*memo, lines));
    QCoreApplication::processEvents();
    QCOMPARE(std::string(memo->utf8Text()), big);
    // One caret event, after which a reader reads around the caret; no event carries the text.
    QCOMPARE(announcements.size(), 1);
    QCOMPARE(announcements[0].type, QAccessible::TextCaretMoved);
    QCOMPARE(announcements[0].position, 0);

    // Select all and Delete of it is announced alike, and so is its undo.
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    // Cleared after Select all, so only the Delete and its undo are checked.
    announcements.clear();
    QTest::keyClick(memo, Qt::Key_Delete);
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(std::string(memo->utf8Text()), big);
    QVERIFY(!announcements.isEmpty());
    // Even the undo, which puts back the whole text, is reported only as caret moves, with no
    // event carrying text.
    for (const Announcement& a : announcements)
        QCOMPARE(a.type, QAccessible::TextCaretMoved);
}

void TextAreaTest::smallReplacementIsAnnouncedWithItsText()
{
    qm::ReaderAnnouncements::setHandler(recordAnnouncement);
    memo->setUtf8Text("old\r\n");
    qm::LineList lines;
    QVERIFY(lines.appendBytes(kText.data(), kText.size(), *codePage));
    announcements.clear();
    QVERIFY(replaceText(*memo, lines));
    // A removal of the old text, then an insertion. The inserted text is `kText` plus a CR LF
    // after its last line, which had no line break.
    QCOMPARE(announcements.size(), 2);
    QCOMPARE(announcements[0].type, QAccessible::TextRemoved);
    QCOMPARE(announcements[0].text, QStringLiteral("old\r\n"));
    QCOMPARE(announcements[1].type, QAccessible::TextInserted);
    QCOMPARE(announcements[1].text, QString::fromStdString(kText) + QStringLiteral("\r\n"));
}

void TextAreaTest::inputMethodSeesTheCaretLine()
{
    memo->setUtf8Text(kText);
    // The anchor is byte 17 (the start of the second line) and the caret byte 28 (after the
    // emoji). In that line's UTF-16 units this gives an anchor of 0 and a cursor of 7 + 2 = 9.
    memo->SendScintilla(TMemo::SCI_SETSEL, 17UL, 28L); // "ec" .. after the emoji, caret after it
    // The surrounding text is only the caret's line, without its CR LF.
    QCOMPARE(imQuery(*memo, Qt::ImSurroundingText).toString(), QStringLiteral("second \U0001F600 line"));
    QCOMPARE(imQuery(*memo, Qt::ImCursorPosition).toInt(), 9);
    QCOMPARE(imQuery(*memo, Qt::ImAnchorPosition).toInt(), 0);
    QCOMPARE(imQuery(*memo, Qt::ImCurrentSelection).toString(), QStringLiteral("second \U0001F600"));
    QCOMPARE(imQuery(*memo, Qt::ImTextBeforeCursor).toString(), QStringLiteral("second \U0001F600"));
    QCOMPARE(imQuery(*memo, Qt::ImTextAfterCursor).toString(), QStringLiteral(" line"));
}

void TextAreaTest::inputMethodSeesAPieceOfALongLine()
{
    // One line of 30,000 Chinese characters: the input method gets a piece around the caret,
    // of whole characters.
    std::string line;
    // 30,000 three-byte characters make 90,000 bytes, so byte 45,000 is the start of character
    // 15,000.
    for (int i = 0; i < 30000; ++i)
        line += "字";
    memo->setUtf8Text(line);
    memo->SendScintilla(TMemo::SCI_GOTOPOS, 45000UL);
    const QString around = imQuery(*memo, Qt::ImSurroundingText).toString();
    QVERIFY(!around.isEmpty());
    QVERIFY(around.size() < 4000);
    // Every unit is '字', so the piece was not cut inside a character.
    QCOMPARE(around, QString(around.size(), QChar(u'字')));
    const int cursor = imQuery(*memo, Qt::ImCursorPosition).toInt();
    // The cursor lies strictly inside the piece, which means text is given on both sides of it.
    QVERIFY(cursor > 0 && cursor < around.size());
}

QM_TEST_MAIN(TextAreaTest)
#include "tst_text_area.moc"
