// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusBar.h"

#include <QLabel>

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
        panels_[i] = new QLabel(this);
        panels_[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
        panels_[i]->setTextFormat(Qt::PlainText);
    }
    // A screen reader names each panel by what it holds and reads its text as the description.
    panels_[0]->setAccessibleName(QStringLiteral("合并文件数"));
    panels_[1]->setAccessibleName(QStringLiteral("合并行数"));
    panels_[0]->setFixedWidth(300);
    addWidget(panels_[0]);
    addWidget(panels_[1], 1);
}

QString TStatusBar::panelText(int index) const
{
    return panels_[index]->text();
}

void TStatusBar::setPanelText(int index, const QString& text)
{
    panels_[index]->setText(text);
    panels_[index]->setAccessibleDescription(text);
}

QLabel* TStatusBar::panel(int index) const
{
    return panels_[index];
}
