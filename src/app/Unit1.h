// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"
#include "transmit/SendPath.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string_view>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class PortList;
class ReceivePath;
class SendBoxHistory;
class SendBoxMenu;
class SentEcho;
class Console;
class CommandAutomation;
class CommandBook;
class CommandWindow;
class ByteView;
class ByteCounts;
class CaptureLog;
class CaptureMenu;
class DisplayMenu;
class EncodingMenu;
class FindBar;
class LineMenu;
class LostPort;
class ProfileMenu;
class ProfileStore;
class PlotMenu;
class Options;
class TForm2;
class TMSComm;
class TPanel;
class TShape;
class FileTransfer;
class ScriptEngine;
class ScriptWindow;
struct LineRequest;
class FileMode;
class AutoSend;
class SendTimer;

// What the program entry asks of the window beyond the terminal state,
// in force before the port first opens.
struct FormStart {
    std::optional<Profile> profile;     // --profile; its line is already in the terminal state
    std::optional<Options::Flow> flow;  // --flow: for this run, over the remembered one
    // The command line for scripts, for this run only.
    std::optional<bool> dtr, rts;  // the lines as the port opens
    std::optional<uint8_t> show;   // the display format, over the profile's
    bool stamps = false;
    std::optional<QString> send;  // sent once the port opens, escapes and all
};

// The main window: its controls, its handlers and the parts behind them. The
// handlers of each area are defined in app/Form<Area>.cpp, each section below
// names its file, and ask the area's parts; app/FormWiring.cpp builds the
// parts and connects everything.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr, const FormStart &start = {});
    ~TForm1() override;

    // Controls, in the order CreateControls makes them: each panel, then what it holds.
    TPanel *Panel1;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5;
    TShape *U_Status;
    PortList *U_Port;
    QComboBox *U_Bond, *U_Check, *U_Data, *U_Stop;
    QPushButton *U_OPEN;
    TPanel *Panel3;
    QPushButton *T_Clear;
    TPanel *Panel4;
    QLabel *Label6;
    QPushButton *T_Stop;
    QCheckBox *T_AutoClear;
    TPanel *Panel5;
    QCheckBox *T_TypeSet;
    QRadioButton *T_Type_Hex, *T_Type_Dec;
    QPushButton *T_Save, *T_SaveAs;
    ByteView *DISPLAY;
    TPanel *Panel2, *Panel6;
    QLabel *Label8, *Label9;
    TPanel *Panel8;
    QLabel *Label7;
    QPushButton *S_Clear;
    QCheckBox *Auto_Send;
    QPushButton *Send_Button;
    QLineEdit *AutoSend_Time;
    QCheckBox *Dec_Send;
    TPanel *PANEL7;
    TPanel *FrontShow, *RXCount, *TXCount;
    QPushButton *ClearTXRX, *Open_Filse, *Send_Files;
    QLabel *Label12, *Label11, *Label10;
    QPushButton *Close_Uart;
    ByteView *Send_Box;

    // Components without a place on the form.
    TMSComm *MSComm1;
    QTimer *Timer1;  // receive poll
    QTimer *Timer2;  // send timer

    // app/Unit1.cpp
    void FormCreate();

    // app/FormPort.cpp
    void Open_Uart();
    void U_OPENClick();
    void U_PortChange();
    void U_BondChange();
    void U_CheckChange();
    void U_DataChange();
    void U_StopChange();

    // app/FormProfile.cpp: the set-up a profile holds, as the window has it now, and put in force.
    Profile CurrentProfile() const;
    void ApplyProfile(const Profile &profile);

    // app/FormReceive.cpp: what arrives, the display's controls and the counters
    void Poll_Receive();
    void T_ClearClick();
    void T_StopClick();
    void T_TypeSetClick();
    void T_Type_HexClick();
    void T_Type_DecClick();
    void MSComm1Comm();
    void Count_Transmission();
    void ClearTXRXClick();

    // app/FormLog.cpp
    void T_SaveClick();
    void T_SaveAsClick();
    QString SaveFileName() const { return saveName_; }  // the last name confirmed in SaveDialog1
    // Starts and stops logging every byte taken off the port (the display's menu, --log).
    CaptureMenu &Capture() { return *captureMenu_; }

    // app/FormExtras.cpp
    QPointer<TForm2> Form2;  // the about box; the program entry sets it once both windows exist
    void FrontShowClick();
    void Label11Click();
    void Label12Click();
    void Close_UartClick();

    // app/FormTransmit.cpp
    // A tick of auto-send sends the box as a press does; listeners of the
    // send path hear which it was.
    void Send_Now(SendSource source = SendSource::Manual);
    void Send_ButtonClick();
    void S_ClearClick();
    void Timer2Timer();
    void Auto_SendClick();
    void AutoSend_TimeChange();
    void Open_FilseClick();
    void Send_FilesClick();
    void File_Step(std::string_view text);
    void Cancel_FileMode();
    void Send_BoxChange();
    // --script: runs path once the port is open; with exitWhenDone the
    // program ends with the script, 0 when it finished, 1 otherwise.
    void RunScriptAtStart(const QString &path, bool exitWhenDone);

