// SPDX-License-Identifier: MIT
#pragma once

#include "script/ScriptEngine.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

class Options;
class QLabel;
class QMenu;
class QPushButton;

// A monospace editor with the line numbers in a margin on its left.
class ScriptEditor : public QPlainTextEdit {
public:
    explicit ScriptEditor(QWidget *parent = nullptr);
    int MarginWidth() const;
    void PaintMargin(QPaintEvent *event);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *margin_;
};

// "脚本": the editor of a .lua file, its file buttons and recent scripts,
// "运行(&R)" (F9) and "停止", and the output pane, where each run begins with
// its start time and ends with how it ended. Its size and place are kept in
// the options; closing it stops the script.
class ScriptWindow : public QWidget {
    Q_OBJECT
public:
    // The most recent scripts kept.
    static constexpr int kRecent = 8;

    ScriptWindow(ScriptEngine &engine, Options &options, QWidget *mainWindow);
    ~ScriptWindow() override;

    // "脚本(&U)..." for the send box's context menu.
    void AddEntry(QMenu *menu);
    void Open();

    void OpenClick();
    bool SaveClick();
    bool SaveAsClick();
    // Runs what the editor holds; one running is stopped first if the user says so.
    void RunClick();
    void StopClick();
    // Opens path in the editor, as "打开" would; false, with the box, when it cannot be read.
    bool Load(const QString &path);
    // Runs the file as it is on disk, leaving the editor as it is; false
    // when it cannot be read (the reason in the output pane) or one runs.
    bool RunFile(const QString &path);
    // A command list entry's script: the window opens and runs it, one
    // running stopped first if the user says so.
    void RunEntry(const QString &path);

    QString FileName() const { return file_; }
    // The output pane's text, with what waits to be shown.
    QString OutputText() const;

    ScriptEditor *editor;
    QPlainTextEdit *output;
    QPushButton *openButton, *saveButton, *saveAsButton, *recentButton, *runButton, *stopButton;
    QLabel *status;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Started(const QString &name, const QDateTime &at);
    void Ended(ScriptEngine::End how, const QString &message, qint64 elapsedMs);
    void Say(const QString &line);
    void ShowOutput();
    void Remember(const QString &path);
    void FillRecent(QMenu *menu);
    bool Save(const QString &path);
    bool MayDiscard();
    void ShowTitle();
    void ShowButtons();

    ScriptEngine &engine_;
    Options &options_;
    QWidget *mainWindow_;
    QString file_;
    QString pending_;  // output not shown yet: the pane takes it in batches
    int pendingLines_ = 0;
    QTimer show_;
    bool placed_ = false;
};
