// SPDX-License-Identifier: MIT
#include "app/WindowLook.h"

#include "base/Controls.h"
#include "base/FormLook.h"
#include "app/Unit1.h"
#include "port/PortList.h"
#include "view/ByteView.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyledItemDelegate>

#include <map>
#include <vector>

namespace {

const QColor kSkyBlue(166, 202, 240);
const QColor kTeal(0, 128, 128);
const QColor kYellow(255, 255, 0);
const QColor kAqua(0, 255, 255);
const QColor kFuchsia(255, 0, 255);
const QColor kLightCyan(128, 255, 255);

void Fill(QWidget *w, const QColor &background) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, background);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void Hint(QWidget *w, const char *hint) { w->setToolTip(QString::fromUtf8(hint)); }

// The drop-down lists show their items 13 pixels high, as dense as the form.
class ItemHeight : public QStyledItemDelegate {
public:
    ItemHeight(int height, QObject *parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

// Centres the window on its screen the first time it is shown.
class FirstPlacement : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && !placed_) {
            placed_ = true;
            auto *w = static_cast<QWidget *>(watched);
            if (!(w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
                // The frame as far as it is known before the window is mapped; an
                // X11 window manager adds its title bar only afterwards.
                QRect r(QPoint(), w->frameGeometry().size());
                r.moveCenter(w->screen()->availableGeometry().center());
                w->move(r.topLeft());
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool placed_ = false;
};

// Tab order within each parent. A panel takes its place in its parent's order
// with the controls inside it; labels and panels themselves take no focus.
std::vector<QWidget *> TabChain(const std::map<QWidget *, std::vector<QWidget *>> &orders, QWidget *parent) {
    std::vector<QWidget *> chain;
    for (QWidget *child : orders.at(parent)) {
        if (orders.count(child)) {
            const auto inner = TabChain(orders, child);
            chain.insert(chain.end(), inner.begin(), inner.end());
        } else if (child->focusPolicy() & Qt::TabFocus) {
            chain.push_back(child);
        }
    }
    return chain;
}

}  // namespace

void ApplyLook(TForm1 &form) {
    // The form: the system's button face, the design font, and a border the user
    // cannot drag. Window managers on X11 and Wayland offer no maximise box for a
    // window of fixed size, so there the border stays resizable and maximise
    // works; docking stretches the areas at any size.
    {
        QPalette p = form.palette();
        p.setColor(QPalette::Window, p.color(QPalette::Button));
        form.setPalette(p);
    }
    form.setFont(FormFont());
    form.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        form.setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    form.installEventFilter(new FirstPlacement(&form));

    for (TPanel *p : {form.Panel1, form.Panel3, form.Panel5, form.Panel2, form.Panel6, form.PANEL7, form.RXCount,
                      form.TXCount})
        Fill(p, kSkyBlue);
    Fill(form.Panel4, kTeal);
    Fill(form.Panel8, kTeal);
    Fill(form.FrontShow, kLightCyan);
    {
        QPalette p = form.FrontShow->palette();
        p.setColor(QPalette::WindowText, kFuchsia);
        form.FrontShow->setPalette(p);
    }
    Fill(form.Label12, kAqua);
    Fill(form.Label11, kYellow);

    for (QLabel *l : {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5, form.Label6, form.Label7,
                      form.Label8, form.Label9, form.Label10, form.Label11, form.Label12})
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    for (QComboBox *c : {static_cast<QComboBox *>(form.U_Port), form.U_Bond, form.U_Check, form.U_Data, form.U_Stop})
        c->setItemDelegate(new ItemHeight(13, c));

    Hint(form.T_AutoClear, "当文件长度超过62行时自动清空");
    Hint(form.T_TypeSet, "选中将以规范的格式显示,否则将按国标码显示");
    Hint(form.T_Type_Dec, "接收区以十进制规范格式显示,如收到12,将显示为012");
    Hint(form.Auto_Send, "自动发送数据");
    Hint(form.Dec_Send, "发送4bytes以内的数据,先发低位");
    Hint(form.FrontShow, "选择是否总在最前");
    Hint(form.Label12, "点击获取联系方式");
    Hint(form.Label11, "点击进入升级网址");

    for (QWidget *w : {static_cast<QWidget *>(form.FrontShow), static_cast<QWidget *>(form.Label11),
                       static_cast<QWidget *>(form.Label12)})
        w->setCursor(Qt::PointingHandCursor);

    QWidget *sendBox = form.Send_Box;
    const std::map<QWidget *, std::vector<QWidget *>> orders = {
        {form.Panel1, {form.U_Port, form.U_Bond, form.U_Check, form.U_Data, form.U_Stop, form.U_OPEN, form.Panel3}},
        {form.Panel3,
         {form.T_Clear, form.Panel4, form.T_Stop, form.T_AutoClear, form.T_Save, form.Panel5, form.T_SaveAs}},
        {form.Panel5, {form.T_TypeSet, form.T_Type_Hex, form.T_Type_Dec}},
        {&form, {form.Panel1, form.DISPLAY, form.Panel2}},
        {form.Panel2, {form.Panel6, form.PANEL7, sendBox}},
        {form.Panel6,
         {form.Panel8, form.S_Clear, form.Auto_Send, form.Send_Button, form.AutoSend_Time, form.Dec_Send}},
        {form.PANEL7,
         {form.RXCount, form.TXCount, form.ClearTXRX, form.Send_Files, form.Close_Uart, form.FrontShow,
          form.Open_Filse}},
    };
    const std::vector<QWidget *> chain = TabChain(orders, &form);
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}
