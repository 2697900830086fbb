// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

class CaptureLog;
class QMenu;
class QWidget;

// The capture log's entries in the receive display's context menu: start
// logging into a file the user names (again, while on, to move to another
// file) and stop. Failures go to the error report, each once.
class CaptureMenu : public QObject {
    Q_OBJECT
public:
    explicit CaptureMenu(CaptureLog &log, QObject *parent = nullptr);

    // Logs every byte taken off the port to path, appended, ending the log
    // that was on. A file that cannot be opened goes to the error report and
    // the log that was on goes on. Returns whether path is now being logged.
    bool Start(const QString &path);
    void Stop();
    // Asks for the file in the save dialog, then starts.
    void StartClick();
    void AddEntries(QMenu *menu);
    // While a log is on, widget's tooltip names its file.
    void NameFileOn(QWidget *widget);

signals:
    // The file being logged to, empty once the log is off; after each start,
    // stop and failure.
    void logging(const QString &path);

private:
    void Failed(const QString &message);

    CaptureLog &log_;
};
