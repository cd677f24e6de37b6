// SPDX-License-Identifier: GPL-3.0-or-later
// Random edit scripts on the text area, each from a start value, against a plain editor control
// given the same operations (text_area_script.h). A failing script is made smaller and printed;
// the printed script goes into replay_data() as it is, to stay a regression test.
//
// QM_TEXT_AREA_START (the first start value), QM_TEXT_AREA_SCRIPTS (how many) and
// QM_TEXT_AREA_SECONDS (how long at most) set the run (beyond five minutes QtTest's own limit,
// QTEST_FUNCTION_TIMEOUT in milliseconds, must be raised too); QM_TEXT_AREA_SCRIPT replays one
// printed script, and QM_TEXT_AREA_TRACE=1 prints both texts after every step.
#include "TestMain.h"

#include "text_area_script.h"

#include <QElapsedTimer>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace qm::test;

// QM_TEXT_AREA_LEAVE_OUT (names, comma-separated) leaves more out, to look past a known fault.
Options options()
{
    Options o;
    o.leftOut = leftOutUntilFixed();
    // QM_TEXT_AREA_RECTANGLES=1: the scripts make rectangles and copy, cut and paste them, for a
    // text area that has them (the plain control is then given the same mouse drags).
    o.noRectangles = !qEnvironmentVariableIsSet("QM_TEXT_AREA_RECTANGLES");
    for (const QString& name : qEnvironmentVariable("QM_TEXT_AREA_LEAVE_OUT").split(u',', Qt::SkipEmptyParts))
        o.leftOut.push_back(name.trimmed().toStdString());
    return o;
}

long fromEnvironment(const char* name, long otherwise)
{
    bool ok = false;
    const long value = qEnvironmentVariable(name).toLong(&ok);
    return ok ? value : otherwise;
}

// Shrinks a failing script and fails with the smaller one.
QByteArray report(const Script& script, const Failure& failure, const char* name, double seconds = 90)
{
    const Script small = shrink(script, options(), seconds);
    const auto again = runScript(small, options());
    const Failure& shown = again ? *again : failure;
    const std::string printed = print(again ? small : script);
    std::fprintf(stderr, "\n%s failed at step %zu: %s\nThe script:\n%s\n\n", name, shown.step,
                 shown.what.c_str(), printed.c_str());
    return QByteArray::fromStdString(name + std::string(" failed at step ") + std::to_string(shown.step) +
                                     ": " + shown.what);
}

} // namespace

class TextAreaRandomTest : public QObject
{
    Q_OBJECT

private slots:
    void randomScripts();
    void replay_data();
    void replay();
    void printedScriptReadsBack();
    void everyRouteReached();
};

void TextAreaRandomTest::randomScripts()
{
    if (qEnvironmentVariableIsSet("QM_TEXT_AREA_SCRIPT")) {
        const auto script = parseScript(qEnvironmentVariable("QM_TEXT_AREA_SCRIPT").toStdString());
        QVERIFY2(script, "QM_TEXT_AREA_SCRIPT is no script");
        if (const auto failure = runScript(*script, options()))
            QFAIL(report(*script, *failure, "the script").constData());
        return;
    }
    const long first = fromEnvironment("QM_TEXT_AREA_START", 1);
    const long count = fromEnvironment("QM_TEXT_AREA_SCRIPTS", 60);
    const long seconds = fromEnvironment("QM_TEXT_AREA_SECONDS", 25);
    QElapsedTimer timer;
    timer.start();
    // QM_TEXT_AREA_KEEP_GOING: every failing start value is reported, not just the first.
    const bool keepGoing = qEnvironmentVariableIsSet("QM_TEXT_AREA_KEEP_GOING");
    long run = 0, failed = 0;
    for (long start = first; start < first + count && timer.elapsed() < seconds * 1000; ++start, ++run) {
        const Script script = randomScript(std::uint64_t(start), 120, options());
        if (const auto failure = runScript(script, options())) {
            const std::string name = "start value " + std::to_string(start) + " (found after " +
                                     std::to_string(timer.elapsed()) + " ms)";
            if (!keepGoing)
                QFAIL(report(script, *failure, name.c_str()).constData());
            report(script, *failure, name.c_str(), 20);
            ++failed;
        }
    }
    qInfo("%ld scripts from start value %ld in %lld ms", run, first, timer.elapsed());
    QCOMPARE(failed, 0);
}

