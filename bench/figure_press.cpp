// SPDX-License-Identifier: GPL-3.0-or-later
// 3: the merge press on the real window (offscreen), click to counts shown, vs. the text area's
// own SCI_SETTEXT of the same text, and vs. QPlainTextEdit::setPlainText of it.
#include "BenchWindow.h"
#include "Figures.h"

#include "Application.h"
#include "Memo.h"
#include "StatusBar.h"
#include "Unit1.h"
#include "Unit_Function.h"
#include "text/lines/LineList.h"

#include <QPlainTextEdit>

#include <cstdio>
#include <memory>

namespace bench {
namespace {

void comparePress(TForm1& form, const Corpus& c, const qm::CodePage& codePage, int rounds, bool withPlainText)
{
    std::printf("3. The merge press on the window (offscreen), click to counts shown\n");
    listCorpus(c);
    for (const QByteArray& path : *FileList) // warms the page cache
        (void)readWhole(path.toStdString());

    // What the press has to show, by the engine alone.
    std::string expected;
    {
        qm::LineList lines;
        for (const QByteArray& path : *FileList)
            if (lines.appendFile(path.constData(), codePage, kNoLimit) != qm::LoadStatus::Ok)
                die("the engine failed on %s", path.constData());
        expected = lines.text();
    }
    const QString plain =
        withPlainText ? QString::fromUtf8(expected.data(), qsizetype(expected.size())) : QString();

    TMemo memo;
    memo.setFont(form.Memo_Txt->font());
    memo.resize(form.Memo_Txt->size());
    memo.show();

    const auto timePress = [&] {
        form.Memo_Txt->Clear();
        Application->ProcessMessages();
        const double t = timed([&] { press(form); });
        if (form.Memo_Txt->utf8Text() != expected)
            die("the press showed other text than the engine made");
        if (form.StatusBar1->panelText(1) != QStringLiteral("共:%1行").arg(form.Memo_Txt->lineCount()))
            die("the press showed no line count");
        form.Memo_Txt->Clear();
        Application->ProcessMessages();
        return t;
    };
    const auto timeSetText = [&] {
        memo.Clear();
        Application->ProcessMessages();
        const double t = timed([&] {
            memo.SendScintilla(TMemo::SCI_SETTEXT, expected.c_str());
            Application->ProcessMessages();
        });
        if (memo.utf8Text().size() != expected.size())
            die("SCI_SETTEXT took %zu bytes of %zu", memo.utf8Text().size(), expected.size());
        memo.Clear();
        Application->ProcessMessages();
        return t;
    };

    // The two are timed back to back, the first of a pair in turn: each then finds the memory
    // that the other has just given back, as fresh to the system as it is to the other.
    std::vector<double> presses, setTexts, plainTexts;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            presses.push_back(timePress());
            setTexts.push_back(timeSetText());
        } else {
            setTexts.push_back(timeSetText());
            presses.push_back(timePress());
        }
    }
    if (withPlainText) {
        for (int r = 0; r < std::min(rounds, 3); ++r) {
            auto edit = std::make_unique<QPlainTextEdit>();
            edit->setFont(form.Memo_Txt->font());
            edit->resize(form.Memo_Txt->size());
            edit->show();
            Application->ProcessMessages();
            plainTexts.push_back(timed([&] {
                edit->setPlainText(plain);
                Application->ProcessMessages();
            }));
            edit.reset();
            Application->ProcessMessages();
        }
    }
    // The text area keeps the press's text for the save.
    press(form);
    Application->ProcessMessages();

    const double tp = median(presses), ts = median(setTexts);
    std::printf("  %zu files, %.1f MB merged, %zu characters, %s; median of %d rounds (setPlainText %zu)\n",
                c.paths.size(), mb(expected.size()), characterCount(expected),
                qPrintable(form.StatusBar1->panelText(1)), rounds, plainTexts.size());
    std::printf("  press                       %8.1f ms\n", tp * 1e3);
    std::printf("  SCI_SETTEXT (undo on)       %8.1f ms\n", ts * 1e3);
    if (withPlainText)
        std::printf("  QPlainTextEdit::setPlainText %7.1f ms\n", median(plainTexts) * 1e3);
    verdict("3. press / SCI_SETTEXT of the same bytes", tp / ts, 1.3, true);
    if (withPlainText)
        verdict("3. QPlainTextEdit::setPlainText / press", median(plainTexts) / tp, 3.0, false);
}

void runPress(Run& run)
{
    comparePress(*run.form, run.pressCorpus, run.gbk, run.quick() ? 1 : 7, true);
    run.pressed = true;
}

} // namespace

QM_BENCH_FIGURE(3, Stage::Window, true, runPress);

} // namespace bench
