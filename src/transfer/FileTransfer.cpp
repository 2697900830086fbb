// SPDX-License-Identifier: MIT
#include "transfer/FileTransfer.h"

#include "base/ErrorReport.h"
#include "base/Prompts.h"
#include "receive/ReceivePath.h"
#include "transfer/ModemReceive.h"
#include "transfer/ModemSend.h"
#include "transmit/RegularFile.h"
#include "transmit/SendPath.h"
#include "view/ByteView.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include <algorithm>

using namespace modem;

namespace {

const QString kTitle = QStringLiteral("文件传输");
const QString kRefusal = QStringLiteral("无法发送文件 \"%1\": %2");

constexpr auto Bytes = &FileProgress::Bytes;
constexpr auto Rate = &FileProgress::Rate;

// A receiver's ask this recent, the last byte before a send was chosen,
// still stands: lrzsz's receivers ask again only after 10 s.
constexpr qint64 kRecentAskMs = 5000;

QString Seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 1); }

// The file open for reading may be open by its handle: its name and time come from path.
Outgoing OutgoingFile(QFile *file, const QString &path) {
    const QFileInfo info(path);
    Outgoing out;
    out.name = info.fileName();
    out.size = file->size();
    out.mtime = info.lastModified().toSecsSinceEpoch();
    out.read = [file](char *to, qint64 max) { return file->read(to, max); };
    out.errorText = [file, path] { return QStringLiteral("无法读取文件 \"%1\": %2").arg(QDir::toNativeSeparators(path), file->errorString()); };
    return out;
}

}  // namespace

FileTransfer::FileTransfer(SendPath &path, ReceivePath &receive, ByteView *sendBox, QWidget *window)
    : QObject(window), path_(path), receive_(&receive), window_(window) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Guarded([this] { Step(); }); });
    drain_.setSingleShot(true);
    drain_.setInterval(500);
    receive_->SetDiversion({[this] { return Active() || drain_.isActive(); }, [this](const QByteArray &bytes) { Take(bytes); }});
    // The receiver may have asked before the user chose to send: its ask went
    // to the display, and the next one comes only after its timeout.
    receive_->ListenToLine([self = QPointer<FileTransfer>(this)](const QByteArray &bytes, TakenAt) {
        if (!self || self->Active() || bytes.isEmpty()) return;
        self->lastByte_ = bytes.back();
        self->lastByteAt_.start();
    });
    connect(sendBox, &ByteView::menuAboutToShow, this, &FileTransfer::AddEntries);
}

FileTransfer::~FileTransfer() {
    if (receive_) receive_->SetDiversion({});
}

void FileTransfer::AddEntries(QMenu *menu) {
    QMenu *sub = menu->addMenu(QStringLiteral("文件传输(&X)"));
    const auto add = [&](const char *caption, void (FileTransfer::*click)()) {
        connect(sub->addAction(QString::fromUtf8(caption)), &QAction::triggered, menu,
                [this, click] { Guarded([&] { (this->*click)(); }); });
    };
    add("XMODEM发送(&S)...", &FileTransfer::XmodemSendClick);
    add("XMODEM接收(&V)...", &FileTransfer::XmodemReceiveClick);
    add("YMODEM发送(&Y)...", &FileTransfer::YmodemSendClick);
    add("YMODEM接收(&M)...", &FileTransfer::YmodemReceiveClick);
    emit entriesAdded(sub);
    sub->setEnabled(!Active());
}

void FileTransfer::RequirePort() const {
    if (Active()) throw Failure(QStringLiteral("已有文件正在传输"));
    path_.Require(SendSource::Transfer, QStringLiteral("传输文件"));
}

void FileTransfer::XmodemSendClick() {
    RequirePort();
    const std::optional<QString> path =
        ActivePrompts().openFile(FileRequest{QStringLiteral("All Files(*.*)|*.*"), QString(), QString()});
    if (!path) return;
    const std::optional<Choice> choice = ActivePrompts().choose(ChoiceRequest{
        QStringLiteral("XMODEM发送"), QStringLiteral("块的大小 (校验和或 CRC 由接收方选择):"),
        {QStringLiteral("128 字节 (XMODEM)"), QStringLiteral("1024 字节 (XMODEM-1K)")}, 0, QString(), false});
    if (!choice) return;
    RequirePort();
    sending_.clear();
    sending_.push_back(OpenRegularFile(*path, kRefusal));
    files_ = {QFileInfo(*path).fileName()};
    std::vector<Outgoing> files{OutgoingFile(sending_.back().get(), *path)};
    Run(std::make_unique<Sender>(Protocol::Xmodem, choice->index == 1, std::move(files)), QStringLiteral("XMODEM 发送"));
}

