// SPDX-License-Identifier: MIT
// The window's parts and every connection between the controls, the parts
// and the handlers, in one place.
#include "base/Controls.h"
#include "base/ErrorReport.h"
#include "base/Options.h"
#include "app/ProfileMenu.h"
#include "app/ProfileStore.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "commands/CommandAutomation.h"
#include "commands/CommandBook.h"
#include "commands/CommandWindow.h"
#include "console/Console.h"
#include "echo/SentEcho.h"
#include "extras/WindowExtras.h"
#include "log/CaptureLog.h"
#include "log/CaptureMenu.h"
#include "plot/PlotMenu.h"
#include "port/LineMenu.h"
#include "port/LostPort.h"
#include "port/PortList.h"
#include "port/TMSComm.h"
#include "receive/Counters.h"
#include "receive/DisplayMenu.h"
#include "receive/EncodingMenu.h"
#include "receive/FindBar.h"
#include "receive/ReceivePath.h"
#include "script/ScriptEngine.h"
#include "script/ScriptWindow.h"
#include "transmit/RawFileSend.h"
#include "transfer/FileTransfer.h"
#include "transmit/AutoSend.h"
#include "transmit/FileMode.h"
#include "transfer/ZmodemStart.h"
#include "transmit/SendBoxHistory.h"
#include "transmit/SendMenu.h"
#include "transmit/SendPath.h"
#include "transmit/SendTimer.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

// DISPLAY's context menu lists the entries of the parts in the order they
// are made here: the display's, sent bytes, terminal mode, the capture log's,
// the encodings, find, the plot.
void TForm1::BuildParts() {
    lostPort_ = new LostPort(*MSComm1, [this] { ShowPortClosed(); }, [this] { U_OPENClick(); }, this);
    lineMenu_ = new LineMenu(*MSComm1, Opts(), Panel1, Panel3, U_Status, [this](qint32 rate) { ChooseBaud(rate); });
    profileMenu_ = new ProfileMenu(
        *profileStore_, [this] { return CurrentProfile(); }, [this](const Profile &p) { ApplyProfile(p); }, this);
    connect(lineMenu_, &LineMenu::menuAboutToShow, profileMenu_, &ProfileMenu::AddEntries);
    connect(profileMenu_, &ProfileMenu::inUseChanged, U_Port, [this](const QString &name) {
        U_Port->setToolTip(name.isEmpty() ? QString() : QStringLiteral("配置: %1").arg(name));
    });

    capture_ = new CaptureLog(this);
    receive_ = new ReceivePath(*MSComm1, *Timer1, *DISPLAY, this);
    counts_ = new ByteCounts(RXCount, TXCount, this);
    displayMenu_ = new DisplayMenu(*DISPLAY, receive_->Formatter(), Opts(), this);
    sendPath_ = new SendPath(MSComm1, this);
    // Sends shown among what arrives, formatted by the receive path's formatter.
    sentEcho_ = new SentEcho(*sendPath_, *receive_, *DISPLAY, Opts(), this);
    console_ = new Console(*DISPLAY, *receive_, *sendPath_, Opts(), this);
    captureMenu_ = new CaptureMenu(*capture_, this);
    connect(DISPLAY, &ByteView::menuAboutToShow, captureMenu_, &CaptureMenu::AddEntries);
    encodingMenu_ = new EncodingMenu(*DISPLAY, *Send_Box, *receive_, Opts(), this);
    findBar_ = new FindBar(DISPLAY, this);
    plotMenu_ = new PlotMenu(*DISPLAY, Opts(), this);

    sendHistory_ = new SendBoxHistory(Send_Box, Opts(), this);
    sendMenu_ = new SendBoxMenu(Send_Box, Send_Button, Dec_Send, Opts(), sendPath_, sendHistory_, this);
    // Timer2 paces auto-send and file mode alike; a tick of auto-send sends the box as a press does.
    sendTimer_ = new SendTimer(*Timer2, this);
    fileMode_ = new FileMode(*sendPath_, *Send_Box, *sendTimer_, *Send_Files, *Send_Button, *Auto_Send, this);
    autoSend_ = new AutoSend(*sendPath_, *Send_Box, *sendTimer_, *fileMode_, *Auto_Send, *AutoSend_Time, *Dec_Send,
                             [this] { Send_Now(SendSource::AutoSend); }, this);
    // The list is kept beside the options; its entries are text in the send box's encoding.
    commandBook_ =
        new CommandBook(QFileInfo(Opts().FileName()).dir().filePath(QStringLiteral("commands.json")), this);
    commandWindow_ = new CommandWindow(*commandBook_, *sendPath_, [box = Send_Box]() -> const TextCodec & {
        return box->Codec();
    }, Opts(), this);
    connect(Send_Box, &ByteView::menuAboutToShow, commandWindow_, &CommandWindow::AddEntry);
    scriptEngine_ = new ScriptEngine(*sendPath_, *MSComm1, this);
    scriptWindow_ = new ScriptWindow(*scriptEngine_, Opts(), this);  // not a child: see ~TForm1
    connect(Send_Box, &ByteView::menuAboutToShow, scriptWindow_, &ScriptWindow::AddEntry);
    commandWindow_->runScript = [window = scriptWindow_](const QString &path) { window->RunEntry(path); };
    // After the send box's own entries: its menu ends with "文件传输".
    transfer_ = new FileTransfer(*sendPath_, *receive_, Send_Box, this);
    // Its entries follow the transfers'; a far end's start is taken before the display.
    new ZmodemStart(*transfer_, *receive_, *sendPath_, Opts(), this);
}

