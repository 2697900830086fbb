// SPDX-License-Identifier: MIT
#include "port/PortList.h"

#include "port/PortNames.h"

PortList::PortList(QWidget *parent) : QComboBox(parent) {
    for (int n = 1; n <= kMaxCommPort; ++n) addItem(QStringLiteral("COM%1").arg(n));
}

void PortList::RefreshTooltips() {
    // One look at the system for all sixteen names.
    const QList<ListedPort> listed = SystemPorts();
    const auto ports = [&listed] { return listed; };
    for (int i = 0; i < count(); ++i) {
        const PortDevice d = ResolvePort(i + 1, ports);
        setItemData(i, d.path.isEmpty() ? QStringLiteral("没有对应的设备") : d.description, Qt::ToolTipRole);
    }
}

void PortList::showPopup() {
    RefreshTooltips();
    QComboBox::showPopup();
}
