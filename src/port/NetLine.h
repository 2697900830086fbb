// SPDX-License-Identifier: MIT
#pragma once

#include "port/PortUrl.h"
#include "port/SettingsString.h"
#include "port/Telnet.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <optional>

class QAbstractSocket;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

// A serial line over the network: raw TCP, Telnet with RFC 2217's
// COM-PORT-OPTION, a TCP server taking one client, or UDP. It never blocks:
// connecting ends in Answered(). What arrives waits here, bounded like a
// port's read buffer; beyond it the socket, then the network, hold the rest.
class NetLine : public QObject {
    Q_OBJECT
public:
    NetLine(const PortUrl &url, qint64 capacity, QObject *parent = nullptr);
    ~NetLine() override;

    const PortUrl &Url() const { return url_; }
    void Start();
    bool Ready() const { return ready_; }
    bool Connecting() const { return !ready_ && failure_.isEmpty(); }
    // Why it could not connect; empty while connecting or once ready.
    QString Failure() const { return failure_; }
    // What the lamp's tooltip says of the connection.
    QString Status() const;
    // Only RFC 2217 carries line settings and modem lines to the far UART.
    bool CarriesLine() const { return url_.kind == PortUrl::Kind::Rfc2217; }

    qint64 Available() const { return in_.size(); }
    // starts, where given: the offsets in what is read at which a datagram begins.
    QByteArray Read(qint64 max, QList<qsizetype> *starts = nullptr);
    // False, with the reason, when the bytes cannot go (no client yet).
    bool Write(const QByteArray &bytes, QString *why);
    // Payload not yet handed to the system.
    qint64 ToWrite() const;
    // Written to the connection but not yet acknowledged by the far end,
    // where the system tells (Linux); none otherwise.
    std::optional<qint64> Unacknowledged() const;
    void DiscardInput();
    void DiscardOutput();
    QByteArray TakeAll();
    // The owner lets go: what was written is sent, then it deletes itself.
    void Finish();

    // Sent to the far UART (RFC 2217); each change only, once ready.
    void SetLine(const LineSettings &line);
    enum class Flow { None, XonXoff, RtsCts };
    void SetFlow(Flow flow);
    void SetDtr(bool on);
    void SetRts(bool on);
    void SetBreak(bool on);
    struct Modem {
        bool cts = false, dsr = false, dcd = false, ri = false;
    };
    Modem ModemState() const { return modem_; }

    // How long the server has to answer a setting before it is given up on.
    static constexpr int kAnswerMs = 3000;
    static constexpr int kConnectMs = 5000;
    // A connection is ready once it has lasted this long: a server that
    // accepts and hangs up at once (ser2net without its adapter) failed the open.
    static constexpr int kLastsMs = 250;
    // The open failed because the server hung up before the connection lasted.
    bool HungUp() const { return hungUp_; }

signals:
    void Answered();
    void Arrived(qint64 waiting);
    // The connection dropped while ready; what arrived before still waits.
    void Lost(const QString &why);
    // The server answered a setting with another value.
    void Refused(const QString &why);
    void ModemChanged();

private:
    struct Asked {
        quint8 command = 0;
        int group = 0;  // SET-CONTROL: which kind of control; else 0
        QByteArray value;
        QString what;   // in the user's words
        QElapsedTimer since;
    };
    QIODevice *Data() const;
    void Connected();
    void Established();
    void Fail(const QString &why);
    void SocketError(QAbstractSocket *socket);
    void Pump();
    void Handle(const QList<telnet::Command> &commands);
    void Answer(quint8 command, const QByteArray &value);
    void Ask(quint8 command, const QByteArray &value, const QString &what, int group = 0);
    void CheckAnswers();
    void SendRaw(const QByteArray &bytes);
    void Flush();
    void TakeClient();

    PortUrl url_;
    qint64 capacity_;
    bool ready_ = false;
    QString failure_;
    QString lost_;                    // why the ready connection dropped
    QByteArray in_;
    std::deque<qint64> datagrams_;    // the lengths of the datagrams in in_
    qint64 frontRead_ = 0;            // how much of the first has been read
    QTcpSocket *tcp_ = nullptr;       // tcp, rfc2217, or the server's client
    // What waits to be written to tcp_, in order: data, and our own Telnet
    // commands (never taken back).
    struct Queued {
        QByteArray bytes;
        bool data = false;
        qsizetype at = 0;  // how much of it the socket has
    };
    static constexpr qsizetype kFlushPiece = 16 * 1024;
    std::deque<Queued> queued_;
    qint64 queuedData_ = 0;           // payload bytes in queued_
    QTcpServer *server_ = nullptr;
    QUdpSocket *udp_ = nullptr;
    QTimer *connectTimer_ = nullptr;
    QTimer *lastsTimer_ = nullptr;    // running while a new connection has to last
    bool hungUp_ = false;
    QTimer *answerTimer_ = nullptr;
    QString peer_;                    // the client's address (server)

    telnet::Decoder decoder_;
    QList<Asked> asked_;
    QStringList unanswered_;          // given up on, said in the tooltip
    std::optional<LineSettings> line_;
    std::optional<Flow> flow_;
    std::optional<bool> dtr_, rts_;
    telnet::Negotiation options_{{telnet::kComPort, telnet::kBinary, telnet::kSga}};
    Modem modem_;
};
