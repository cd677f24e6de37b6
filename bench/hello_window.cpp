// SPDX-License-Identifier: GPL-3.0-or-later
// Figure 12's yardstick: the smallest Qt 6 Widgets window, a label the size of the program's.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    label.setFixedSize(811, 555);
    label.show();
    return app.exec();
}
