#include "StyleManager.h"

#include "MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyleFactory>

static void loadStyleResources()
{
    // The sheets live in a static library; this keeps the linker from dropping them.
    Q_INIT_RESOURCE(styles);
}

static void ensureStyleResources()
{
    static const bool loaded = (loadStyleResources(), true);
    (void)loaded;
}

namespace {
QString& activeName()
{
    static QString name;
    return name;
}

const QString kStyleFolder = QStringLiteral(":/styles");
} // namespace

QStringList TStyleManager::StyleNames()
{
    ensureStyleResources();
    QStringList names;
    for (const QString& file :
         QDir(kStyleFolder).entryList({QStringLiteral("*.qss")}, QDir::Files, QDir::Name))
        names << file.chopped(4);
    return names;
}

QString TStyleManager::ActiveStyleName()
{
    return activeName();
}

bool TStyleManager::TrySetStyle(const QString& name, bool showErrorDialog)
{
    ensureStyleResources();
    // A look asked for by its own name is opened as it is: listing the folder to match the
    // name in any case costs the start-up a millisecond.
    QString found;
    if (!name.isEmpty() && !name.contains(u'/') &&
        QFile::exists(kStyleFolder + u'/' + name + QStringLiteral(".qss")))
        found = name;
    else
        for (const QString& known : StyleNames()) {
            if (known.compare(name, Qt::CaseInsensitive) == 0)
                found = known;
        }
    QFile sheet(kStyleFolder + u'/' + found + QStringLiteral(".qss"));
    if (found.isEmpty() || !sheet.open(QIODevice::ReadOnly)) {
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
    // The sheets are written against Fusion, which looks the same on every desktop.
    if (QStyle* base = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(base);
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    activeName() = found;
    return true;
}
