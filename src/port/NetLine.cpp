// SPDX-License-Identifier: MIT
#include "port/NetLine.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace {

using namespace telnet;

// RFC 2217's commands, client to server; the server answers with 100 added.
enum : quint8 {
    kSetBaud = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
    kSetModemMask = 11, kNotifyModem = 7, kServerOffset = 100,
};

// Kinds of SET-CONTROL values, so an answer is matched to its request.
int ControlGroup(quint8 value) {
    if (value <= 3 || (value >= 13 && value <= 19)) return 1;  // flow
    if (value <= 6) return 2;                                  // break
    if (value <= 9) return 3;                                  // DTR
    return 4;                                                  // RTS
}

// What the socket reads ahead of us: small, so a flood waits in the network.
constexpr qint64 kSocketBuffer = 256 * 1024;

QString SocketWords(const QAbstractSocket &s, const PortUrl &url) {
    switch (s.error()) {
        case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("连接被拒绝 (connection refused)");
        case QAbstractSocket::HostNotFoundError:
            return QStringLiteral("找不到主机 \"%1\" (no such host)").arg(url.host);
        case QAbstractSocket::RemoteHostClosedError: return QStringLiteral("对方关闭了连接 (remote host closed)");
        case QAbstractSocket::AddressInUseError:
            return QStringLiteral("地址已被占用 (address in use): %1").arg(s.errorString());
        default: return s.errorString();
    }
}

// What a server said before it hung up, as one short line of text.
QString ServerWords(const QByteArray &bytes) {
    QString text = QString::fromUtf8(bytes.left(512));
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = u' ';
    text = text.simplified();
    if (text.size() > 200) text = text.left(200) + QStringLiteral("...");
    return text;
}

QByteArray Be32(quint32 v) { return Bytes({quint8(v >> 24), quint8(v >> 16), quint8(v >> 8), quint8(v)}); }

}  // namespace

NetLine::NetLine(const PortUrl &url, qint64 capacity, QObject *parent)
    : QObject(parent), url_(url), capacity_(capacity) {}

NetLine::~NetLine() {
    if (tcp_) tcp_->disconnect(this);
    if (udp_) udp_->disconnect(this);
}

void NetLine::Start() {
    switch (url_.kind) {
        case PortUrl::Kind::Tcp:
        case PortUrl::Kind::Rfc2217: {
            tcp_ = new QTcpSocket(this);
            tcp_->setReadBufferSize(kSocketBuffer);
            connect(tcp_, &QTcpSocket::connected, this, &NetLine::Connected);
            connect(tcp_, &QTcpSocket::readyRead, this, &NetLine::Pump);
            connect(tcp_, &QTcpSocket::bytesWritten, this, &NetLine::Flush);
            connect(tcp_, &QTcpSocket::errorOccurred, this, [this] { SocketError(tcp_); });
            connect(tcp_, &QTcpSocket::disconnected, this, [this] { SocketError(tcp_); });
            connectTimer_ = new QTimer(this);
            connectTimer_->setSingleShot(true);
            connect(connectTimer_, &QTimer::timeout, this, [this] {
                tcp_->disconnect(this);
                tcp_->abort();
                Fail(QStringLiteral("%1 秒后仍未连上 (timed out)").arg(kConnectMs / 1000));
            });
            connectTimer_->start(kConnectMs);
            tcp_->connectToHost(url_.host, url_.port);
            return;
        }
        case PortUrl::Kind::TcpListen: {
            server_ = new QTcpServer(this);
            // One client at a time: the kernel's queue would only hold others.
            server_->setMaxPendingConnections(1);
            connect(server_, &QTcpServer::newConnection, this, &NetLine::TakeClient);
            const QHostAddress address = LoopbackOrAddress(url_.host);
            if (address.isNull()) {
                Fail(QStringLiteral("监听地址 \"%1\" 不是 IP 地址").arg(url_.host));
                return;
            }
            if (!server_->listen(address, url_.port)) {
                Fail(QStringLiteral("不能在 %1:%2 监听: %3").arg(url_.host).arg(url_.port).arg(server_->errorString()));
                return;
            }
            break;
        }
        case PortUrl::Kind::Udp: {
            udp_ = new QUdpSocket(this);
            udp_->setReadBufferSize(kSocketBuffer);
            const QHostAddress host = LoopbackOrAddress(url_.host);
            const QHostAddress local = !host.isNull() && host.isLoopback() ? host : QHostAddress(QHostAddress::Any);
            if (!udp_->bind(local, url_.localPort)) {
                Fail(QStringLiteral("不能在本地端口 %1 接收: %2").arg(url_.localPort).arg(udp_->errorString()));
                return;
            }
            connect(udp_, &QUdpSocket::readyRead, this, &NetLine::Pump);
            connect(udp_, &QUdpSocket::connected, this, &NetLine::Connected);
            connect(udp_, &QUdpSocket::errorOccurred, this, [this] {
                // A datagram refused by the far host is no loss of the line.
                if (!ready_) SocketError(udp_);
            });
            // To the address bound: "localhost" might resolve to ::1 instead.
            if (!host.isNull()) udp_->connectToHost(host, url_.port);
            else udp_->connectToHost(url_.host, url_.port);
            return;
        }
    }
    ready_ = true;
    QTimer::singleShot(0, this, &NetLine::Answered);
}

