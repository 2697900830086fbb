// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>

class Options;
class QTableWidget;

// Why target cannot be what a COMn stands for; empty if it can (a device
// path, "loop", a network port's URL that parses, or nothing to forget it).
QString MappingProblem(const QString &target);

// 端口映射: COM1 to COM16 in a table, what each stands for now and where
// that came from, the mapping edited in place. OK checks each changed row as
// a single mapping was checked and keeps the dialog open on the first bad
// one; only the rows changed are written.
class PortMapDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { PortColumn, TargetColumn, SourceColumn };
    // current: the COMn whose row is chosen at the start.
    PortMapDialog(Options &options, int current, QWidget *parent = nullptr);
    QTableWidget *Table() const { return table_; }
    void accept() override;

private:
    Options &options_;
    QTableWidget *table_;
    QStringList shown_;  // each row's target as the dialog opened
};
