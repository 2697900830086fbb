// SPDX-License-Identifier: MIT
#include "app/Unit1.h"

#include "app/CommandLine.h"
#include "base/Controls.h"
#include "base/ErrorReport.h"
#include "app/FormLayout.h"
#include "app/WindowLook.h"
#include "base/Options.h"
#include "app/ProfileMenu.h"
#include "app/ProfileStore.h"
#include "app/StartSend.h"
#include "base/TerminalState.h"
#include "port/LineMenu.h"
#include "port/PortList.h"
#include "port/TMSComm.h"
#include "receive/ReceivePath.h"
#include "text/TextCodec.h"
#include "script/ScriptWindow.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

template <class T, class... Args>
T *Make(QWidget *parent, QRect rect, Dock dock, Args &&...args) {
    auto *w = new T(std::forward<Args>(args)..., parent);
    Place(w, rect, dock);
    return w;
}

template <class T>
T *Captioned(QWidget *parent, QRect rect, const char *caption) {
    return Make<T>(parent, rect, Dock::None, QString::fromUtf8(caption));
}

TPanel *Panel(QWidget *parent, QRect rect, Dock dock, bool sunken = false) {
    auto *p = new TPanel(parent, sunken);
    Place(p, rect, dock);
    return p;
}

QComboBox *List(QWidget *parent, QRect rect, std::initializer_list<const char *> items) {
    auto *c = Make<QComboBox>(parent, rect, Dock::None);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    for (const char *item : items) c->addItem(QString::fromUtf8(item));
    return c;
}

// How a list is made to start: either an item selected, or only a text shown.
void ShowItem(QComboBox *c, int index) { c->setCurrentIndex(index); }
void ShowText(QComboBox *c, const char *text) {
    c->setCurrentIndex(-1);
    c->setEditText(QString::fromUtf8(text));
}

}  // namespace

TForm1::TForm1(QWidget *parent, const FormStart &start)
    : QWidget(parent), options_(std::make_unique<Options>()), profileStore_(std::make_unique<ProfileStore>(*options_)) {
    // The parts read their options when they are made.
    if (start.profile) StoreProfileOptions(*start.profile);
    CreateControls();
    ShowLineSettings();
    BuildParts();
    if (start.flow) lineMenu_->SetRunFlow(*start.flow);
    if (start.dtr) MSComm1->SetDTREnable(*start.dtr);
    if (start.rts) MSComm1->SetRTSEnable(*start.rts);
    if (start.profile) profileMenu_->SetInUse(start.profile->name);
    Wire();
    Guarded([this] { FormCreate(); });
    // Over what the start-up sets.
    if (start.profile)
        Guarded([&] {
            T_AutoClear->setChecked(start.profile->autoClear);
            ShowFormat(start.profile->show);
        });
    Guarded([&] { StartAsAsked(start); });
}

// The script window is a window of its own (a transfer's progress box must not
// block its 停止), so it goes with the form here.
TForm1::~TForm1() { delete scriptWindow_; }

// The command line's start for scripts, after the start-up has run.
void TForm1::StartAsAsked(const FormStart &start) {
    if (start.show) ShowFormat(*start.show);
    if (start.stamps) receive_->Formatter().SetStamps(true);
    if (!start.send) return;
    QString why;
    const std::optional<QByteArray> bytes =
        SendText(*start.send, [this](QStringView text) { return Send_Box->Codec().FromText(text); }, &why);
    if (!bytes) return;  // refused on the command line already
    auto *send = new StartSend(*sendPath_, *bytes, this);
    connect(this, &TForm1::portOpened, send, [send] { Guarded([&] { send->PortOpened(); }); });
}