void NetLine::Fail(const QString &why) {
    if (connectTimer_) connectTimer_->stop();
    ready_ = false;
    failure_ = why;
    // Answered from the event loop, as a connection's outcome always is.
    QTimer::singleShot(0, this, &NetLine::Answered);
}

void NetLine::Connected() {
    if (connectTimer_) connectTimer_->stop();
    // UDP has no one to hang up.
    if (!tcp_) return Established();
    lastsTimer_ = new QTimer(this);
    lastsTimer_->setSingleShot(true);
    connect(lastsTimer_, &QTimer::timeout, this, &NetLine::Established);
    lastsTimer_->start(kLastsMs);
}

void NetLine::Established() {
    ready_ = true;
    if (CarriesLine()) {
        SendRaw(options_.Ask(kWill, kComPort) + options_.Ask(kWill, kBinary) + options_.Ask(kDo, kBinary) +
                options_.Ask(kWill, kSga) + options_.Ask(kDo, kSga));
        SendRaw(ComPort(kSetModemMask, QByteArray(1, char(0xF0))));
        // Everything asked before the connection goes out now.
        const auto line = std::exchange(line_, std::nullopt);
        const auto flow = std::exchange(flow_, std::nullopt);
        const auto dtr = std::exchange(dtr_, std::nullopt), rts = std::exchange(rts_, std::nullopt);
        if (line) SetLine(*line);
        if (flow) SetFlow(*flow);
        if (dtr) SetDtr(*dtr);
        if (rts) SetRts(*rts);
    }
    emit Answered();
}

void NetLine::SocketError(QAbstractSocket *socket) {
    if (!socket) return;
    if (server_) {
        // The client went: the server waits for the next one.
        if (socket == tcp_) {
            // Qt reports a reset as a close, with the socket closed already.
            lost_ = QStringLiteral("客户端 %1 已断开: %2").arg(peer_, SocketWords(*socket, url_));
            Pump();
            tcp_->disconnect(this);
            tcp_->deleteLater();
            tcp_ = nullptr;
            peer_.clear();
            queued_.clear();
            queuedData_ = 0;
        }
        return;
    }
    const QString why = socket->error() == QAbstractSocket::UnknownSocketError
                            ? QStringLiteral("对方关闭了连接 (remote host closed)")
                            : SocketWords(*socket, url_);
    socket->disconnect(this);
    if (ready_) {
        Pump();
        ready_ = false;
        lost_ = why;
        emit Lost(why);
    } else if (failure_.isEmpty()) {
        if (lastsTimer_ && lastsTimer_->isActive()) {
            // Connected, then hung up: what the server said is the reason, not data.
            lastsTimer_->stop();
            hungUp_ = true;
            Pump();
            const QString said = ServerWords(std::exchange(in_, QByteArray()));
            datagrams_.clear();
            Fail(said.isEmpty() ? why : QStringLiteral("%1, 服务器说: \"%2\"").arg(why, said));
            return;
        }
        Fail(why);
    }
}

void NetLine::TakeClient() {
    while (QTcpSocket *client = server_->nextPendingConnection()) {
        if (tcp_) {
            // A second client is closed with nothing sent.
            client->abort();
            client->deleteLater();
            continue;
        }
        tcp_ = client;
        lost_.clear();
        tcp_->setParent(this);
        tcp_->setReadBufferSize(kSocketBuffer);
        peer_ = QStringLiteral("%1:%2").arg(tcp_->peerAddress().toString()).arg(tcp_->peerPort());
        connect(tcp_, &QTcpSocket::readyRead, this, &NetLine::Pump);
        connect(tcp_, &QTcpSocket::bytesWritten, this, &NetLine::Flush);
        connect(tcp_, &QTcpSocket::disconnected, this, [this] { SocketError(tcp_); });
        connect(tcp_, &QTcpSocket::errorOccurred, this, [this] { SocketError(tcp_); });
        Pump();
    }
}

