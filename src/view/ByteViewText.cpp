// SPDX-License-Identifier: MIT
// Text in and out of the view: what its bytes read as, and how text becomes bytes.
#include "view/ByteView.h"


namespace {

// Line breaks of pasted or typed text become CR LF, as the display keeps them.
QString WithCrLf(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\r\n");
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
        } else if (c == QLatin1Char('\n') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            out += QStringLiteral("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

QString ByteView::Text() const { return Codec().ToText(QByteArrayView(model_.Bytes().data(), model_.Size())); }

void ByteView::SetText(const QString &text) {
    const QByteArray bytes = Codec().FromText(WithCrLf(text));
    model_.Assign(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    caret_ = anchor_ = 0;
    ContentChanged();
}

void ByteView::SetBytes(std::string_view bytes) {
    model_.Assign(bytes);
    caret_ = anchor_ = 0;
    ContentChanged();
}

QString ByteView::SelectedText() const { return Codec().ToText(SelectedBytes()); }

void ByteView::InsertText(const QString &text) { Insert(Codec().FromText(WithCrLf(text))); }

void ByteView::SetCodec(const TextCodec &codec) {
    if (&codec == &Codec()) return;
    model_.SetCodec(codec);
    KeepCaretInContent();
    // Character boundaries moved with the encoding.
    caret_ = SnapToBoundary(caret_);
    anchor_ = SnapToBoundary(anchor_);
    goalX_ = -1;
    ContentChanged();
}