void TForm1::CreateControls() {
    // The versions in the captions, here and at start-up, are the form's own;
    // the program's is CMake's project version (--version).
    setWindowTitle(QStringLiteral("SerovikV1.2"));
    resize(687, 428);

    Panel1 = Panel(this, {0, 0, 129, 324}, Dock::Left);
    Label1 = Captioned<QLabel>(Panel1, {16, 16, 27, 13}, "串口:");
    Label2 = Captioned<QLabel>(Panel1, {8, 40, 39, 13}, "波特率:");
    Label3 = Captioned<QLabel>(Panel1, {8, 64, 39, 13}, "校验位:");
    Label4 = Captioned<QLabel>(Panel1, {8, 88, 39, 13}, "数据位:");
    Label5 = Captioned<QLabel>(Panel1, {8, 112, 39, 13}, "停止位:");
    U_Status = Make<TShape>(Panel1, {14, 140, 25, 17}, Dock::None);
    U_Status->SetFill(Qt::red);
    U_Status->SetOutline(QColor(128, 0, 0));
    U_Port = Make<PortList>(Panel1, {48, 8, 73, 21}, Dock::None);
    U_Port->setEditable(true);
    U_Port->setInsertPolicy(QComboBox::NoInsert);
    ShowText(U_Port, "COM1");
    U_Bond = List(Panel1, {48, 32, 73, 21},
                  {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600",
                   "115200", "230400", "460800", "921600", "1000000", "1500000", "2000000", "3000000"});
    ShowItem(U_Bond, 6);
    U_Check = List(Panel1, {48, 56, 73, 21}, {"NONE", "ODD", "EVEN", "SPACE", "MARK"});
    ShowText(U_Check, "NONE");
    U_Data = List(Panel1, {48, 80, 73, 21}, {"5", "6", "7", "8"});
    ShowText(U_Data, "8");
    U_Stop = List(Panel1, {48, 104, 73, 21}, {"1", "2"});
    ShowItem(U_Stop, 0);
    U_OPEN = Captioned<QPushButton>(Panel1, {48, 136, 73, 25}, "关闭串口");

    Panel3 = Panel(Panel1, {1, 163, 127, 160}, Dock::Bottom);
    T_Clear = Captioned<QPushButton>(Panel3, {8, 8, 65, 25}, "清空接收区");
    Panel4 = Panel(Panel3, {80, 3, 49, 25}, Dock::None, true);
    Label6 = Captioned<QLabel>(Panel4, {8, 8, 39, 13}, "接收区:");
    T_Stop = Captioned<QPushButton>(Panel3, {8, 36, 65, 25}, "停止显示");
    T_AutoClear = Captioned<QCheckBox>(Panel3, {12, 64, 73, 17}, "自动清空");
    Panel5 = Panel(Panel3, {0, 88, 129, 41}, Dock::None);
    T_TypeSet = Captioned<QCheckBox>(Panel5, {12, 3, 73, 17}, "格式显示");
    T_Type_Hex = Captioned<QRadioButton>(Panel5, {11, 21, 44, 17}, "HEX");
    T_Type_Dec = Captioned<QRadioButton>(Panel5, {75, 21, 113, 17}, "DEC");
    T_Save = Captioned<QPushButton>(Panel3, {8, 132, 49, 25}, "保存");
    T_SaveAs = Captioned<QPushButton>(Panel3, {67, 132, 54, 25}, "另存为");

    DISPLAY = Make<ByteView>(this, {129, 0, 558, 324}, Dock::Client);
    DISPLAY->SetText(QStringLiteral("DISPLAY"));

    Panel2 = Panel(this, {0, 324, 687, 104}, Dock::Bottom);
    Panel6 = Panel(Panel2, {1, 1, 168, 75}, Dock::Left);
    Label8 = Captioned<QLabel>(Panel6, {6, 57, 54, 13}, "周期:         ");
    Label9 = Captioned<QLabel>(Panel6, {84, 57, 33, 13}, "毫秒   ");
    Panel8 = Panel(Panel6, {120, 4, 49, 25}, Dock::None, true);
    Label7 = Captioned<QLabel>(Panel8, {2, 7, 39, 13}, "发送区:");
    S_Clear = Captioned<QPushButton>(Panel6, {8, 5, 73, 25}, "清空发送区");
    Auto_Send = Captioned<QCheckBox>(Panel6, {8, 33, 81, 17}, "AUTO");
    Send_Button = Captioned<QPushButton>(Panel6, {117, 32, 49, 41}, "发送");
    AutoSend_Time = Make<QLineEdit>(Panel6, {35, 52, 46, 21}, Dock::None, QStringLiteral("AutoSend_Time"));
    Dec_Send = Captioned<QCheckBox>(Panel6, {64, 32, 49, 17}, "DEC");

    PANEL7 = Panel(Panel2, {1, 76, 685, 27}, Dock::Bottom);
    FrontShow = Panel(PANEL7, {5, 7, 25, 17}, Dock::None);
    FrontShow->SetCaption(QStringLiteral("TOP"));
    RXCount = Panel(PANEL7, {36, 6, 77, 17}, Dock::None, true);
    RXCount->SetCaption(QStringLiteral("RX:0"));
    TXCount = Panel(PANEL7, {114, 6, 79, 17}, Dock::None, true);
    TXCount->SetCaption(QStringLiteral("TX:0"));
    ClearTXRX = Captioned<QPushButton>(PANEL7, {198, 5, 72, 20}, "计数器清零");
    Open_Filse = Captioned<QPushButton>(PANEL7, {276, 5, 60, 20}, "打开文件");
    Send_Files = Captioned<QPushButton>(PANEL7, {342, 5, 60, 20}, "发送文件");
    Label12 = Captioned<QLabel>(PANEL7, {407, 8, 39, 13}, "联系我 ");
    Label11 = Captioned<QLabel>(PANEL7, {454, 8, 51, 13}, "软件升级 ");
    Label10 = Captioned<QLabel>(PANEL7, {512, 8, 109, 13}, "Velmarin制作V1.3     ");
    Close_Uart = Captioned<QPushButton>(PANEL7, {622, 5, 60, 20}, "关闭程序");

    // The same byte view as the display, so a large file loads and keeps its bytes exactly.
    Send_Box = Make<ByteView>(Panel2, {169, 1, 517, 75}, Dock::Client);
    Send_Box->SetText(QStringLiteral("Send_Box"));
    Send_Box->SetTabsTyped(false);

    MSComm1 = new TMSComm(this);
    // The receive poll runs once from creation; then the control's
    // notifications wake it, and it sleeps while nothing waits.
    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setSingleShot(true);
    Timer1->setInterval(1);
    Timer1->start();
    Timer2 = new QTimer(this);
    Timer2->setTimerType(Qt::PreciseTimer);
    Timer2->setInterval(1000);

    ApplyLook(*this);
    DockChildren(this);
}