QString NetLine::Status() const {
    QString text;
    if (Connecting()) text = QStringLiteral("正在连接 %1 ...").arg(url_.Text());
    else if (!failure_.isEmpty()) text = failure_;
    else if (server_) text = tcp_ ? QStringLiteral("%1: 客户端 %2 已连接").arg(url_.Text(), peer_)
                                  : QStringLiteral("%1: 正在等待客户端连接").arg(url_.Text());
    else text = QStringLiteral("%1: 已连接").arg(url_.Text());
    if (!unanswered_.isEmpty())
        text += QStringLiteral("\n服务器未应答 %1 的设置 (%2 秒后放弃, 端口照常工作)")
                    .arg(unanswered_.join(QStringLiteral(", ")))
                    .arg(kAnswerMs / 1000);
    return text;
}

QIODevice *NetLine::Data() const {
    if (udp_) return udp_;
    return tcp_;
}

// Takes in from the socket what there is room for.
void NetLine::Pump() {
    const qsizetype before = in_.size();
    if (udp_) {
        while (in_.size() < capacity_ && udp_->hasPendingDatagrams()) {
            const QNetworkDatagram d = udp_->receiveDatagram();
            const QByteArray kept = d.data().left(capacity_ - in_.size());
            if (kept.isEmpty()) continue;
            in_.append(kept);
            datagrams_.push_back(kept.size());
        }
    } else if (tcp_) {
        QList<Command> commands;
        while (in_.size() < capacity_) {
            const qint64 n = std::min<qint64>(tcp_->bytesAvailable(), capacity_ - in_.size());
            if (n <= 0) break;
            const QByteArray chunk = tcp_->read(n);
            if (CarriesLine()) decoder_.Feed(chunk, in_, commands);
            else in_.append(chunk);
        }
        if (!commands.isEmpty()) Handle(commands);
    }
    if (in_.size() > before) emit Arrived(in_.size());
}

QByteArray NetLine::Read(qint64 max, QList<qsizetype> *starts) {
    // Only UDP keeps datagrams; a stream's bytes have no boundaries.
    qint64 at = 0;
    for (const qint64 n = std::min(max, qint64(in_.size())); at < n && !datagrams_.empty();) {
        if (frontRead_ == 0 && starts) starts->append(qsizetype(at));
        const qint64 step = std::min(datagrams_.front() - frontRead_, n - at);
        at += step;
        frontRead_ += step;
        if (frontRead_ == datagrams_.front()) {
            datagrams_.pop_front();
            frontRead_ = 0;
        }
    }
    QByteArray out;
    if (max >= in_.size()) {
        out = std::exchange(in_, QByteArray());
    } else {
        out = in_.left(max);
        in_.remove(0, max);
    }
    if (!out.isEmpty()) QTimer::singleShot(0, this, &NetLine::Pump);
    return out;
}

bool NetLine::Write(const QByteArray &bytes, QString *why) {
    QIODevice *out = Data();
    if (!ready_ || !out) {
        *why = !lost_.isEmpty() ? lost_
               : server_        ? QStringLiteral("还没有客户端连接到 %1").arg(url_.Text())
                                : QStringLiteral("连接未建立");
        return false;
    }
    if (tcp_) {
        // Copied (senders hand over buffers they reuse), and queued here, where
        // a cancel can take it back: the socket gets only what it sends at once.
        queued_.push_back({QByteArray(bytes.constData(), bytes.size()), true});
        queuedData_ += bytes.size();
        Flush();
        return true;
    }
    // By pointer, so the socket copies: given a QByteArray it would keep a
    // reference.
    if (out->write(bytes.constData(), bytes.size()) != bytes.size()) {
        *why = out->errorString();
        return false;
    }
    return true;
}

void NetLine::SendRaw(const QByteArray &bytes) {
    if (!tcp_ || !ready_ || bytes.isEmpty()) return;
    queued_.push_back({bytes, false});
    Flush();
}

