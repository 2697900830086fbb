// SPDX-License-Identifier: MIT
#include "port/PortMapDialog.h"

#include "base/Options.h"
#include "base/Prompts.h"
#include "port/PortListing.h"
#include "port/PortNames.h"
#include "port/PortUrl.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

// Shows what COM1 to COM16 stand for and lets the user edit the targets in place. The constructor
// fills the table through ListedDevice and keeps each path it showed in shown_; accept compares
// the cells with that, sends the changed ones through MappingProblem, and writes to Options once
// all of them pass. MappingProblem judges only text shaped like a URL, so a device path passes
// without a check that it exists. When a URL does not parse, an empty reason is replaced by the
// target itself, because an empty result means there is no problem.
QString MappingProblem(const QString &target) {
    QString why;
    if (LooksLikePortUrl(target) && !ParsePortUrl(target, &why)) return why.isEmpty() ? target : why;
    return {};
}

PortMapDialog::PortMapDialog(Options &options, int current, QWidget *parent)
    : QDialog(parent), options_(options), table_(new QTableWidget(kMaxCommPort, 3, this)) {
    setWindowTitle(QStringLiteral("端口映射"));
    auto *layout = new QVBoxLayout(this);
    auto *hint = new QLabel(QStringLiteral("双击 \"指向\" 一格修改: 设备路径, loop (内置回环), 或网络地址 "
                                           "(rfc2217://主机:端口, tcp://主机:端口, tcp-listen://[地址:]端口, "
                                           "udp://主机:端口[?local=端口]); 清空则取消映射."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    table_->setHorizontalHeaderLabels({QStringLiteral("端口"), QStringLiteral("指向"), QStringLiteral("来源")});
    table_->verticalHeader()->hide();
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    for (int n = 1; n <= kMaxCommPort; ++n) {
        const int row = n - 1;
        const QString mapping = options_.PortMapping(n);
        const PortDevice d = ListedDevice(n, mapping);
        const QByteArray variable = "SEROVIK_COM" + QByteArray::number(n);
        // The command line and the variables stand ahead of the mapping: a
        // change to theirs would not be what the port opens.
        QString source, fixed;
        // These tests follow the order in which ResolvePortMapped picks a device, so that the
        // source column names the one that won. With two devices on the command line, COM1 and
        // COM2 stop here and COM3 is the first whose variable is looked at.
        if (n <= CommandLinePortCount()) {
            source = QStringLiteral("命令行");
            fixed = QStringLiteral("命令行指定的设备优先于端口映射");
        } else if (qEnvironmentVariableIsSet(variable.constData())) {
            source = QString::fromLatin1(variable);
            fixed = QStringLiteral("环境变量 %1 优先于端口映射").arg(source);
        } else if (!mapping.isEmpty()) {
            source = QStringLiteral("端口映射");
        } else if (!d.path.isEmpty()) {
            source = QStringLiteral("系统: %1").arg(d.description);
        } else {
            source = QStringLiteral("没有对应的设备");
        }
        auto *port = new QTableWidgetItem(QStringLiteral("COM%1").arg(n));
        port->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // The cell holds the resolved path, not the stored mapping, so a device the system found
        // appears here too. Comparing with shown_ in accept keeps such a row from being written as
        // a mapping when it was left alone.
        auto *target = new QTableWidgetItem(d.path);
        if (!fixed.isEmpty()) {
            // Without the editable flag the text stays what shown_ holds, so accept passes over
            // this row.
            target->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            target->setToolTip(fixed);
        }
        auto *from = new QTableWidgetItem(source);
        from->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table_->setItem(row, PortColumn, port);
        table_->setItem(row, TargetColumn, target);
        table_->setItem(row, SourceColumn, from);
        // One entry for each row, in row order: accept indexes shown_ by row number.
        shown_.append(d.path);
    }
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    // A number outside the range picks the nearest row: 0 selects COM1, 20 selects COM16.
    table_->setCurrentCell(qBound(1, current, kMaxCommPort) - 1, TargetColumn);
    layout->addWidget(table_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &PortMapDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PortMapDialog::reject);
    layout->addWidget(buttons);
    resize(620, 460);
}

// Every row is checked before any is written, so a refusal leaves all as it was.
void PortMapDialog::accept() {
    QList<std::pair<int, QString>> changed;
    for (int row = 0; row < kMaxCommPort; ++row) {
        const QString target = table_->item(row, TargetColumn)->text().trimmed();
        // Both sides are trimmed, so adding only spaces around a target does not count as a
        // change.
        if (target == shown_[row].trimmed()) continue;
        if (const QString why = MappingProblem(target); !why.isEmpty()) {
            table_->setCurrentCell(row, TargetColumn);
            ShowMessage(QStringLiteral("端口映射不正确!"), QStringLiteral("输入错误"),
                        QStringLiteral("COM%1: %2").arg(row + 1).arg(why));
            return;
        }
        changed.append({row + 1, target});
    }
    // A cleared cell hands over an empty string, which ResolvePortMapped takes as no mapping and
    // goes on to the system's devices.
    for (const auto &[n, target] : changed) options_.SetPortMapping(n, target);
    QDialog::accept();
}
