// SPDX-License-Identifier: MIT
#include "transfer/FileTransfer.h"

#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "receive/ReceivePath.h"
#include "transfer/ModemReceive.h"
#include "transfer/ModemSend.h"
#include "transmit/RegularFile.h"
#include "transmit/SendPath.h"
#include "view/ByteView.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>

#include <algorithm>

using namespace modem;

namespace {

const QString kTitle = QStringLiteral("文件传输");
const QString kRefusal = QStringLiteral("无法发送文件 \"%1\": %2");

QString Bytes(qint64 n) { return QLocale(QLocale::English).toString(n); }

QString Rate(qint64 bytes, qint64 ms) {
    const double perSecond = double(bytes) * 1000.0 / double(std::max<qint64>(ms, 1));
    if (perSecond >= 1024 * 1024) return QStringLiteral("%1 MiB/s").arg(perSecond / (1024 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 KiB/s").arg(perSecond / 1024, 0, 'f', 1);
}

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
    connect(sendBox, &ByteView::menuAboutToShow, this, &FileTransfer::AddEntries);
}

FileTransfer::~FileTransfer() {
    if (receive_) receive_->SetDiversion({});
    delete dialog_;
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
    if (!Terminal.Port_Wanted || !path_.PortOpen()) throw Failure(QStringLiteral("串口未打开, 不能传输文件"));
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
    if (RegularFileExists(*path) &&
        !ActivePrompts().question(QStringLiteral("文件 \"%1\" 已存在, 要替换它吗?").arg(QDir::toNativeSeparators(*path)), kTitle))
        return;
    const std::optional<Choice> choice = ActivePrompts().choose(ChoiceRequest{
        QStringLiteral("XMODEM接收"), QStringLiteral("校验方式:"),
        {QStringLiteral("CRC (发送方不应答时改用校验和)"), QStringLiteral("校验和")}, 0,
        QStringLiteral("去掉末尾的 0x1A 填充"), false});
    if (!choice) return;
    RequirePort();
    xmodemTarget_ = *path;
    files_ = {QFileInfo(*path).fileName()};
    Sink sink;
    sink.begin = [this](const Header &) { return received_.Open(xmodemTarget_); };
    sink.write = [this](QByteArrayView bytes) { return received_.Write(bytes); };
    sink.finish = [this] { return received_.Commit(0); };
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
    Sink sink;
    sink.begin = [this](const Header &h) { return BeginYmodemFile(h.name, h.mtime); };
    sink.write = [this](QByteArrayView bytes) { return received_.Write(bytes); };
    sink.finish = [this] {
        const QString why = received_.Commit(receivedMtime_);
        if (why.isEmpty()) files_ << receivedName_;
        return why;
    };
    sink.discard = [this] { received_.Discard(); };
    Run(std::make_unique<Receiver>(Protocol::Ymodem, Check::Crc, false, std::move(sink)), QStringLiteral("YMODEM 接收"));
}

// A name from the far end is made a bare name of the chosen folder, and
// nothing there is replaced without asking.
QString FileTransfer::BeginYmodemFile(const QByteArray &sentName, qint64 mtime) {
    const QString sent = QString::fromUtf8(sentName);
    const std::optional<QString> name = BareName(sentName);
    if (!name) return QStringLiteral("对方发来的文件名 \"%1\" 不是可用的文件名, 已拒绝").arg(sent);
    if (*name != sent) notes_ << QStringLiteral("对方发来的文件名 \"%1\" 已改为 \"%2\"").arg(sent, *name);
    const QString path = QDir(folder_).filePath(*name);
    if (const QString refusal = WriteRefusal(path); !refusal.isEmpty())
        return QStringLiteral("无法保存文件 %1:\n%2").arg(QDir::toNativeSeparators(path), refusal);
    if (RegularFileExists(path) &&
        !ActivePrompts().question(QStringLiteral("文件 \"%1\" 已存在, 要替换它吗?").arg(QDir::toNativeSeparators(path)), kTitle))
        return QStringLiteral("文件 \"%1\" 已存在, 未替换").arg(QDir::toNativeSeparators(path));
    receivedName_ = *name;
    receivedMtime_ = mtime;
    return received_.Open(path);
}

void FileTransfer::Run(std::unique_ptr<Engine> engine, const QString &what) {
    what_ = what;
    notes_.clear();
    pending_.clear();
    cancelWaiting_ = false;
    shownAtMs_ = -1;
    engine->send = [this](QByteArrayView bytes) {
        path_.Write(bytes, SendSource::Transfer);
        path_.Count(bytes.size(), false);
    };
    engine->queued = [this] { return path_.Queued(); };

    auto *dialog = new QProgressDialog(window_);
    dialog->setWindowTitle(what_);
    dialog->setCancelButtonText(QStringLiteral("取消"));
    dialog->setRange(0, 1000);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    // Over the window only: it keeps painting, but no other send slips into the blocks.
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QProgressDialog::canceled, this, [this] { Guarded([this] { Cancel(); }); });
    dialog_ = dialog;

    engine_ = std::move(engine);
    clock_.start();
    busy_ = true;
    engine_->Start(0);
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
    if (!dialog_ || !engine_) return;
    const qint64 ms = clock_.elapsed();
    if (!now && shownAtMs_ >= 0 && ms - shownAtMs_ < 100) return;
    shownAtMs_ = ms;
    const Progress &p = engine_->Now();
    const QString of = p.total >= 0 ? QStringLiteral(" / %1").arg(Bytes(p.total)) : QString();
    const QString file = p.file.isEmpty() ? (files_.isEmpty() ? QString() : files_.constFirst()) : p.file;
    busy_ = true;  // a modal dialog's setValue runs the event loop
    dialog_->setLabelText(QStringLiteral("%1 %2\n已传输 %3%4 字节, %5\n第 %6 块, 重试 %7 次")
                              .arg(what_, file, Bytes(p.bytes), of, Rate(p.bytes, ms))
                              .arg(p.block)
                              .arg(p.retries));
    if (p.total > 0) dialog_->setValue(int(std::min<qint64>(1000, p.bytes * 1000 / p.total)));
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
    path_.Count(0, true);
    if (dialog_) {
        dialog_->disconnect(this);
        dialog_->hide();
        dialog_->deleteLater();
    }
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
