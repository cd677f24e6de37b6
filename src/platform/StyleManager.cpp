#include "StyleManager.h"

#include "LunaStyle.h"
#include "MessageBox.h"

#include <QApplication>

#include <functional>
#include <utility>

namespace {

QString& activeName()
{
    static QString name;
    return name;
}

// The looks the program carries, by name.
const std::pair<QString, std::function<QStyle*()>>* knownLooks(std::size_t& count)
{
    static const std::pair<QString, std::function<QStyle*()>> looks[] = {
        {QStringLiteral("Luna"), [] { return new LunaStyle; }},
    };
    count = std::size(looks);
    return looks;
}

} // namespace

QStringList TStyleManager::StyleNames()
{
    std::size_t count = 0;
    const auto* looks = knownLooks(count);
    QStringList names;
    for (std::size_t i = 0; i < count; ++i)
        names << looks[i].first;
    return names;
}

QString TStyleManager::ActiveStyleName()
{
    return activeName();
}

bool TStyleManager::TrySetStyle(const QString& name, bool showErrorDialog)
{
    std::size_t count = 0;
    const auto* looks = knownLooks(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (looks[i].first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // The application takes the look's own palette with it.
        QApplication::setStyle(looks[i].second());
        activeName() = looks[i].first;
        return true;
    }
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
