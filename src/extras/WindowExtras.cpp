// SPDX-License-Identifier: MIT
#include "app/Controls.h"
#include "app/ErrorReport.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "extras/Contacts.h"
#include "extras/Unit2.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QWindow>

namespace {

// A label used as a link: a left click released over it runs the handler.
class ClickFilter : public QObject {
public:
    ClickFilter(QLabel *label, TForm1 *form, void (TForm1::*handler)())
        : QObject(label), form_(form), handler_(handler) {
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *e = static_cast<QMouseEvent *>(event);
            auto *label = static_cast<QWidget *>(watched);
            if (e->button() == Qt::LeftButton && label->rect().contains(e->position().toPoint()))
                Guarded([this] { (form_->*handler_)(); });
        }
        return false;
    }

private:
    TForm1 *form_;
    void (TForm1::*handler_)();
};

// Puts a window into the top-most band or back without moving or resizing it.
// A shown window keeps its platform window, which takes the new band at once
// (QWidget::setWindowFlags would hide it and make a new one).
void SetStaysOnTop(QWidget *window, bool on) {
    const Qt::WindowFlags flags = window->windowFlags().setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow *handle = window->windowHandle()) {
        window->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        window->setWindowFlags(flags);
    }
    if (window->isVisible()) window->raise();
}

}  // namespace

void TForm1::ConnectExtras() {
    On(FrontShow, &TPanel::clicked, this, &TForm1::FrontShowClick);
    new ClickFilter(Label11, this, &TForm1::Label11Click);
    new ClickFilter(Label12, this, &TForm1::Label12Click);
    On(Close_Uart, &QPushButton::clicked, this, &TForm1::Close_UartClick);
}

void TForm1::FrontShowClick() {
    Terminal.Top_Most = !Terminal.Top_Most;
    FrontShow->SetCaption(Terminal.Top_Most ? QStringLiteral("OFF") : QStringLiteral("TOP"));
    SetStaysOnTop(this, Terminal.Top_Most);
    if (Form2) SetStaysOnTop(Form2, Terminal.Top_Most);
}

// The browser is started on its own; nothing waits for it or checks it.
void TForm1::Label11Click() { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kUpgradeUrl))); }

void TForm1::Label12Click() {
    if (!Form2) return;
    Form2->Present();
    Form2->Label1->setText(Label10->text());
}

void TForm1::Close_UartClick() { close(); }
