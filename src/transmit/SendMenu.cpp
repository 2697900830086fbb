// SPDX-License-Identifier: MIT
// The send box's own entries in its context menu (hex send, line ending,
// checksum, Enter to send, history, a file sent as it is), its keys, the
// corner note and the send button's tooltip that show what a press sends.
#include "view/ByteView.h"
#include "app/ErrorReport.h"
#include "app/Options.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"
#include "transmit/CornerNote.h"
#include "transmit/RawFileSend.h"
#include "transmit/SendKeys.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

namespace {

template <class Value>
void AddChoices(QMenu *menu, std::initializer_list<std::pair<const char *, Value>> choices, Value current,
                std::function<void(Value)> choose) {
    auto *group = new QActionGroup(menu);
    for (const auto &[caption, value] : choices) {
        QAction *a = menu->addAction(QString::fromUtf8(caption));
        a->setCheckable(true);
        a->setChecked(value == current);
        group->addAction(a);
        QObject::connect(a, &QAction::triggered, menu, [choose, value = value] { Guarded([&] { choose(value); }); });
    }
}

}  // namespace

void TForm1::ConnectSendOptions() {
    const Options &o = Opts();
    sendSettings_ = SendSettings{o.HexSend(), o.SendLineEnding(), o.SendChecksum()};
    history_ = SendHistory(o.History());
    sendNote_ = new CornerNote(Send_Box);
    rawSend_ = new RawFileSend(MSComm1, this);

    connect(Send_Box, &ByteView::menuAboutToShow, this, &TForm1::AddSendEntries);
    // The user's own edit ends a walk through the history.
    connect(Send_Box, &ByteView::edited, this, [this] { history_.StopStepping(); });
    // "DEC" overrides the options: the note and the tooltip follow it.
    connect(Dec_Send, &QCheckBox::toggled, this, [this] { ShowSendSettings(); });

    auto *keys = new SendKeys(Send_Box);
    keys->enterSends = [this] { return Opts().EnterSends(); };
    // As a press of "发送" would: nothing while the button is locked (file mode).
    keys->send = [this] {
        if (Send_Button->isEnabled()) Guarded([this] { Send_ButtonClick(); });
    };
    keys->stepHistory = [this](int direction) { Guarded([&] { StepHistory(direction); }); };
    Send_Box->installEventFilter(keys);

    connect(rawSend_, &RawFileSend::finished, this, [this](qint64 sent, bool) {
        Guarded([&] {
            CountSentBytes(sent);
            Count_Transmission();
        });
    });
    connect(rawSend_, &RawFileSend::failed, this, [this](qint64 sent, const QString &message) {
        Guarded([&] {
            CountSentBytes(sent);
            if (sent > 0) Count_Transmission();
            ShowError(message);
        });
    });
    ShowSendSettings();
}

void TForm1::AddSendEntries(QMenu *menu) {
    menu->addSeparator();
    QAction *hex = menu->addAction(QStringLiteral("HEX发送(&H)"));
    hex->setCheckable(true);
    hex->setChecked(sendSettings_.hex);
    connect(hex, &QAction::triggered, menu, [this](bool on) {
        Guarded([&] {
            SendSettings s = sendSettings_;
            s.hex = on;
            SetSendSettings(s);
        });
    });

    using Ending = Options::LineEnding;
    AddChoices<Ending>(menu->addMenu(QStringLiteral("行尾(&L)")),
                       {{"无(&N)", Ending::None}, {"CR(&C)", Ending::Cr}, {"LF(&F)", Ending::Lf},
                        {"CR+LF(&B)", Ending::CrLf}},
                       sendSettings_.ending, [this](Ending e) {
                           SendSettings s = sendSettings_;
                           s.ending = e;
                           SetSendSettings(s);
                       });
    using Sum = Options::Checksum;
    AddChoices<Sum>(menu->addMenu(QStringLiteral("校验(&S)")),
                    {{"无(&N)", Sum::None}, {"累加和 SUM8(&A)", Sum::Sum8}, {"异或 XOR8(&X)", Sum::Xor8},
                     {"CRC-16/MODBUS(&M)", Sum::Crc16Modbus}},
                    sendSettings_.checksum, [this](Sum c) {
                        SendSettings s = sendSettings_;
                        s.checksum = c;
                        SetSendSettings(s);
                    });

    QAction *enter = menu->addAction(QStringLiteral("回车发送(&E)"));
    enter->setCheckable(true);
    enter->setChecked(Opts().EnterSends());
    connect(enter, &QAction::triggered, menu, [this](bool on) { Guarded([&] { EnterSendsClick(on); }); });

    QMenu *history = menu->addMenu(QStringLiteral("历史(&Y)"));
    history->setEnabled(!history_.Entries().isEmpty());
    for (const QByteArray &text : history_.Entries())
        connect(history->addAction(HistoryLabel(text, Send_Box->Codec())), &QAction::triggered, menu,
                [this, text] { Guarded([&] { ChooseHistory(text); }); });

    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("原样发送文件(&R)...")), &QAction::triggered, menu,
            [this] { Guarded([this] { RawFileSendClick(); }); });
}

void TForm1::SetSendSettings(const SendSettings &settings) {
    sendSettings_ = settings;
    Opts().SetHexSend(settings.hex);
    Opts().SetSendLineEnding(settings.ending);
    Opts().SetSendChecksum(settings.checksum);
    ShowSendSettings();
}

void TForm1::ShowSendSettings() {
    sendNote_->SetNote(SendNote(sendSettings_), !Dec_Send->isChecked());
    Send_Button->setToolTip(SendButtonTip(sendSettings_, Dec_Send->isChecked()));
}

void TForm1::EnterSendsClick(bool on) { Opts().SetEnterSends(on); }

// A send by the user, not by a tick: the box joins the history.
void TForm1::RememberSent() {
    const std::string &text = Send_Box->Model().Bytes();
    if (text.size() > std::size_t(SendHistory::kLongestEntry)) return history_.StopStepping();
    if (history_.Add(QByteArray::fromStdString(text))) Opts().SetHistory(history_.Entries());
}

void TForm1::StepHistory(int direction) {
    const std::optional<QByteArray> text =
        history_.Step(direction, QByteArray::fromStdString(Send_Box->Model().Bytes()));
    if (text) PutIntoBox(*text);
}

void TForm1::ChooseHistory(const QByteArray &text) {
    history_.StopStepping();
    PutIntoBox(text);
}

// A change of the user's: it leaves file mode first, as typing does, then
// the text stands in the box with the caret at its end.
void TForm1::PutIntoBox(const QByteArray &text) {
    Cancel_FileMode();
    Send_Box->SetBytes(std::string_view(text.constData(), std::size_t(text.size())));
    Send_Box->SetCursor(Send_Box->Model().Size());
}

void TForm1::RawFileSendClick() {
    const std::optional<QString> path =
        ActivePrompts().openFile(FileRequest{QStringLiteral("All Files(*.*)|*.*"), QString(), QString()});
    if (!path) return;
    if (!Terminal.Port_Wanted || !MSComm1->PortOpen()) throw Failure(QStringLiteral("串口未打开, 不能发送文件"));
    rawSend_->Start(*path);
}
