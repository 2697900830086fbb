// SPDX-License-Identifier: MIT
#include "extras/Unit2.h"

#include "base/ErrorReport.h"
#include "base/FormLook.h"
#include "extras/Contacts.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

QLabel *Caption(QWidget *parent, QRect rect, const QString &text) {
    auto *l = new QLabel(text, parent);
    l->setGeometry(rect);
    return l;
}

}  // namespace

TForm2::TForm2(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Serovik"));
    setFixedSize(241, 114);
    QPalette sky = palette();
    sky.setColor(QPalette::Window, QColor(166, 202, 240));
    setPalette(sky);
    setAutoFillBackground(true);
    setFont(FormFont());

    Label1 = Caption(this, {48, 8, 161, 20}, QStringLiteral("SerovikV1.2        "));
    QFont large(QStringLiteral("MS Sans Serif"));
    large.setPixelSize(16);
    Label1->setFont(large);
    Label2 = Caption(this, {76, 32, 84, 13}, QStringLiteral("Velmarin制作    "));
    Label3 = Caption(this, {80, 48, 73, 13}, QStringLiteral("QQ:") + QString::fromUtf8(kContactQq));
    Label4 = Caption(this, {48, 64, 134, 13}, QStringLiteral("E-mail:") + QString::fromUtf8(kContactMail));
    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Button1->setGeometry(96, 88, 49, 21);
    On(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
}

// Hidden, not closed: closing also destroys the platform window, and under
// X11 a new one comes back a title bar higher than where it was left.
void TForm2::Button1Click() { hide(); }

// The close box only hides the box too. A close from the program itself (the
// application quitting) goes ahead.
void TForm2::closeEvent(QCloseEvent *event) {
    if (!event->spontaneous()) return QWidget::closeEvent(event);
    event->ignore();
    hide();
}

void TForm2::Present() {
    if (!placed_) {
        placed_ = true;
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    show();
    raise();
    activateWindow();
}
