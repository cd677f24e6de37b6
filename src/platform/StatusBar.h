// SPDX-License-Identifier: GPL-3.0-or-later
// A status bar with two text panels: the first of a fixed width, the last reaching the right end.
#pragma once

#include <QStatusBar>

class QLabel;

class TStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    QLabel* panel(int index) const;

private:
    QLabel* panels_[2];
};
