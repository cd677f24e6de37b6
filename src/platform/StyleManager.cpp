// SPDX-License-Identifier: GPL-3.0-or-later
#include "StyleManager.h"

#include "LunaStyle.h"
#include "MessageBox.h"

#include <QApplication>

namespace {

QString& activeName()
{
    // The name stays empty until a look is applied, so ActiveStyleName returns an empty string
    // before then.
    static QString name;
    return name;
}

// The looks the program carries, by name.
struct Look
{
    const char* name;
    QStyle* (*make)();
};
// Each entry's make builds a new style object every time TrySetStyle applies that look.
constexpr Look kLooks[] = {
    {"Luna", []() -> QStyle* { return new LunaStyle; }},
};

} // namespace

QStringList TStyleManager::StyleNames()
{
    QStringList names;
    for (const Look& look : kLooks)
        names << QString::fromLatin1(look.name);
    return names;
}

QString TStyleManager::ActiveStyleName()
{
    return activeName();
}

bool TStyleManager::TrySetStyle(const QString& name, bool showErrorDialog)
{
    for (const Look& look : kLooks) {
        // The match ignores case, so "luna" and "LUNA" both select "Luna".
        if (name.compare(QLatin1String(look.name), Qt::CaseInsensitive) != 0)
            continue;
        // The application takes the look's own palette with it.
        QApplication::setStyle(look.make());
        // The table's spelling is stored, not the caller's: after TrySetStyle("luna"),
        // ActiveStyleName returns "Luna".
        activeName() = QString::fromLatin1(look.name);
        return true;
    }
    // An unknown name changes neither the style nor the stored name. The box goes through the
    // seam, with no parent, centred on the primary screen.
    if (showErrorDialog) {
        qm::MessageRequest request;
        request.caption = QStringLiteral("Error");
        request.text = QStringLiteral("Style '%1' not found").arg(name);
        request.icon = QMessageBox::Critical;
        request.buttons = QMessageBox::Close;
        request.centredOnScreen = true;
        qm::MessageBox::show(request, nullptr);
    }
    return false;
}
