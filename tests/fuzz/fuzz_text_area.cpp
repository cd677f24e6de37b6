// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the text area: the input's bytes choose an edit script
// (text_area_script.h), run on the text area and on a plain editor control given the same
// operations. A script on which the two differ is made smaller and printed, in the form that
// tst_text_area_random replays (QM_TEXT_AREA_SCRIPT, or a row of its replay_data()).
#include "Application.h"

#include "SoftBreaks.h"
#include "text_area_script.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

qm::test::Options options()
{
    qm::test::Options o;
    o.leftOut = qm::test::leftOutUntilFixed();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit, Qt's own objects may be gone before it.
    new TApplication(*argc, *argv);
    // Lines of a few hundred bytes get soft breaks, so that small texts have them.
    qm::setLongLineBytes(512);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const qm::test::Script script = qm::test::scriptFromBytes(data, size, options());
    const auto failure = qm::test::runScript(script, options());
    if (!failure)
        return 0;
    const qm::test::Script small = qm::test::shrink(script, options(), 60);
    const auto again = qm::test::runScript(small, options());
    const qm::test::Failure& shown = again ? *again : *failure;
    std::fprintf(stderr, "\nThe text area and the plain control differ at step %zu: %s\nThe script:\n%s\n\n",
                 shown.step, shown.what.c_str(), qm::test::print(again ? small : script).c_str());
    std::abort();
}
