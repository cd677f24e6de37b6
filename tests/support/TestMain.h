// SPDX-License-Identifier: GPL-3.0-or-later
// main() for the program's QtTest suites: the program's own application object, titled as the
// program titles it, so that message boxes and error reports are captioned as for real; the text
// area checks its positions after every change.
#pragma once

#include "Application.h"
#include "Memo.h"

#include <QTest>

#define QM_TEST_MAIN(TestClass)                                                                              \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        TApplication app(argc, argv);                                                                        \
        TMemo::setCheckEveryChange(true);                                                                    \
        /* Lines of a few hundred bytes get soft breaks, so that small texts have them. */                   \
        qm::setLongLineBytes(512);                                                                           \
        app.Title = QStringLiteral("Quillmere");                                                             \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
