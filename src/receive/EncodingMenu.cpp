// SPDX-License-Identifier: MIT
// The display's 编码 menu: the encoding both text areas read their bytes in,
// and in which typed or pasted text becomes bytes.
#include "view/ByteView.h"
#include "app/ErrorReport.h"
#include "app/Options.h"
#include "text/TextCodec.h"
#include "app/Unit1.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QMenu>

void TForm1::ConnectEncoding() {
    connect(DISPLAY, &ByteView::menuAboutToShow, this, &TForm1::AddEncodingEntries);
    ApplyTextEncoding();
}

void TForm1::AddEncodingEntries(QMenu *menu) {
    menu->addSeparator();
    QMenu *encodings = menu->addMenu(QStringLiteral("编码(&E)"));
    auto *group = new QActionGroup(encodings);
    const Options::Encoding now = Opts().TextEncoding();
    const std::pair<const char *, Options::Encoding> choices[] = {{"GBK(&G)", Options::Encoding::Gbk},
                                                                  {"UTF-8(&U)", Options::Encoding::Utf8}};
    for (const auto &[caption, encoding] : choices) {
        QAction *a = encodings->addAction(QString::fromUtf8(caption));
        a->setCheckable(true);
        a->setChecked(encoding == now);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, encoding = encoding] {
            Guarded([&] {
                Opts().SetTextEncoding(encoding);
                ApplyTextEncoding();
            });
        });
    }
}

void TForm1::ApplyTextEncoding() {
    const TextCodec &codec = Opts().TextEncoding() == Options::Encoding::Utf8 ? Utf8Codec() : GbkCodec();
    if (&codec == &DISPLAY->Codec()) return;
    // Bytes held for a character begun in the old encoding are shown as they came.
    receive_.FlushLead(DISPLAY->Model(), T_AutoClear->isChecked());
    DISPLAY->SetCodec(codec);
    Send_Box->SetCodec(codec);
}