signals:
    // The port the user wants opened is open (also again, after a settings
    // change), or it closed.
    void portOpened();
    void portClosed();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The parts as tests and benchmarks reach them; the program asks the window.
    friend class FormParts;

    // The remembered options, read when the window is made, written when it goes.
    Options &Opts() { return *options_; }

    void CreateControls();
    // app/FormWiring.cpp
    void BuildParts();
    void Wire();

    void StartAsAsked(const FormStart &start);

    // app/FormProfile.cpp
    void StoreProfileOptions(const Profile &profile);
    void ShowFormat(uint8_t show);
    ProfileMenu *profileMenu_ = nullptr;

    // app/FormPort.cpp
    void ShowLineSettings();
    void OpenPort();
    void ResumeOpen();
    void ShowPortClosed();
    void ShowLineReach();
    void ShowLineInLists();
    void ChooseBaud(qint32 rate);
    LineMenu *lineMenu_ = nullptr;
    LostPort *lostPort_ = nullptr;
    int preparingOpen_ = 0;  // Open_Uart before its open (its settings box may be up)

    // app/FormLog.cpp
    bool AskSaveName();

    // app/FormScript.cpp
    QString ScriptLine(const LineRequest &request);
    void StartScriptFile();
    ScriptEngine *scriptEngine_ = nullptr;
    ScriptWindow *scriptWindow_ = nullptr;
    QString startScript_;  // --script, until the port is open
    bool exitAfterScript_ = false;

    // app/FormTransmit.cpp
    SendPath *sendPath_ = nullptr;
    SendTimer *sendTimer_ = nullptr;  // Timer2, shared by the two below
    FileMode *fileMode_ = nullptr;
    AutoSend *autoSend_ = nullptr;
    SendBoxHistory *sendHistory_ = nullptr;
    SendBoxMenu *sendMenu_ = nullptr;
    SentEcho *sentEcho_ = nullptr;  // 显示发送
    Console *console_ = nullptr;    // 终端模式
    CommandBook *commandBook_ = nullptr;
    CommandWindow *commandWindow_ = nullptr;
    CommandAutomation *commandAutomation_ = nullptr;
    FileTransfer *transfer_ = nullptr;  // 文件传输

    std::unique_ptr<Options> options_;
    std::unique_ptr<ProfileStore> profileStore_;  // beside the options file
    // app/FormReceive.cpp
    ReceivePath *receive_ = nullptr;
    DisplayMenu *displayMenu_ = nullptr;
    EncodingMenu *encodingMenu_ = nullptr;
    CaptureMenu *captureMenu_ = nullptr;
    FindBar *findBar_ = nullptr;
    PlotMenu *plotMenu_ = nullptr;
    ByteCounts *counts_ = nullptr;

    CaptureLog *capture_ = nullptr;
    QString saveName_;  // SaveDialog1's current file name
};
