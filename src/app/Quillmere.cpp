// Start-up: the application object, the "Luna" look, the title, the main window, the loop.
#include "Application.h"
#include "HugePages.h"
#include "LegacyCodePage.h"
#include "QuillmereConfig.h"
#include "StyleManager.h"
#include "Unit1.h"

#include <QIcon>

#include <clocale>
#include <csignal>

int main(int argc, char* argv[])
{
    qm::restartWithHugePages(argv);
    std::setlocale(LC_ALL, "");
    // A file-size limit must fail the write and keep the text, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const qm::LocaleCodePages codePages = qm::LocaleCodePages::fromLocale();

    TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QM_PROJECT_VERSION));
    Application->MainFormOnTaskBar = true;
    TStyleManager::TrySetStyle(QStringLiteral("Luna"), true);
    Application->Title = QStringLiteral("Quillmere");
    // The same picture as the installed menu icon, which the desktop finds by this file name.
    Q_INIT_RESOURCE(icons);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillmere.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.example.Quillmere"));

    TForm1 form(codePages.pages());
    form.show();
    return app.exec();
}