void TForm1::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    DockChildren(this);
}

// Closing the main window ends the program, also while the about box is shown.
void TForm1::closeEvent(QCloseEvent *event) {
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}

void TForm1::FormCreate() {
    // The communications control, configured while its port is still closed.
    MSComm1->SetInputLen(1);
    MSComm1->SetInBufferSize(2048);
    MSComm1->SetInBufferCount(0);
    MSComm1->SetOutBufferSize(512);
    MSComm1->SetOutBufferCount(0);
    MSComm1->SetCommPort(1);
    MSComm1->SetInputMode(TMSComm::comInputModeBinary);
    MSComm1->SetRThreshold(1);
    MSComm1->SetSThreshold(0);
    MSComm1->SetInBufferCount(0);
    MSComm1->SetOutBufferCount(0);

    // A failure other than the two Open_Uart reports itself ends start-up here,
    // and the controls keep what CreateControls made them with.
    Open_Uart();

    // HEX goes through its click handling, as a user's click would; the format
    // it picks gives way to text at the end.
    T_Type_Hex->setChecked(true);
    T_Type_HexClick();
    T_AutoClear->setChecked(true);
    T_Type_Hex->setEnabled(false);
    T_Type_Dec->setEnabled(false);
    Send_Files->setEnabled(false);

    // The title is Label10's caption; neither changes again.
    Label10->setText(QStringLiteral("Velmarin制作V1.4        "));
    setWindowTitle(Label10->text());

    // Cleared by the program: the send box's change handling does not run.
    Send_Box->Clear();

    DISPLAY->Clear();

    // Its change handling validates the text and sets the send period.
    AutoSend_Time->setText(QStringLiteral("1000"));

    Terminal.Show_Type = SHOW_RAW;
}
