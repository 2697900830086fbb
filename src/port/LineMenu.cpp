// SPDX-License-Identifier: MIT
// The port column's context menu (custom baud rates, flow control, DTR and
// RTS, a break, the modem inputs) and the lamp's tooltip.
#include "app/Controls.h"
#include "app/ErrorReport.h"
#include "app/Options.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "port/SettingsString.h"
#include "port/TMSComm.h"

#include <QActionGroup>
#include <QHelpEvent>
#include <QMenu>
#include <QToolTip>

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

// The lamp's tooltip, read from the line only when it is about to show.
class LampTip : public QObject {
public:
    explicit LampTip(TForm1 *form) : QObject(form), form_(form) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::ToolTip) return false;
        QString text = form_->ModemInputsText();
        // The driver rounded the rate asked for: say what the line runs at.
        if (const qint32 rate = form_->MSComm1->RoundedRate())
            text += QStringLiteral("\n实际波特率: %1 (设定 %2)").arg(rate).arg(form_->MSComm1->Line().baud);
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text, static_cast<QWidget *>(watched));
        return true;
    }

private:
    TForm1 *form_;
};

}  // namespace

void TForm1::ConnectLineMenu() {
    MSComm1->SetHandshaking(HandshakingOf(Opts().FlowControl()));
    MSComm1->SetDTREnable(Opts().Dtr());
    MSComm1->SetRTSEnable(Opts().Rts());
    // The column's panel, its labels, the lamp and U_OPEN leave their right
    // clicks to the panel; the lists keep their own edit menu.
    Panel1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Panel1, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The receive area's controls at the column's foot are not the line's.
        const QWidget *under = Panel1->childAt(pos);
        if (under && (under == Panel3 || Panel3->isAncestorOf(under))) return;
        Guarded([&] { ShowLineMenu(Panel1->mapToGlobal(pos)); });
    });
    U_Status->installEventFilter(new LampTip(this));
}

void TForm1::ShowLineMenu(const QPoint &globalPos) {
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool open = MSComm1->PortOpen();
    const QString noLines = MSComm1->NoModemLines();

    On(menu->addAction(QStringLiteral("自定义波特率(&B)...")), &QAction::triggered, this, &TForm1::CustomBaudClick);
    for (const qint32 rate : Opts().CustomRates(kRatesShown)) {
        QAction *entry = menu->addAction(QString::number(rate));
        entry->setCheckable(true);
        entry->setChecked(Terminal.Baud_Text == QByteArray::number(rate));
        connect(entry, &QAction::triggered, this, [this, rate] { Guarded([&] { ChooseBaud(rate); }); });
    }
    menu->addSeparator();

    QMenu *flow = menu->addMenu(QStringLiteral("流控(&F)"));
    auto *flows = new QActionGroup(flow);
    const std::pair<const char *, int> kFlows[] = {
        {"无(&N)", TMSComm::comNone}, {"RTS/CTS(&R)", TMSComm::comRTS}, {"XON/XOFF(&X)", TMSComm::comXOnXoff}};
    for (const auto &[text, mode] : kFlows) {
        QAction *entry = flow->addAction(QString::fromUtf8(text));
        entry->setCheckable(true);
        entry->setChecked(MSComm1->Handshaking() == mode);
        flows->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, mode = mode] { Guarded([&] { FlowClick(mode); }); });
    }

    // Without modem lines the entries say why instead of failing.
    const QString missing = noLines.isEmpty() ? QString() : QStringLiteral(": 无此信号线 (%1)").arg(noLines);
    QAction *dtr = menu->addAction(QStringLiteral("DTR(&D)") + missing);
    dtr->setCheckable(true);
    dtr->setChecked(MSComm1->DTREnable());
    dtr->setEnabled(noLines.isEmpty());
    connect(dtr, &QAction::triggered, this, [this](bool on) { Guarded([&] { DTRClick(on); }); });
    const bool rtsDriven = MSComm1->Handshaking() == TMSComm::comRTS;
    QAction *rts =
        menu->addAction(QStringLiteral("RTS(&T)") + (rtsDriven ? QStringLiteral(": 由 RTS/CTS 流控控制") : missing));
    rts->setCheckable(true);
    rts->setChecked(MSComm1->RTSEnable());
    rts->setEnabled(noLines.isEmpty() && !rtsDriven);
    connect(rts, &QAction::triggered, this, [this](bool on) { Guarded([&] { RTSClick(on); }); });
    QAction *brk = menu->addAction(QStringLiteral("发送Break(&K)"));
    brk->setEnabled(open && !MSComm1->BreakOn());
    On(brk, &QAction::triggered, this, &TForm1::BreakClick);

    menu->addSeparator();
    if (!open || !noLines.isEmpty()) {
        menu->addAction(QStringLiteral("输入信号: ") + ModemInputsText())->setEnabled(false);
    } else {
        try {
            const TMSComm::ModemInputs in = MSComm1->Inputs();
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
    menu->popup(globalPos);
}

void TForm1::CustomBaudClick() {
    const std::optional<QString> text = ActivePrompts().input(
        {QStringLiteral("自定义波特率"), QStringLiteral("波特率 (正整数):"), QString::fromLatin1(Terminal.Baud_Text)});
    if (!text) return;
    const std::optional<qint32> rate = ParseBaudRate(text->trimmed().toLatin1());
    if (!rate) {
        ShowMessage(QStringLiteral("波特率须为 1 到 2147483647 之间的整数!"), QStringLiteral("输入错误"));
        return;
    }
    ChooseBaud(*rate);
    // A rate the driver refused is not offered again.
    if (Terminal.Baud_Text != QByteArray::number(*rate)) return;
    QList<qint32> rates = Opts().CustomRates(kRatesShown);
    rates.removeAll(*rate);
    rates.prepend(*rate);
    Opts().SetCustomRates(rates.mid(0, kRatesShown));
}

void TForm1::FlowClick(int handshaking) {
    MSComm1->SetHandshaking(handshaking);
    Opts().SetFlowControl(FlowOf(handshaking));
}

void TForm1::DTRClick(bool on) {
    MSComm1->SetDTREnable(on);
    Opts().SetDtr(on);
}

void TForm1::RTSClick(bool on) {
    MSComm1->SetRTSEnable(on);
    Opts().SetRts(on);
}

void TForm1::BreakClick() { MSComm1->SendBreak(kBreakMs); }

QString TForm1::ModemInputsText() const {
    if (MSComm1->Opening()) return QStringLiteral("串口正在打开, 系统尚未应答");
    if (!MSComm1->PortOpen()) return QStringLiteral("串口未打开");
    if (!MSComm1->NoModemLines().isEmpty()) return QStringLiteral("不可用 (%1)").arg(MSComm1->NoModemLines());
    try {
        const TMSComm::ModemInputs in = MSComm1->Inputs();
        return QStringLiteral("CTS: %1  DSR: %2  DCD: %3  RI: %4")
            .arg(int(in.cts))
            .arg(int(in.dsr))
            .arg(int(in.dcd))
            .arg(int(in.ri));
    } catch (const Failure &f) {
        return f.Message();
    }
}