// Hands the socket the next piece once it has sent the last one.
void NetLine::Flush() {
    while (tcp_ && !queued_.empty() && tcp_->bytesToWrite() == 0 &&
           tcp_->state() == QAbstractSocket::ConnectedState) {
        Queued &front = queued_.front();
        const qsizetype n = std::min<qsizetype>(kFlushPiece, front.bytes.size() - front.at);
        const QByteArrayView piece(front.bytes.constData() + front.at, n);
        if (front.data && CarriesLine()) {
            const QByteArray wire = Escape(piece);
            tcp_->write(wire.constData(), wire.size());
        } else {
            tcp_->write(piece.data(), piece.size());
        }
        if (front.data) queuedData_ -= n;
        front.at += n;
        if (front.at == front.bytes.size()) queued_.pop_front();
        tcp_->flush();
    }
    if (queued_.empty()) queuedData_ = 0;
}

qint64 NetLine::ToWrite() const {
    const QIODevice *out = Data();
    return queuedData_ + (out ? out->bytesToWrite() : 0);
}

std::optional<qint64> NetLine::Unacknowledged() const {
#ifdef Q_OS_LINUX
    int n = 0;
    if (tcp_ && tcp_->socketDescriptor() >= 0 && ::ioctl(int(tcp_->socketDescriptor()), SIOCOUTQ, &n) == 0) return n;
#endif
    return std::nullopt;
}

void NetLine::DiscardInput() {
    in_.clear();
    datagrams_.clear();
    frontRead_ = 0;
    QTimer::singleShot(0, this, &NetLine::Pump);
}

// What the socket was given still goes; what waits here does not.
void NetLine::DiscardOutput() {
    // Settings and answers still go; only data is taken back.
    std::erase_if(queued_, [](const Queued &q) { return q.data && q.at == 0; });
    queuedData_ = 0;
    for (const Queued &q : queued_)
        if (q.data) queuedData_ += q.bytes.size() - q.at;
}

