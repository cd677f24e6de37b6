// SPDX-License-Identifier: GPL-3.0-or-later
#include "FormAccessible.h"

#include "Unit1.h"

#include <QAccessibleWidget>

namespace {

// A plain top-level widget reports itself as a client area ("filler"); the main window is a
// window, and its name is its caption.
QAccessibleInterface* formFactory(const QString& key, QObject* object)
{
    if (key == QLatin1String("TForm1"))
        if (auto* form = qobject_cast<TForm1*>(object))
            return new QAccessibleWidget(form, QAccessible::Window);
    return nullptr;
}

} // namespace

void installFormAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(formFactory);
        return true;
    }();
    (void)installed;
}