void TextAreaRandomTest::replay_data()
{
    QTest::addColumn<QByteArray>("script");
    // Positions are raw: four times the text position (see text_area_script.h).
    QTest::newRow("type over all") << QByteArray(
        "merge words:700; key Ctrl+A; type 0 0 words:1; undo 2 0; redo 2 0");
    // Typed over all but a long line, undone and redone: the redone insertion moves the soft
    // breaks after it.
    QTest::newRow("redo after a near-whole deletion typed over") << QByteArray(
        "merge lines:30000 digits:3000; select 120008 120008; key Ctrl+Shift+Home; type 0 0 words:1;"
        "undo 1 0; redo 1 0");
    // A line made long by a paste, everything after its end deleted by typing: the caret stays
    // at a character's start in the new document, whose soft breaks are new.
    QTest::newRow("caret after a near-whole deletion") << QByteArray(
        "text words:6 lines:25000; key End; paste 0 0 chinese:3000; key End; key Ctrl+Shift+End;"
        "type 0 0 words:1");
    // The same after edits that leave the soft breaks ahead of the deletion where a new cut of
    // the text would not put them (found by start value 13 with the caret put back at the old
    // document's position).
    QTest::newRow("caret after a near-whole cut, soft breaks cut anew") << QByteArray(
        "merge words:20 words:9 chinese:511 words:600; reader-delete 2320371 513154;"
        "reader-delete 3163855 1274745; reader-select 2027036 3931531; type 0 0 words:1;"
        "reader-select 1863703 2777546; type 0 0 words:1; reader-replace 1925440 3108865 lonecr:1457;"
        "type 0 0 words:1; paste 0 0 break:1; key Backspace; reader-replace 3629160 1423001 longlf:2;"
        "type 0 0 words:1; type 0 0 words:1; reader-select 675608 3603151; key Ctrl+X");
    // Ctrl+drag over three short lines selects a run of text, which is copied and pasted as such.
    QTest::newRow("Ctrl+drag, copy, paste")
        << QByteArray("text words:4 words:4 words:4; rectangle 4 72; key Ctrl+C; select 0 0; key Ctrl+V");
    QTest::newRow("rectangle copied elsewhere, pasted")
        << QByteArray("merge words:10 words:10; paste 0 3 lines:12");
    // Ctrl+Backspace over a selection deletes the word ahead of the caret and keeps the anchor,
    // across soft breaks (start values 52 and 108).
    QTest::newRow("Ctrl+Backspace over a selection")
        << QByteArray("merge words:600; select 2657036 17708000; key Ctrl+Backspace");
    QTest::newRow("Ctrl+Backspace over a selection, characters of four bytes")
        << QByteArray("merge digits:1; reader-insert 3644501 0 astral:600; reader-select 1044670 666173; key "
                      "Ctrl+Backspace");
    // Ctrl+Delete is a step to undo of its own: the Backspace after it is undone alone.
    QTest::newRow("Ctrl+Delete, then Backspace, undone")
        << QByteArray("merge digits:600; key Ctrl+V; key Ctrl+Delete; key Backspace; undo 1 0");
    // The caret right ahead of a soft break, a selection behind it: Ctrl+Delete deletes the word
    // after it, not the soft break (start value 139).
    QTest::newRow("Ctrl+Delete over a selection, caret at a soft break") << QByteArray(
        "text words:1; reader-replace 3700168 2905689 astral:1377; select 718879 2866155; key Ctrl+Delete");
    // The word keys class the character before a soft break by its first byte (start values
    // 109 and 379).
    QTest::newRow("Ctrl+Shift+Right at a soft break after characters of four bytes")
        << QByteArray("text words:1; type 0 0 digits:1; key Ctrl+End; type 0 0 chinese:1; paste 0 1 break:1;"
                      "reader-replace 2744203 878410 break:3; reader-replace 1851955 3052275 astral:600;"
                      "select 1247283 3810855; key Ctrl+Shift+Right");
    QTest::newRow("Ctrl+Shift+Left at a soft break after characters of four bytes")
        << QByteArray("merge digits:1; paste 0 1 lonelf:1686; reader-select 3195536 682801; key End;"
                      "paste 0 1 astral:692; key Down; key Ctrl+Shift+Left");
    // A line break typed at a soft break joins the typing and the line breaks around it in one
    // step to undo (start values 148 and 217 once Return was in the scripts).
    QTest::newRow("Return, Shift+Return at a soft break, undone")
        << QByteArray("merge chinese:600; key End; key Return; key Shift+Return");
    QTest::newRow("typed over a selection, Return at a soft break, undone") << QByteArray(
        "text digits:1; reader-replace 1885579 2003192 chinese:600; reader-delete 981735 3249141;"
        "select 1794201 20095913; type 0 0 chinese:4; key Return");
    QTest::newRow("Return at a soft break, typed, undone and redone")
        << QByteArray("merge words:600; key End; type 0 0 words:2; key Return; type 0 0 words:5; key Return;"
                      "undo 1 0; redo 1 0; type 0 0 chinese:3; undo 1 1; redo 1 1");
    // An input method's commit right after such a line break joins it too, with or without a
    // pre-edit shown first (start values 588 and 720 of 1..800).
    QTest::newRow("Return at a soft break, input method's commit, undone")
        << QByteArray("merge digits:1; paste 0 1 chinese:600; select 1493191 1493191; key Return;"
                      "input-method 4 33 digits:1");
    QTest::newRow("Shift+Return at a soft break, pre-edit, commit, undone")
        << QByteArray("merge words:600; key End; key Shift+Return; input-method 3 54 words:1");
    // A drop whose text ends or starts with a line end, at a soft break, takes the soft break
    // with it (start values 39, 96 and 117 once drops were in the scripts).
    QTest::newRow("dropped line end at a soft break")
        << QByteArray("merge digits:600; reader-delete 3088881 2744980; drop 1036627 0 lines:1");
    QTest::newRow("dropped line end at a soft break, long lines")
        << QByteArray("merge digits:1355 words:1433 digits:600; drop 396611 0 lines:1");
    QTest::newRow("dropped CR at a soft break")
        << QByteArray("merge words:1; reader-insert 4176934 0 astral:600; drop 2854131 0 break:1");
    // Backspace on a soft break's far side, then Delete on its near side: the two deletions meet
    // as in the text and are one step to undo (start value 541).
    QTest::newRow("Backspace, then Delete, at a soft break")
        << QByteArray("merge words:1; type 0 0 digits:1; reader-insert 203683 0 words:600; key Home;"
                      "key Backspace; key Delete");
    // Deletes on the near side of a soft break and then on its far side: one step to undo (found
    // by fuzz_text_area).
    QTest::newRow("Deletes across a soft break")
        << QByteArray("merge words:600; select 20971519 4194303; key Delete; key Delete; key Delete");
    // A pasted two-byte letter, Delete on a soft break's near side, then Backspace on its far
    // side over the letter: one step to undo, as in a plain control (start value 468).
    QTest::newRow("Delete, then Backspace over a two-byte letter, at a soft break")
        << QByteArray("text digits:600; select 3294158 928811; paste 0 2 latin:1; key Delete; key Backspace");
    // A reader's replace that ends where the caret stands, on a soft break's far side: the caret
    // goes to the replacement's start, as in a plain control (start value 356).
    QTest::newRow("reader's replace ending at the caret after a soft break")
        << QByteArray("merge digits:698; reader-select 656971 2525625; key Delete; key Ctrl+End;"
                      "reader-select 350002 443325; key Down; reader-replace 240765 3856361 lonelf:1");
    // An input method's pre-edit over a selection that ends at a soft break, cancelled: the
    // selection stays deleted, and takes the soft break with it.
    QTest::newRow("pre-edit over a selection up to a soft break, cancelled")
        << QByteArray("merge digits:600; select 2326763 17725441; input-method 2 35 chinese:1");
    QTest::newRow("pre-edit over a selection to the end, cancelled") << QByteArray(
        "merge digits:600; key Ctrl+Shift+End; key Up; key Ctrl+Shift+End; input-method 2 17 astral:1");
    // A pre-edit that ends with a line end, ahead of a soft break.
    QTest::newRow("pre-edit with a line end at a soft break")
        << QByteArray("merge chinese:600; select 2572923 2572923; input-method 5 26 lines:1");
    // The same with a pre-edit of a character outside the BMP (start value 791 of 1..800).
    QTest::newRow("Return at a soft break, pre-edit outside the BMP, commit, undone")
        << QByteArray("merge digits:600; key End; key Return; input-method 5 43 astral:1");
    // Typing at a soft break, then a commit with a line end inside it: one step to undo with the
    // typing, as in a plain control (found by fuzz_text_area).
    QTest::newRow("typing at a soft break, then a commit with a line end inside")
        << QByteArray("merge words:600; key End; type 0 0 words:1; input-method 7 2 lonelf:3");
    // Return over a selection that ends near the end of a long line, undone and redone: the
    // redo into the newer document places the caret after it, not before (found by
    // fuzz_text_area).
    QTest::newRow("Return over a selection near a long line's end, redone") << QByteArray(
        "merge words:1932 words:519 words:2135; paste 0 2 longlf:3226; select 842975 3700858; key Return");
    // An input method's commit of a line end at a soft break, and of text ending with one after
    // typing there: one step to undo with the typing, as in a plain control (the fault 3).
    QTest::newRow("commit of CR LF at a soft break, undone")
        << QByteArray("merge digits:700; select 2304 2304; input-method 0 0 break:3");
    QTest::newRow("typing, then a commit ending with a line end, at a soft break, undone")
        << QByteArray("merge digits:700; select 2304 2304; type 0 0 words:2; input-method 0 0 lines:1");
    // Delete from the context menu over a selection from just after a soft break to the line's
    // end takes the soft break with it (fault 5).
    QTest::newRow("the menu's Delete from after a soft break")
        << QByteArray("merge digits:700; select 16779520 2800; menu 5 0");
    // Mouse drags with Ctrl+Shift and with Ctrl over lines too long for the view: the caret
    // following the mouse scrolls the view sideways, and the button is let go over another
    // position than the one it was moved to, in the plain control as in the text area.
    QTest::newRow("Ctrl+Shift drag that scrolls sideways, after a reader's deletion")
        << QByteArray("text words:40 words:0 words:508 words:1 words:1 mixed:600; input-method 1 47 words:1; "
                      "reader-delete 327846 1399659; rectangle 3115591 85634019");
    QTest::newRow("Ctrl+Shift drag that scrolls sideways, after word deletions") << QByteArray(
        "merge latin:967 digits:1684 words:26 latin:511 words:14; select 3072059 20190903; key Backspace; "
        "select 19820667 19153877; key End; input-method 4 41 digits:1; select 2514899 2514899; "
        "key Ctrl+Delete; reader-delete 1426751 481221; rectangle 3225031 86046703");
    QTest::newRow("Ctrl drag that scrolls sideways, after pastes and a drag") << QByteArray(
        "text words:26 latin:516 words:10 astral:2123 classes:600 words:1276 edges:1792 astral:600 "
        "mixed:1989 chinese:600 chinese:600 mixed:1992 edges:1186 latin:2025 classes:600 digits:1983; "
        "key Return; paste 0 2 lonecr:12; key Return; key Ctrl+V; select 18297546 1200139; "
        "paste 0 3 lonecr:2; select 4349727 4349727; key Left; key Left; click 4349727 1; drag 4 3; "
        "reader-delete 1133262 2518579; select 31487747 22; type 0 0 words:1; rectangle 1258703 1664946");
}

