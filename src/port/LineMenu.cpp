// SPDX-License-Identifier: MIT
#include "port/LineMenu.h"

#include "port/PortMapDialog.h"
#include "base/ErrorReport.h"
#include "base/Options.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "port/PortNames.h"
#include "port/PortUrl.h"
#include "port/SettingsString.h"
#include "port/TMSComm.h"

#include <QActionGroup>
#include <QHelpEvent>
#include <QMenu>
#include <QToolTip>
#include <QWidget>

namespace {

constexpr int kBreakMs = 250;
constexpr int kRatesShown = 5;  // remembered custom rates offered in the menu

int HandshakingOf(Options::Flow flow) {
    switch (flow) {
        case Options::Flow::RtsCts: return TMSComm::comRTS;
        case Options::Flow::XonXoff: return TMSComm::comXOnXoff;
        case Options::Flow::None: break;
    }
    return TMSComm::comNone;
}

Options::Flow FlowOf(int handshaking) {
    if (handshaking == TMSComm::comRTS) return Options::Flow::RtsCts;
    if (handshaking == TMSComm::comXOnXoff) return Options::Flow::XonXoff;
    return Options::Flow::None;
}

}  // namespace

LineMenu::LineMenu(TMSComm &comm, Options &options, QWidget *column, QWidget *receiveArea, QWidget *lamp,
                   std::function<void(qint32)> chooseRate)
    : QObject(column),
      comm_(comm),
      options_(options),
      column_(column),
      receiveArea_(receiveArea),
      lamp_(lamp),
      chooseRate_(std::move(chooseRate)) {
    comm_.SetHandshaking(HandshakingOf(options_.FlowControl()));
    comm_.SetDTREnable(options_.Dtr());
    comm_.SetRTSEnable(options_.Rts());
    // The column's panel, its labels, the lamp and the open button leave their
    // right clicks to the panel; the lists keep their own edit menu.
    column->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(column, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The receive area's controls at the column's foot are not the line's.
        const QWidget *under = column_->childAt(pos);
        if (under && receiveArea_ && (under == receiveArea_ || receiveArea_->isAncestorOf(under))) return;
        Guarded([&] { Show(column_->mapToGlobal(pos)); });
    });
    lamp->installEventFilter(this);
    SetPortMappings([&options](int n) { return options.PortMapping(n); });
}

LineMenu::~LineMenu() { SetPortMappings({}); }

// The lamp's tooltip is read from the line only when it is about to show.
bool LineMenu::eventFilter(QObject *watched, QEvent *event) {
    if (watched != lamp_ || event->type() != QEvent::ToolTip) return false;
    QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), LampTipText(), lamp_);
    return true;
}

QString LineMenu::LampTipText() const {
    QString text = ModemInputsText();
    // The driver rounded the rate asked for: say what the line runs at.
    if (const qint32 rate = comm_.RoundedRate())
        text += QStringLiteral("\n实际波特率: %1 (设定 %2)").arg(rate).arg(comm_.Line().baud);
    if (const QString net = comm_.NetStatus(); !net.isEmpty()) text += u'\n' + net;
    return text;
}

