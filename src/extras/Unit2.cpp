// SPDX-License-Identifier: MIT
#include "extras/Unit2.h"

#include "app/FormLayout.h"

#include <QLabel>
#include <QPushButton>

namespace {

// The contact shown in the about box.
const char *const kContactQq = "QQ:10000";
const char *const kContactMail = "E-mail:serovik@example.com";

QLabel *Caption(QWidget *parent, QRect rect, const char *text) {
    auto *l = new QLabel(QString::fromUtf8(text), parent);
    Place(l, rect);
    return l;
}

}  // namespace

TForm2::TForm2(QWidget *parent) : QWidget(parent, Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Serovik"));
    setFixedSize(241, 114);
    Label1 = Caption(this, {48, 8, 161, 20}, "SerovikV1.2        ");
    Label2 = Caption(this, {76, 32, 84, 13}, "Velmarin制作    ");
    Label3 = Caption(this, {80, 48, 73, 13}, kContactQq);
    Label4 = Caption(this, {48, 64, 134, 13}, kContactMail);
    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Place(Button1, {96, 88, 49, 21});
}