void FileTransfer::YmodemSendClick() {
    RequirePort();
    const QStringList paths =
        ActivePrompts().openFiles(FileRequest{QStringLiteral("All Files(*.*)|*.*"), QString(), QString()});
    if (paths.isEmpty()) return;
    RequirePort();
    sending_.clear();
    files_.clear();
    std::vector<Outgoing> files;
    for (const QString &p : paths) {
        sending_.push_back(OpenRegularFile(p, kRefusal));
        files.push_back(OutgoingFile(sending_.back().get(), p));
        files_ << files.back().name;
    }
    Run(std::make_unique<Sender>(Protocol::Ymodem, true, std::move(files)), QStringLiteral("YMODEM 发送"));
}

void FileTransfer::XmodemReceiveClick() {
    RequirePort();
    const std::optional<QString> path =
        ActivePrompts().saveFile(FileRequest{QStringLiteral("All Files(*.*)|*.*"), QString(), QString()});
    if (!path) return;
    if (const QString refusal = WriteRefusal(*path); !refusal.isEmpty())
        throw Failure(QStringLiteral("无法保存文件 %1:\n%2").arg(QDir::toNativeSeparators(*path), refusal));
    const bool replace = NameTaken(*path);
    if (replace && !AskReplace(*path)) return;
    const std::optional<Choice> choice = ActivePrompts().choose(ChoiceRequest{
        QStringLiteral("XMODEM接收"), QStringLiteral("校验方式:"),
        {QStringLiteral("CRC (发送方不应答时改用校验和)"), QStringLiteral("校验和")}, 0,
        QStringLiteral("去掉末尾的 0x1A 填充"), false});
    if (!choice) return;
    RequirePort();
    xmodemTarget_ = *path;
    files_.clear();
    Sink sink;
    sink.begin = [this, replace](const Header &) { return received_.Open(xmodemTarget_, replace); };
    sink.write = [this](QByteArrayView bytes) { return received_.Write(bytes); };
    sink.finish = [this] {
        const QString why = received_.Commit(0);
        if (why.isEmpty()) files_ << QFileInfo(xmodemTarget_).fileName();
        return why;
    };
    sink.discard = [this] { received_.Discard(); };
    Run(std::make_unique<Receiver>(Protocol::Xmodem, choice->index == 1 ? Check::Sum : Check::Crc, choice->checked,
                                   std::move(sink)),
        QStringLiteral("XMODEM 接收"));
}

void FileTransfer::YmodemReceiveClick() {
    RequirePort();
    const std::optional<QString> folder = ActivePrompts().folder(QStringLiteral("YMODEM接收: 保存到文件夹"), folder_);
    if (!folder) return;
    RequirePort();
    folder_ = *folder;
    files_.clear();
    xmodemTarget_.clear();
    Sink sink;
    sink.begin = [this](const Header &h) { return BeginReceivedFile(h); };
    sink.write = [this](QByteArrayView bytes) { return skipping_ ? QString() : received_.Write(bytes); };
    sink.finish = [this] { return FinishReceivedFile(); };
    sink.discard = [this] {
        skipping_ = false;
        received_.Discard();
    };
    Run(std::make_unique<Receiver>(Protocol::Ymodem, Check::Crc, false, std::move(sink)), QStringLiteral("YMODEM 接收"));
}

// The question names what has the name; a link is said to be one, as Yes
// replaces the link and leaves what it leads to alone.
bool FileTransfer::AskReplace(const QString &path) const {
    QString text = QStringLiteral("文件 \"%1\" 已存在, 要替换它吗?").arg(QDir::toNativeSeparators(path));
    if (const QFileInfo at(path); at.isSymbolicLink())
        text += QStringLiteral("\n它是指向 \"%1\" 的链接: 替换的是这个链接, 它指向的文件不会被写入。")
                    .arg(ShownName(QDir::toNativeSeparators(at.symLinkTarget()), 120));
    return ActivePrompts().question(text, kTitle);
}