void LineMenu::Show(const QPoint &globalPos) {
    auto *menu = new QMenu(column_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool open = comm_.PortOpen();
    const QString noLines = comm_.NoModemLines();

    On(menu->addAction(QStringLiteral("自定义波特率(&B)...")), &QAction::triggered, this, &LineMenu::CustomBaudClick);
    for (const qint32 rate : options_.CustomRates(kRatesShown)) {
        QAction *entry = menu->addAction(QString::number(rate));
        entry->setCheckable(true);
        entry->setChecked(Terminal.Baud_Text == QByteArray::number(rate));
        connect(entry, &QAction::triggered, this, [this, rate] { Guarded([&] { chooseRate_(rate); }); });
    }
    menu->addSeparator();

    QMenu *flow = menu->addMenu(QStringLiteral("流控(&F)"));
    auto *flows = new QActionGroup(flow);
    const std::pair<const char *, int> kFlows[] = {
        {"无(&N)", TMSComm::comNone}, {"RTS/CTS(&R)", TMSComm::comRTS}, {"XON/XOFF(&X)", TMSComm::comXOnXoff}};
    for (const auto &[text, mode] : kFlows) {
        QAction *entry = flow->addAction(QString::fromUtf8(text));
        entry->setCheckable(true);
        entry->setChecked(comm_.Handshaking() == mode);
        flows->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, mode = mode] { Guarded([&] { FlowClick(mode); }); });
    }

    // Without modem lines the entries say why instead of failing.
    const QString missing = noLines.isEmpty() ? QString() : QStringLiteral(": 无此信号线 (%1)").arg(noLines);
    QAction *dtr = menu->addAction(QStringLiteral("DTR(&D)") + missing);
    dtr->setCheckable(true);
    dtr->setChecked(comm_.DTREnable());
    dtr->setEnabled(noLines.isEmpty());
    connect(dtr, &QAction::triggered, this, [this](bool on) { Guarded([&] { DTRClick(on); }); });
    const bool rtsDriven = comm_.Handshaking() == TMSComm::comRTS;
    QAction *rts =
        menu->addAction(QStringLiteral("RTS(&T)") + (rtsDriven ? QStringLiteral(": 由 RTS/CTS 流控控制") : missing));
    rts->setCheckable(true);
    rts->setChecked(comm_.RTSEnable());
    rts->setEnabled(noLines.isEmpty() && !rtsDriven);
    connect(rts, &QAction::triggered, this, [this](bool on) { Guarded([&] { RTSClick(on); }); });
    const QString noBreak = comm_.NoBreak();
    QAction *brk = menu->addAction(QStringLiteral("发送Break(&K)") +
                                   (noBreak.isEmpty() ? QString() : QStringLiteral(": 不能发送 (%1)").arg(noBreak)));
    brk->setEnabled(open && !comm_.BreakOn() && noBreak.isEmpty());
    On(brk, &QAction::triggered, this, &LineMenu::BreakClick);

    menu->addSeparator();
    if (!open || !noLines.isEmpty()) {
        menu->addAction(QStringLiteral("输入信号: ") + ModemInputsText())->setEnabled(false);
    } else {
        try {
            const TMSComm::ModemInputs in = comm_.Inputs();
            const std::pair<const char *, bool> kInputs[] = {
                {"CTS", in.cts}, {"DSR", in.dsr}, {"DCD", in.dcd}, {"RI", in.ri}};
            for (const auto &[name, on] : kInputs) {
                QAction *entry = menu->addAction(QStringLiteral("%1: %2").arg(
                    QLatin1String(name), on ? QStringLiteral("有效") : QStringLiteral("无效")));
                entry->setCheckable(true);
                entry->setChecked(on);
                entry->setEnabled(false);
            }
        } catch (const Failure &f) {
            menu->addAction(QStringLiteral("输入信号: ") + f.Message())->setEnabled(false);
        }
    }
    emit menuAboutToShow(menu);
    menu->addSeparator();
    On(menu->addAction(QStringLiteral("端口映射(&M)...")), &QAction::triggered, this, &LineMenu::PortMapClick);
    menu->popup(globalPos);
}

void LineMenu::CustomBaudClick() {
    const std::optional<QString> text = ActivePrompts().input(
        {QStringLiteral("自定义波特率"), QStringLiteral("波特率 (正整数):"), QString::fromLatin1(Terminal.Baud_Text)});
    if (!text) return;
    const std::optional<qint32> rate = ParseBaudRate(text->trimmed().toLatin1());
    if (!rate) {
        ShowMessage(QStringLiteral("波特率须为 1 到 2147483647 之间的整数!"), QStringLiteral("输入错误"));
        return;
    }
    chooseRate_(*rate);
    // A rate the driver refused is not offered again.
    if (Terminal.Baud_Text != QByteArray::number(*rate)) return;
    QList<qint32> rates = options_.CustomRates(kRatesShown);
    rates.removeAll(*rate);
    rates.prepend(*rate);
    options_.SetCustomRates(rates.mid(0, kRatesShown));
}

void LineMenu::FlowClick(int handshaking) {
    comm_.SetHandshaking(handshaking);
    options_.SetFlowControl(FlowOf(handshaking));
}

void LineMenu::DTRClick(bool on) {
    comm_.SetDTREnable(on);
    options_.SetDtr(on);
}

void LineMenu::RTSClick(bool on) {
    comm_.SetRTSEnable(on);
    options_.SetRts(on);
}

void LineMenu::PortMapClick() {
    PortMapDialog dialog(options_, Terminal.Port_Number, column_);
    dialog.exec();
}

void LineMenu::BreakClick() { comm_.SendBreak(kBreakMs); }

void LineMenu::SetLines(Options::Flow flow, bool dtr, bool rts) {
    FlowClick(HandshakingOf(flow));
    DTRClick(dtr);
    RTSClick(rts);
}

void LineMenu::SetRunFlow(Options::Flow flow) { comm_.SetHandshaking(HandshakingOf(flow)); }

Options::Flow LineMenu::RunFlow() const { return FlowOf(comm_.Handshaking()); }

QString LineMenu::ModemInputsText() const {
    if (comm_.Opening()) return QStringLiteral("串口正在打开, 系统尚未应答");
    if (!comm_.PortOpen()) return QStringLiteral("串口未打开");
    if (!comm_.NoModemLines().isEmpty()) return QStringLiteral("不可用 (%1)").arg(comm_.NoModemLines());
    try {
        const TMSComm::ModemInputs in = comm_.Inputs();
        return QStringLiteral("CTS: %1  DSR: %2  DCD: %3  RI: %4")
            .arg(int(in.cts))
            .arg(int(in.dsr))
            .arg(int(in.dcd))
            .arg(int(in.ri));
    } catch (const Failure &f) {
        return f.Message();
    }
}
