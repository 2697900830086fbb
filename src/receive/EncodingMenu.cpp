// SPDX-License-Identifier: MIT
#include "receive/EncodingMenu.h"

#include "base/ErrorReport.h"
#include "base/Options.h"
#include "receive/ReceivePath.h"
#include "text/TextCodec.h"
#include "view/ByteView.h"

#include <QActionGroup>
#include <QMenu>

EncodingMenu::EncodingMenu(ByteView &display, ByteView &sendBox, ReceivePath &receive, Options &options,
                           QObject *parent)
    : QObject(parent), display_(display), sendBox_(sendBox), receive_(receive), options_(options) {
    connect(&display_, &ByteView::menuAboutToShow, this, &EncodingMenu::AddEntries);
    Apply();
}

void EncodingMenu::AddEntries(QMenu *menu) {
    menu->addSeparator();
    QMenu *encodings = menu->addMenu(QStringLiteral("编码(&E)"));
    auto *group = new QActionGroup(encodings);
    const Options::Encoding now = options_.TextEncoding();
    const std::pair<const char *, Options::Encoding> choices[] = {{"GBK(&G)", Options::Encoding::Gbk},
                                                                  {"UTF-8(&U)", Options::Encoding::Utf8}};
    for (const auto &[caption, encoding] : choices) {
        QAction *a = encodings->addAction(QString::fromUtf8(caption));
        a->setCheckable(true);
        a->setChecked(encoding == now);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, encoding = encoding] {
            Guarded([&] {
                options_.SetTextEncoding(encoding);
                Apply();
            });
        });
    }
}

void EncodingMenu::Apply() {
    const TextCodec &codec = options_.TextEncoding() == Options::Encoding::Utf8 ? Utf8Codec() : GbkCodec();
    if (&codec == &display_.Codec()) return;
    // Bytes held for a character begun in the old encoding are shown as they came.
    receive_.FlushLead();
    display_.SetCodec(codec);
    sendBox_.SetCodec(codec);
}