// A name from the far end is made a bare name of the chosen folder, and
// nothing there is replaced without asking. A file not to be replaced is
// skipped: its blocks are taken and dropped, and the batch goes on.
QString FileTransfer::BeginReceivedFile(const Header &header) {
    skipping_ = false;
    sizeNote_.clear();
    const Placement place = PlaceReceived(folder_, header.name);
    if (!place.refusal.isEmpty()) return place.refusal;
    if (!place.note.isEmpty()) notes_ << place.note;
    if (const QString refusal = WriteRefusal(place.path); !refusal.isEmpty())
        return QStringLiteral("无法保存文件 %1:\n%2").arg(QDir::toNativeSeparators(place.path), refusal);
    const bool replace = NameTaken(place.path);
    if (replace && !AskReplace(place.path)) {
        notes_ << QStringLiteral("文件 \"%1\" 已存在, 未替换, 已跳过").arg(QDir::toNativeSeparators(place.path));
        skipping_ = true;
        return {};
    }
    if (!header.unreadableSize.isEmpty())
        sizeNote_ = QStringLiteral("文件 \"%1\" 的长度 \"%2\" 无法识别: 已保留末尾的 0x1A 填充")
                        .arg(place.name, ShownName(QString::fromLatin1(header.unreadableSize), 40));
    receivedName_ = place.name;
    receivedMtime_ = header.mtime;
    return received_.Open(place.path, replace);
}

QString FileTransfer::FinishReceivedFile() {
    if (std::exchange(skipping_, false)) return {};
    const QString why = received_.Commit(receivedMtime_);
    if (!why.isEmpty()) return why;
    files_ << receivedName_;
    if (!sizeNote_.isEmpty()) notes_ << std::exchange(sizeNote_, QString());
    return {};
}

void FileTransfer::Run(std::unique_ptr<Engine> engine, const QString &what) {
    path_.Hold(SendSource::Transfer);
    what_ = what;
    notes_.clear();
    pending_.clear();
    cancelWaiting_ = false;
    const bool sender = dynamic_cast<Sender *>(engine.get()) != nullptr;
    // A receiver's first block is its ask; a sender waits for one.
    waitingForFar_ = sender;
    engine->send = [this](QByteArrayView bytes) {
        waitingForFar_ = false;
        path_.Write(bytes, SendSource::Transfer);
        path_.Count(bytes.size(), false);
    };
    engine->queued = [this] { return path_.Queued(); };

    QProgressDialog *dialog = progress_.Open(window_, what_, this, [this] { Guarded([this] { Cancel(); }); });

    engine_ = std::move(engine);
    clock_.start();
    busy_ = true;
    engine_->Start(0);
    if (sender && lastByteAt_.isValid() && lastByteAt_.elapsed() < kRecentAskMs &&
        (lastByte_ == kNak || lastByte_ == kAskCrc || lastByte_ == kAskG))
        engine_->Feed(QByteArrayView(&lastByte_, 1), 0);
    lastByteAt_.invalidate();
    busy_ = false;
    ShowProgress(true);
    dialog->show();
    // What waits in the port now may be the far end's first ask.
    receive_->Schedule();
    After();
}

void FileTransfer::Take(const QByteArray &bytes) {
    if (!engine_) {
        if (draining_.isValid() && draining_.elapsed() < 5000) drain_.start();
        return;
    }
    pending_.append(bytes);
    After();
}

// A question about a file, and the progress dialog's setValue, run an event
// loop inside the engine's call: what comes meanwhile waits for its return.
void FileTransfer::Drain() {
    busy_ = true;
    while (engine_ && !pending_.isEmpty() && !engine_->Finished()) {
        const QByteArray now = std::exchange(pending_, QByteArray());
        engine_->Feed(now, clock_.elapsed());
    }
    pending_.clear();
    busy_ = false;
}

void FileTransfer::Step() {
    if (!engine_ || busy_) return;
    busy_ = true;
    if (!path_.PortOpen()) engine_->Fail(QStringLiteral("串口已关闭"), clock_.elapsed(), false);
    else engine_->Tick(clock_.elapsed());
    busy_ = false;
    After();
}

void FileTransfer::Cancel() {
    if (!engine_) return;
    if (busy_) {
        cancelWaiting_ = true;
        return;
    }
    // A receiver part-way into a block would read CANs as its data and wait
    // for the rest: a block's worth of them ends that block (its check fails)
    // and the CANs after it then come where a block would start.
    if (dynamic_cast<Sender *>(engine_.get()) && path_.PortOpen()) {
        const QByteArray fill(1029, kCan);
        path_.Write(fill, SendSource::Transfer);
        path_.Count(fill.size(), false);
    }
    engine_->Cancel(clock_.elapsed());
    After();
}

