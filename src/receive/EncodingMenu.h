// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class ByteView;
class Options;
class QMenu;
class ReceivePath;

// The display's 编码 menu: the encoding both text areas read their bytes in,
// and in which typed or pasted text becomes bytes, remembered in the options.
class EncodingMenu : public QObject {
    Q_OBJECT
public:
    // Applies the encoding of the options at once.
    EncodingMenu(ByteView &display, ByteView &sendBox, ReceivePath &receive, Options &options,
                 QObject *parent = nullptr);

    void AddEntries(QMenu *menu);
    // Both text areas read their bytes in the encoding of the options.
    void Apply();

private:
    ByteView &display_;
    ByteView &sendBox_;
    ReceivePath &receive_;
    Options &options_;
};
