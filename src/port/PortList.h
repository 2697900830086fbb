// SPDX-License-Identifier: MIT
#pragma once

#include <QComboBox>

// The port list: COM1 … COM16, each item's tooltip naming the device it
// stands for at the moment the list drops down.
class PortList : public QComboBox {
    Q_OBJECT
public:
    explicit PortList(QWidget *parent);
    void RefreshTooltips();

protected:
    void showPopup() override;
};
