// SPDX-License-Identifier: GPL-3.0-or-later
// The main window and the program's state between clicks.
#pragma once

#include "Unit_Function.h"
#include "text/encoding/LegacyCodePage.h"

#include "ui_Unit1.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class MergeRun;
class SaveRun;
class TSaveDialog;

class TForm1 : public QWidget, public Ui::TForm1
{
    Q_OBJECT
public:
    // `codePages.system()` stands in for the system's ANSI code page: the text area is saved in
    // it; files without a byte-order mark and file names are read as `codePages` tells.
    explicit TForm1(qm::InputCodePages codePages, QWidget* parent = nullptr);
    ~TForm1() override;

    TSaveDialog* SaveDialog1;

    void 批量读取Click(); // "批量合并"
    void FormCreate();
    void Button4Click(); // "退出"
    void Button3Click(); // "软件更新"
    void Button2Click(); // "设置路径"
    void Button1Click(); // "保存内容"
    void Button5Click(); // "在线文本处理"

    // Says in a message box which saves in place did not finish (the program was killed or the
    // system went down meanwhile) and where each file's old text is; nothing when there are none.
    void reportUnfinishedSaves();

    static QString updatePageAddress(const QString& version);
    static QString onlineToolsPageAddress(const QString& version);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Each list item's tooltip and accessible description: what its file was read as ("GBK",
    // "UTF-16 LE (mark)" …), or nothing.
    void showReadAs(const std::vector<std::string>& readAs);

    qm::InputCodePages codePages_;
    // The merge under way, while 批量读取Click runs.
    MergeRun* merge_ = nullptr;
    // The save under way, while Button1Click runs, and whether the window was closed meanwhile.
    SaveRun* save_ = nullptr;
    bool closeWhenSaved_ = false;
};

// The one main window.
extern TForm1* Form1;
// The chosen folder with one separator appended; empty until a folder is chosen.
extern QString FolderPath;
// The files of the chosen folder; absent until a folder is first chosen.
extern std::unique_ptr<FileNameList> FileList;