void TForm1::Wire() {
    // The port column. Each list's handling runs on every change of its text, chosen or typed.
    On(U_Port, &QComboBox::editTextChanged, this, &TForm1::U_PortChange);
    On(U_Bond, &QComboBox::editTextChanged, this, &TForm1::U_BondChange);
    On(U_Check, &QComboBox::editTextChanged, this, &TForm1::U_CheckChange);
    On(U_Data, &QComboBox::editTextChanged, this, &TForm1::U_DataChange);
    On(U_Stop, &QComboBox::editTextChanged, this, &TForm1::U_StopChange);
    On(U_OPEN, &QPushButton::clicked, this, &TForm1::U_OPENClick);
    On(MSComm1, &TMSComm::OpenAnswered, this, &TForm1::ResumeOpen);
    // A network port's server says no after the fact: the box a driver's refusal gets.
    connect(MSComm1, &TMSComm::LineRefused, this, [](const QString &why) {
        Guarded([&] { ShowMessage(QStringLiteral("设置不正确!请检查..."), kSystemError, why); });
    });

    // What arrives: the receive path hands every take to the log (also while
    // the display is paused), then to the byte counts, then to the display.
    // The log and the counts have the raw line, a transfer's bytes too.
    receive_->ListenToLine([log = capture_](const QByteArray &bytes, TakenAt) { log->Append(bytes); },
                           [log = capture_] { return log->Active(); });
    receive_->ListenToLine(
        [counts = counts_](const QByteArray &bytes, TakenAt) { counts->CountReceived(bytes.size()); });
    // The plot reads beside the display, and on while the display is paused.
    receive_->Listen([plot = plotMenu_](const QByteArray &bytes, TakenAt at) { plot->Feed(bytes, at.steadyNs); },
                     [plot = plotMenu_] { return plot->IsOpen(); });
    // A script sees every byte from its start, also while the display is
    // paused; its sends wait while another part holds the line.
    receive_->Listen([script = scriptEngine_](const QByteArray &bytes, TakenAt) { script->Feed(bytes); },
                     [script = scriptEngine_] { return script->Running(); });
    receive_->WantAtOnce([script = scriptEngine_] { return script->AwaitsBytes(); });
    scriptEngine_->lineHeld = [path = sendPath_] { return path->HeldAgainst(SendSource::Script); };
    scriptEngine_->setLine = [this](const LineRequest &request) { return ScriptLine(request); };
    scriptEngine_->plot = [plot = plotMenu_, receive = receive_](std::span<const double> values) {
        plot->AddSample(values, receive->Now().steadyNs);
    };
    scriptEngine_->codec = [view = DISPLAY]() -> const TextCodec & { return view->Codec(); };
    connect(this, &TForm1::portClosed, scriptEngine_,
            [script = scriptEngine_] { script->Stop(QStringLiteral("串口已关闭")); });
    // The command list's sequences and replies, also while the display is
    // paused; a sequence waits while another holds the line.
    commandAutomation_ = new CommandAutomation(
        *commandBook_, *commandWindow_, *receive_, *sendPath_,
        [box = Send_Box]() -> const TextCodec & { return box->Codec(); }, this);
    // The line starts again for the replies; a group may run on open.
    connect(this, &TForm1::portOpened, commandAutomation_,
            [run = commandAutomation_] { Guarded([&] { run->PortOpened(); }); });
    connect(this, &TForm1::portClosed, commandAutomation_, &CommandAutomation::PortClosed);
    // A terminal keeps its scrollback to 显示行数 whatever 自动清空 says.
    receive_->SetAutoClear([this] { return T_AutoClear->isChecked() && !console_->Active(); });
    On(MSComm1, &TMSComm::OnComm, this, &TForm1::MSComm1Comm);
    On(Timer1, &QTimer::timeout, this, &TForm1::Poll_Receive);
    // The limits also count what the user types, on the next tick with bytes waiting.
    connect(DISPLAY, &ByteView::edited, receive_, &ReceivePath::Schedule);
    // Whatever a close of the port empties out, on any path, is still what
    // came off the line. The log alone is named, as the port's last close
    // comes while the window is going.
    connect(MSComm1, &TMSComm::Dropping, capture_, [log = capture_](const QByteArray &bytes) {
        if (log->Active()) log->Append(bytes);
    });
    captureMenu_->NameFileOn(RXCount);

    // The display's controls and the counters.
    On(T_Clear, &QPushButton::clicked, this, &TForm1::T_ClearClick);
    connect(T_Clear, &QPushButton::clicked, console_, &Console::DisplayCleared);
    On(T_Stop, &QPushButton::clicked, this, &TForm1::T_StopClick);
    On(T_TypeSet, &QCheckBox::clicked, this, &TForm1::T_TypeSetClick);
    On(T_Type_Hex, &QRadioButton::clicked, this, &TForm1::T_Type_HexClick);
    On(T_Type_Dec, &QRadioButton::clicked, this, &TForm1::T_Type_DecClick);
    // The terminal has the display only while it shows text.
    for (QAbstractButton *format : {static_cast<QAbstractButton *>(T_TypeSet), static_cast<QAbstractButton *>(T_Type_Hex),
                                    static_cast<QAbstractButton *>(T_Type_Dec)})
        connect(format, &QAbstractButton::clicked, console_, &Console::Refresh);
    On(T_Save, &QPushButton::clicked, this, &TForm1::T_SaveClick);
    connect(T_Save, &QPushButton::clicked, console_, &Console::TakeFocusBack);
    On(T_SaveAs, &QPushButton::clicked, this, &TForm1::T_SaveAsClick);
    On(ClearTXRX, &QPushButton::clicked, this, &TForm1::ClearTXRXClick);

    // What is sent: every send goes through the send path, which counts it.
    sendPath_->count = [this](qint64 bytes, bool operation) {
        counts_->CountSent(bytes);
        if (operation) Count_Transmission();
    };
    sendHistory_->leaveFileMode = [this] { Cancel_FileMode(); };
    sendMenu_->send = [this] { Send_ButtonClick(); };
    On(Send_Button, &QPushButton::clicked, this, &TForm1::Send_ButtonClick);
    On(S_Clear, &QPushButton::clicked, this, &TForm1::S_ClearClick);
    On(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    // Clicks only: the program unchecks the box itself when a file is loaded.
    On(Auto_Send, &QCheckBox::clicked, this, &TForm1::Auto_SendClick);
    // Every change of the text, typed or set by the program.
    On(AutoSend_Time, &QLineEdit::textChanged, this, &TForm1::AutoSend_TimeChange);
    On(Open_Filse, &QPushButton::clicked, this, &TForm1::Open_FilseClick);
    On(Send_Files, &QPushButton::clicked, this, &TForm1::Send_FilesClick);
    On(Send_Box, &ByteView::edited, this, &TForm1::Send_BoxChange);

    // The bottom bar.
    On(FrontShow, &TPanel::clicked, this, &TForm1::FrontShowClick);
    On(new LinkClicks(Label11), &LinkClicks::clicked, this, &TForm1::Label11Click);
    On(new LinkClicks(Label12), &LinkClicks::clicked, this, &TForm1::Label12Click);
    On(Close_Uart, &QPushButton::clicked, this, &TForm1::Close_UartClick);
}