void FileTransfer::After() {
    while (engine_ && !busy_) {
        if (!pending_.isEmpty() && !engine_->Finished()) {
            Drain();
            continue;
        }
        if (cancelWaiting_ && !engine_->Finished()) {
            cancelWaiting_ = false;
            return Cancel();
        }
        if (engine_->Finished()) return Finish();
        ShowProgress(false);
        if (!pending_.isEmpty() || cancelWaiting_) continue;
        const qint64 wait = engine_->Deadline() - clock_.elapsed();
        // At least a millisecond: a stream tops the port up as it drains.
        timer_.start(int(std::clamp<qint64>(wait, 1, 1000)));
        return;
    }
}

void FileTransfer::ShowProgress(bool now) {
    QProgressDialog *dialog = progress_.Dialog();
    if (!dialog || !engine_) return;
    const qint64 ms = clock_.elapsed();
    if (!progress_.Due(ms, now)) return;
    const Progress &p = engine_->Now();
    const QString of = p.total >= 0 ? QStringLiteral(" / %1").arg(Bytes(p.total)) : QString();
    // A far end's name may be a header long: the dialog would grow past the screen.
    QString file = p.file;
    if (file.isEmpty()) file = files_.isEmpty() ? QFileInfo(xmodemTarget_).fileName() : files_.constFirst();
    file = ShownName(file);
    busy_ = true;  // a modal dialog's setValue runs the event loop
    if (waitingForFar_)
        dialog->setLabelText(QStringLiteral("%1 %2\n等待接收方...").arg(what_, file));
    else
        dialog->setLabelText(QStringLiteral("%1 %2\n已传输 %3%4 字节, %5\n第 %6 块, 重试 %7 次")
                                 .arg(what_, file, Bytes(p.bytes), of, Rate(p.bytes, ms))
                                 .arg(p.block)
                                 .arg(p.retries));
    if (p.total > 0) dialog->setValue(int(std::min<qint64>(1000, p.bytes * 1000 / p.total)));
    busy_ = false;
}

void FileTransfer::Finish() {
    timer_.stop();
    const Outcome outcome = engine_->Result();
    engine_.reset();
    if (outcome.result != Outcome::Done) {
        draining_.start();
        drain_.start();
    }
    sending_.clear();
    received_.Discard();
    path_.Release(SendSource::Transfer);
    path_.Count(0, true);
    progress_.Close(this);
    const QString message = Describe(outcome);
    emit finished(outcome, message);
    // After the receive path's take that ended it has returned.
    QMetaObject::invokeMethod(this, [message] { Guarded([&] { ShowMessage(message, kTitle); }); }, Qt::QueuedConnection);
}

QString FileTransfer::Describe(const Outcome &o) const {
    const QString figures = QStringLiteral("%1 字节, 用时 %2 秒, %3, 重试 %4 次")
                                .arg(Bytes(o.bytes), Seconds(o.ms), Rate(o.bytes, o.ms))
                                .arg(o.retries);
    QString text;
    switch (o.result) {
    case Outcome::Done: {
        const QString names = files_.isEmpty() ? QStringLiteral("没有文件") : files_.join(QStringLiteral(", "));
        text = QStringLiteral("%1完成: %2\n%3").arg(what_, names, figures);
        if (o.unconfirmed) text += QStringLiteral("\n接收方没有确认传输结束");
        break;
    }
    case Outcome::NoAnswer: text = QStringLiteral("%1失败: 对方 60 秒内没有应答").arg(what_); break;
    case Outcome::TooManyErrors: text = QStringLiteral("%1失败: 第 %2 块错误过多").arg(what_).arg(o.block); break;
    case Outcome::CancelledByFar: text = QStringLiteral("%1失败: 对方取消了传输").arg(what_); break;
    case Outcome::Cancelled: text = QStringLiteral("%1已取消").arg(what_); break;
    case Outcome::Failed: text = QStringLiteral("%1失败: %2").arg(what_, o.reason); break;
    }
    if (o.result != Outcome::Done) {
        if (!files_.isEmpty() && what_.contains(QStringLiteral("接收")))
            text += QStringLiteral("\n已收到: %1").arg(files_.join(QStringLiteral(", ")));
        text += QStringLiteral("\n已传输 ") + figures;
    }
    for (const QString &note : notes_) text += QLatin1Char('\n') + note;
    return text;
}
