// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantHash>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QSettings;
struct Profile;

// The user's options beyond the terminal state, remembered across runs in one
// INI file: Serovik/Serovik.conf in the user's configuration folder. The line
// settings, formats and counters are never stored here: every run starts
// from their built-in values.
//
// Each option has one accessor pair and its start value here; each subsystem
// reads and writes only its own. A missing, unreadable or broken file, or a
// value that makes no sense, reads as the start value. Each change goes to
// disk at once (QSettings replaces the file atomically; the file keeps its
// owner and mode), but only into a file that was absent or read as ours:
// anything else (a device, a FIFO, another program's file, one we could not
// read) is left as it is, and changes last for the run only, which is said
// once on standard error.
class Options {
public:
    // The program's store, in the user's configuration folder.
    Options();
    // A store in a file of its own (tests, tools).
    explicit Options(const QString &file);
    ~Options();
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;

    QString FileName() const;
    void Sync();

    // port/
    enum class Flow { None, RtsCts, XonXoff };
    Flow FlowControl() const;
    void SetFlowControl(Flow flow);
    bool Dtr() const;  // start: on
    void SetDtr(bool on);
    bool Rts() const;  // start: off
    void SetRts(bool on);
    QList<qint32> CustomRates(int most) const;  // rates the user entered, newest first
    void SetCustomRates(const QList<qint32> &rates);

    // transmit/
    enum class LineEnding { None, Cr, Lf, CrLf };
    enum class Checksum { None, Sum8, Xor8, Crc16Modbus };
    bool HexSend() const;
    void SetHexSend(bool on);
    LineEnding SendLineEnding() const;
    void SetSendLineEnding(LineEnding ending);
    Checksum SendChecksum() const;
    void SetSendChecksum(Checksum sum);
    bool EnterSends() const;
    void SetEnterSends(bool on);
    QList<QByteArray> History() const;  // newest first
    void SetHistory(const QList<QByteArray> &texts);
    bool ClearAfterSend() const;  // 发送后清空; start: off
    void SetClearAfterSend(bool on);

    // receive/
    enum class Encoding { Gbk, Utf8 };
    Encoding TextEncoding() const;
    void SetTextEncoding(Encoding encoding);
    bool Timestamps() const;
    void SetTimestamps(bool on);
    int FrameGapMs() const;  // 0: no framing; otherwise 1 to 10000
    void SetFrameGapMs(int ms);
    bool ShowSent() const;  // sends shown in the display; start: off
    void SetShowSent(bool on);

    // console/
    bool TerminalMode() const;  // start: off
    void SetTerminalMode(bool on);
    bool BackspaceSendsBs() const;  // start: off (DEL)
    void SetBackspaceSendsBs(bool bs);

    // The rows the display holds with 自动清空 off: 4096 (start), 10000, 100000 or 1000000.
    int DisplayRows() const;
    void SetDisplayRows(int rows);

    // What COMn stands for when the user mapped it (a device path or a
    // network port's URL); empty: not mapped. Kept under ports/mapping/COMn.
    QString PortMapping(int n) const;
    void SetPortMapping(int n, const QString &target);  // empty: no mapping

    // Profiles as earlier versions kept them, an array in this file, newest
    // first; ones without a name are left out. Read once, to move them to
    // files of their own (app/ProfileStore), then forgotten.
    QList<Profile> OldProfiles() const;
    bool HasOldProfiles() const;
    void ForgetOldProfiles();

    // plot/
    enum class PlotFormat { TextLines, Frames, JustFloat };
    PlotFormat PlotReads() const;  // start: text lines
    void SetPlotReads(PlotFormat format);
    QString PlotFrameHeader() const;  // as typed, hex bytes; start: "AA 55"
    void SetPlotFrameHeader(const QString &hex);
    QString PlotFrameFields() const;  // as typed; start: "float32"
    void SetPlotFrameFields(const QString &fields);
    bool PlotFrameBigEndian() const;  // start: off
    void SetPlotFrameBigEndian(bool big);
    Checksum PlotFrameCheck() const;  // start: none
    void SetPlotFrameCheck(Checksum check);
    bool PlotTimeAxis() const;  // X in seconds received; start: off (sample number)
    void SetPlotTimeAxis(bool seconds);
    // The window's width in samples (start 1000) or in seconds (start 10).
    double PlotWidth(bool seconds) const;
    void SetPlotWidth(bool seconds, double width);
    // A fixed Y range, or nothing for autoscale (start).
    std::optional<std::pair<double, double>> PlotYRange() const;
    void SetPlotYRange(std::optional<std::pair<double, double>> range);
    QByteArray PlotGeometry() const;  // QWidget::saveGeometry(); start: none
    void SetPlotGeometry(const QByteArray &geometry);
    // transfer/
    bool AutoZmodem() const;  // a far end's ZMODEM start is offered; start: on
    void SetAutoZmodem(bool on);
    QString ZmodemFolder() const;  // where ZMODEM receives into; start: none (asked)
    void SetZmodemFolder(const QString &folder);
    // commands/: the list's window, as QWidget::saveGeometry gives it; empty at start.
    QByteArray CommandWindowGeometry() const;
    void SetCommandWindowGeometry(const QByteArray &geometry);
    // script/: the window, as QWidget::saveGeometry gives it; empty at start.
    QByteArray ScriptWindowGeometry() const;
    void SetScriptWindowGeometry(const QByteArray &geometry);
    // The scripts opened or saved last, newest first; none at start.
    QStringList RecentScripts() const;
    void SetRecentScripts(const QStringList &paths);

private:
    QVariant Value(const QString &key) const;
    int Choice(const QString &key, int count, int start) const;
    bool Flag(const QString &key, bool start) const;
    void Put(const char *key, const QVariant &value);
    // Replaces every key under group with values (keys relative to it), written at once.
    void PutGroup(const QString &group, const QVariantHash &values);
    void Write(const std::function<void(QSettings &)> &change, const std::function<void(QVariantHash &)> &unsaved);
    void SayNotWritten(const QString &why);

    QString file_;
    std::unique_ptr<QSettings> settings_;  // the file, while it is ours to write; null otherwise
    QString notOurs_;                      // why not, when settings_ is null
    QVariantHash unsaved_;                 // changes of the run when the file is not ours
    bool said_ = false;
#ifdef Q_OS_UNIX
    // The file at the end of the links, and the owner and mode it had at
    // start, which each write keeps (mode_ 0: there was no file).
    QString target_;
    quint32 uid_ = 0, gid_ = 0, mode_ = 0;
#endif
};

// A set-up saved under a name: the line and where it goes, and the options
// that shape what is shown and sent. The texts are the lists' own, as the
// terminal state holds them.
struct Profile {
    QString name;
    uint8_t port = 1;  // COMn chosen, 1 to 16
    QString mapping;   // what that COMn stands for (device path or URL); empty: no mapping
    QByteArray baud = "9600", parity = "NONE", dataBits = "8", stopBits = "1";
    Options::Flow flow = Options::Flow::None;
    bool dtr = true, rts = false;
    uint8_t show = 0;  // the display format: SHOW_RAW, SHOW_HEX or SHOW_DEC
    bool autoClear = true;
    Options::Encoding encoding = Options::Encoding::Gbk;
    bool stamps = false;
    int frameGapMs = 0;
    bool hexSend = false;
    Options::LineEnding ending = Options::LineEnding::None;
    Options::Checksum checksum = Options::Checksum::None;
    bool enterSends = false;
    friend bool operator==(const Profile &, const Profile &) = default;
};
