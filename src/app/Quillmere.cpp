// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the application object, the "Luna" look, the title, the main window, the loop.
#include "Application.h"
#include "FirstPicture.h"
#include "QuillmereConfig.h"
#include "StartWarmUp.h"
#include "StyleManager.h"
#include "Unit1.h"
#include "system/HugePages.h"
#include "text/encoding/LegacyCodePage.h"

#include <QIcon>
#include <QTimer>

#include <clocale>
#include <csignal>

int main(int argc, char* argv[])
{
    qm::restartWithHugePages(argv);
    std::setlocale(LC_ALL, "");
    StartWarmUp warmUp;
    // A file-size limit must fail the write and keep the text, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);

    TApplication app(argc, argv);
    warmUp.applicationMade();
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QM_PROJECT_VERSION));
    Application->MainFormOnTaskBar = true;
    TStyleManager::TrySetStyle(QStringLiteral("Luna"), true);
    Application->Title = QStringLiteral("Quillmere");
    QGuiApplication::setDesktopFileName(QStringLiteral("com.example.Quillmere"));

    // Opened on the second thread meanwhile, from the locale as it was before the application
    // object set it (which, under a character set that is not UTF-8, makes LC_CTYPE UTF-8).
    const qm::LocaleCodePages codePages = warmUp.codePages();
    TForm1 form(codePages.pages());
    // The same picture as the installed menu icon, which the desktop finds by the file name
    // above. Given once the window has drawn its first picture: reading the 256 px picture and
    // handing it to the X server takes 9 ms, which the window's content would wait for.
    afterFirstPicture(form, [&form] {
        Q_INIT_RESOURCE(icons);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillmere.png")));
        // Saves that a kill or a crash cut short, found once the window is up.
        QTimer::singleShot(0, &form, [&form] { form.reportUnfinishedSaves(); });
    });
    form.show();
    const int status = app.exec();
    warmUp.finish();
    return status;
}