void NetLine::Finish() {
    disconnect(parent());
    setParent(nullptr);
    // What was written leaves before the connection closes, for a moment at most.
    if (tcp_ && tcp_->state() == QAbstractSocket::ConnectedState) {
        for (const Queued &q : queued_) {
            const QByteArrayView rest(q.bytes.constData() + q.at, q.bytes.size() - q.at);
            const QByteArray wire = q.data && CarriesLine() ? Escape(rest) : rest.toByteArray();
            tcp_->write(wire.constData(), wire.size());
        }
        queued_.clear();
    }
    if (tcp_ && tcp_->state() == QAbstractSocket::ConnectedState && tcp_->bytesToWrite() > 0) {
        tcp_->disconnect(this);
        connect(tcp_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        tcp_->disconnectFromHost();
        QTimer::singleShot(2000, this, &QObject::deleteLater);
        return;
    }
    deleteLater();
}

QByteArray NetLine::TakeAll() {
    Pump();
    datagrams_.clear();
    frontRead_ = 0;
    return std::exchange(in_, QByteArray());
}

void NetLine::SetLine(const LineSettings &line) {
    if (!CarriesLine()) return;
    if (!ready_) {
        line_ = line;
        return;
    }
    const std::optional<LineSettings> was = std::exchange(line_, line);
    if (!was || was->baud != line.baud)
        Ask(kSetBaud, Be32(quint32(line.baud)), QStringLiteral("波特率 %1").arg(line.baud));
    if (!was || was->dataBits != line.dataBits)
        Ask(kSetDataSize, QByteArray(1, char(line.dataBits)), QStringLiteral("数据位 %1").arg(int(line.dataBits)));
    if (!was || was->parity != line.parity) {
        quint8 v = 1;
        QString name = QStringLiteral("无");
        switch (line.parity) {
            case QSerialPort::OddParity: v = 2, name = QStringLiteral("奇"); break;
            case QSerialPort::EvenParity: v = 3, name = QStringLiteral("偶"); break;
            case QSerialPort::MarkParity: v = 4, name = QStringLiteral("标记"); break;
            case QSerialPort::SpaceParity: v = 5, name = QStringLiteral("空格"); break;
            default: break;
        }
        Ask(kSetParity, QByteArray(1, char(v)), QStringLiteral("%1校验").arg(name));
    }
    if (!was || was->stopBits != line.stopBits) {
        const quint8 v = line.stopBits == QSerialPort::TwoStop ? 2 : line.stopBits == QSerialPort::OneAndHalfStop ? 3 : 1;
        Ask(kSetStopSize, QByteArray(1, char(v)),
            QStringLiteral("停止位 %1").arg(v == 3 ? QStringLiteral("1.5") : QString::number(v)));
    }
}

void NetLine::SetFlow(Flow flow) {
    if (!CarriesLine()) return;
    if (!ready_ || flow_ == flow) {
        flow_ = flow;
        return;
    }
    flow_ = flow;
    const quint8 v = flow == Flow::XonXoff ? 2 : flow == Flow::RtsCts ? 3 : 1;
    static const char *const kNames[] = {"无流控", "XON/XOFF 流控", "RTS/CTS 流控"};
    Ask(kSetControl, QByteArray(1, char(v)), QString::fromUtf8(kNames[int(flow)]), 1);
}

void NetLine::SetDtr(bool on) {
    if (!CarriesLine()) return;
    if (ready_ && dtr_ != on) Ask(kSetControl, QByteArray(1, char(on ? 8 : 9)), QStringLiteral("DTR"), 3);
    dtr_ = on;
}

void NetLine::SetRts(bool on) {
    if (!CarriesLine()) return;
    if (ready_ && rts_ != on) Ask(kSetControl, QByteArray(1, char(on ? 11 : 12)), QStringLiteral("RTS"), 4);
    rts_ = on;
}

void NetLine::SetBreak(bool on) {
    if (CarriesLine() && ready_) Ask(kSetControl, QByteArray(1, char(on ? 5 : 6)), QStringLiteral("Break"), 2);
}

void NetLine::Ask(quint8 command, const QByteArray &value, const QString &what, int group) {
    Asked a{command, group, value, what, {}};
    a.since.start();
    asked_.append(a);
    SendRaw(ComPort(command, value));
    if (!answerTimer_) {
        answerTimer_ = new QTimer(this);
        answerTimer_->setInterval(kAnswerMs / 4);
        connect(answerTimer_, &QTimer::timeout, this, &NetLine::CheckAnswers);
    }
    if (!answerTimer_->isActive()) answerTimer_->start();
}

void NetLine::CheckAnswers() {
    for (auto it = asked_.begin(); it != asked_.end();) {
        if (it->since.elapsed() < kAnswerMs) {
            ++it;
            continue;
        }
        const QString name = it->what.section(u' ', 0, 0);
        if (!unanswered_.contains(name)) unanswered_.append(name);
        it = asked_.erase(it);
    }
    if (asked_.isEmpty()) answerTimer_->stop();
}

void NetLine::Handle(const QList<Command> &commands) {
    QByteArray reply;
    for (const Command &c : commands) {
        switch (c.verb) {
            case kDo:
            case kWill:
            case kDont:
            case kWont: reply += options_.Heard(c.verb, c.option); break;
            case kSb:
                if (c.option == kComPort && !c.data.isEmpty())
                    Answer(quint8(c.data[0]), c.data.mid(1));
                break;
        }
    }
    // A server that negotiates without end and never reads gets no more
    // answers than its socket holds.
    if (tcp_ && ToWrite() < kSocketBuffer) SendRaw(reply);
}

void NetLine::Answer(quint8 command, const QByteArray &value) {
    if (command == kNotifyModem + kServerOffset) {
        if (value.isEmpty()) return;
        const quint8 m = quint8(value[0]);
        modem_ = {bool(m & 0x10), bool(m & 0x20), bool(m & 0x80), bool(m & 0x40)};
        emit ModemChanged();
        return;
    }
    if (command <= kServerOffset) return;
    const quint8 asked = command - kServerOffset;
    const int group = asked == kSetControl && !value.isEmpty() ? ControlGroup(quint8(value[0])) : 0;
    // Answers come in the order asked: the oldest of the kind is answered.
    const auto same = [&](const Asked &a) { return a.command == asked && a.group == group; };
    const auto it = std::find_if(asked_.begin(), asked_.end(), same);
    if (it == asked_.end()) return;
    const Asked a = *it;
    asked_.erase(it);
    // A request the user has replaced since may come back as anything.
    if (std::any_of(asked_.begin(), asked_.end(), same)) return;
    // A break is no setting to keep: any answer says it was done (ser2net
    // answers the end of a break with its start).
    if (a.command == kSetControl && a.group == 2) return;
    if (value != a.value) emit Refused(QStringLiteral("%1 的服务器不接受%2").arg(url_.Text(), a.what));
}