void TextAreaRandomTest::replay()
{
    QFETCH(QByteArray, script);
    const auto parsed = parseScript(script.toStdString());
    QVERIFY(parsed);
    const auto failure = runScript(*parsed, options());
    QVERIFY2(!failure, failure ? QByteArray::fromStdString("step " + std::to_string(failure->step) + ": " +
                                                           failure->what)
                                     .constData()
                               : "");
}

void TextAreaRandomTest::printedScriptReadsBack()
{
    const Script script = randomScript(7, 200, options());
    const auto back = parseScript(print(script));
    QVERIFY(back);
    QCOMPARE(print(*back), print(script));
    QVERIFY(back->steps == script.steps);
}

// Each way into the text area has operations of its own, and the scripts the randomized runs use
// make every one of them; an operation of no route, or a route none reaches, fails.
void TextAreaRandomTest::everyRouteReached()
{
    const auto nameOf = [](const Step& s) { return s.op == Op::Key ? std::string("key") : operationName(s); };
    std::set<std::string> inRoutes;
    for (const Route& route : routes())
        inRoutes.insert(route.operations.begin(), route.operations.end());
    for (int op = 0; op < int(Op::Ops); ++op) {
        const std::string name = nameOf(Step{Op(op), 0, 0, {}});
        QVERIFY2(inRoutes.count(name),
                 qPrintable(QString::fromStdString(name + " is the operation of no route")));
    }
    std::set<std::string> made;
    const long count = fromEnvironment("QM_TEXT_AREA_SCRIPTS", 60);
    for (long start = 1; start <= count; ++start)
        for (const Step& s : randomScript(std::uint64_t(start), 120, options()).steps)
            made.insert(nameOf(s));
    for (const Route& route : routes()) {
        bool reached = false;
        for (const std::string& name : route.operations)
            reached = reached || made.count(name);
        QVERIFY2(reached, qPrintable(QStringLiteral("no script of start values 1 to %1 reaches %2")
                                         .arg(count)
                                         .arg(QString::fromLatin1(route.name))));
    }
}

QM_TEST_MAIN(TextAreaRandomTest)
#include "tst_text_area_random.moc"
