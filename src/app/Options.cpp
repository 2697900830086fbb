// SPDX-License-Identifier: MIT
#include "app/Options.h"

#include "app/FileOwner.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <iterator>
#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kMaxFrameGapMs = 10000;
constexpr int kDisplayRows[] = {4096, 10000, 100000, 1000000};

}  // namespace

namespace {

// Where QSettings keeps the user's INI files, under the name ".conf" on every system.
QString UserFile() {
    // This object is made only to ask Qt for the path; no option is read through it.
    QString file = QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Serovik"),
                             QStringLiteral("Serovik"))
                       .fileName();
    if (file.endsWith(QLatin1String(".ini"))) file.chop(4);
    return file + QStringLiteral(".conf");
}

bool IsOurGroup(QStringView group) {
    return group == QLatin1String("line") || group == QLatin1String("send") || group == QLatin1String("receive");
}

// Qt's INI reader finds a line it cannot read only when it parses the
// group holding it, which it puts off until a key there is asked for: JSON
// or a passwd file looks fine until then. Read it all, and the file is ours
// if that went well and every key sits in one of our groups.
bool ReadsAsOurs(QSettings &settings) {
    const QStringList keys = settings.allKeys();
    if (settings.status() != QSettings::NoError) return false;
    // No keys at all also passes, which is how a missing or empty file is accepted on a first
    // start. A key without a slash gives -1 and is refused.
    return std::all_of(keys.begin(), keys.end(), [](const QString &key) {
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        return slash > 0 && IsOurGroup(QStringView(key).left(slash));
    });
}

}  // namespace

Options::Options() : Options(UserFile()) {}

// Ends with either settings_ set or notOurs_ holding the reason. Later calls test settings_ alone
// to choose between the file and memory.
Options::Options(const QString &file) : file_(file) {
    QString path = file;
#ifdef Q_OS_UNIX
    // Written where the links lead; a file that is not a regular one is not
    // even read: a FIFO would hold the start up, a device give endless bytes.
    target_ = path = FollowLinks(file);
    struct stat st {};
    if (::stat(QFile::encodeName(target_).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            notOurs_ = QStringLiteral("它不是普通文件");
            return;
        }
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        // The mode of a regular file is never 0, as it includes the file type, so Write can take a
        // nonzero mode_ to mean there is an owner and mode to restore.
        mode_ = st.st_mode;
    } else if (errno != ENOENT) {
        // A missing file is no obstacle, since the first write creates it. Any other failure, such
        // as a directory that may not be searched, rules the file out.
        notOurs_ = qt_error_string(errno);
        return;
    }
#endif
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (!ReadsAsOurs(*settings))
        notOurs_ = QStringLiteral("它不是本程序的选项文件, 或无法读取");
    else
        settings_ = std::move(settings);
}

Options::~Options() = default;

QString Options::FileName() const { return file_; }

void Options::Sync() {
    if (settings_) settings_->sync();
}

QVariant Options::Value(const char *key) const {
    return settings_ ? settings_->value(QLatin1String(key)) : unsaved_.value(QLatin1String(key));
}

int Options::Choice(const char *key, int count, int start) const {
    bool ok = false;
    const int v = Value(key).toInt(&ok);
    return ok && v >= 0 && v < count ? v : start;
}

bool Options::Flag(const char *key, bool start) const {
    const QString v = Value(key).toString();
    if (v == QLatin1String("true")) return true;
    if (v == QLatin1String("false")) return false;
    return start;
}

// Written at once, so the file's owner and mode can be put back right after.
void Options::Put(const char *key, const QVariant &value) {
#ifdef Q_OS_UNIX
    // Something else put in the file's place meanwhile is not written over either.
    struct stat now {};
    if (settings_ && ::stat(QFile::encodeName(target_).constData(), &now) == 0 && !S_ISREG(now.st_mode)) {
        for (const QString &k : settings_->allKeys()) unsaved_.insert(k, settings_->value(k));
        settings_.reset();
        notOurs_ = QStringLiteral("它不是普通文件");
    }
#endif
    if (!settings_) {
        unsaved_.insert(QLatin1String(key), value);
        return SayNotWritten(notOurs_);
    }
    settings_->setValue(QLatin1String(key), value);
    settings_->sync();
    if (settings_->status() != QSettings::NoError) return SayNotWritten(QStringLiteral("写入失败"));
#ifdef Q_OS_UNIX
    if (mode_ == 0) return;
    const int fd = ::open(QFile::encodeName(target_).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) KeepOwnerAndMode(fd, uid_, gid_, mode_);
    ::close(fd);
#endif
}

// Once a run: the program works on, with what was chosen this run.
void Options::SayNotWritten(const QString &why) {
    if (said_) return;
    said_ = true;
    qWarning("%s", qUtf8Printable(QStringLiteral("选项不会保存到 %1: %2").arg(QDir::toNativeSeparators(file_), why)));
}

// The enum is stored as its number, here and in the other choices. Reordering its values would
// change what files already saved mean.
Options::Flow Options::FlowControl() const { return Flow(Choice("line/flow", 3, 0)); }
void Options::SetFlowControl(Flow flow) { Put("line/flow", int(flow)); }
// Profiles uses the same defaults for DTR and RTS when a profile lacks them, so a change here
// belongs there too.
bool Options::Dtr() const { return Flag("line/dtr", true); }
void Options::SetDtr(bool on) { Put("line/dtr", on); }
bool Options::Rts() const { return Flag("line/rts", false); }
void Options::SetRts(bool on) { Put("line/rts", on); }

// Read only as far as the first few distinct rates: a list grown long by
// hand costs a look at each entry once, not a search through it per entry.
QList<qint32> Options::CustomRates(int most) const {
    QList<qint32> rates;
    for (const QString &v : Value("line/customRates").toStringList()) {
        if (rates.size() >= most) break;
        bool ok = false;
        const qlonglong rate = v.trimmed().toLongLong(&ok);
        // The range is tested in 64 bits before narrowing: 4294967297 is dropped, where a bare
        // cast would make it 1.
        if (ok && rate > 0 && rate <= std::numeric_limits<qint32>::max() && !rates.contains(qint32(rate)))
            rates.append(qint32(rate));
    }
    return rates;
}
void Options::SetCustomRates(const QList<qint32> &rates) {
    QVariantList list;
    for (qint32 r : rates) list.append(r);
    Put("line/customRates", list);
}

QString Options::PortMapping(int n) const {
    return Value(QByteArray("ports/mapping/COM" + QByteArray::number(n)).constData()).toString().trimmed();
}
void Options::SetPortMapping(int n, const QString &target) {
    Put(QByteArray("ports/mapping/COM" + QByteArray::number(n)).constData(), target.trimmed());
}

bool Options::HexSend() const { return Flag("send/hex", false); }
void Options::SetHexSend(bool on) { Put("send/hex", on); }
Options::LineEnding Options::SendLineEnding() const { return LineEnding(Choice("send/lineEnding", 4, 0)); }
void Options::SetSendLineEnding(LineEnding ending) { Put("send/lineEnding", int(ending)); }
Options::Checksum Options::SendChecksum() const { return Checksum(Choice("send/checksum", 4, 0)); }
void Options::SetSendChecksum(Checksum sum) { Put("send/checksum", int(sum)); }
bool Options::EnterSends() const { return Flag("send/enterSends", false); }
void Options::SetEnterSends(bool on) { Put("send/enterSends", on); }

QList<QByteArray> Options::History() const {
    QList<QByteArray> texts;
    // Only byte array entries are taken; plain text written into the list by hand is passed over.
    for (const QVariant &v : Value("send/history").toList())
        if (v.typeId() == QMetaType::QByteArray) texts.append(v.toByteArray());
    return texts;
}
void Options::SetHistory(const QList<QByteArray> &texts) {
    QVariantList list;
    for (const QByteArray &t : texts) list.append(t);  // stored as @ByteArray: every byte kept
    Put("send/history", list);
}

Options::Encoding Options::TextEncoding() const { return Encoding(Choice("receive/encoding", 2, 0)); }
void Options::SetTextEncoding(Encoding encoding) { Put("receive/encoding", int(encoding)); }
bool Options::Timestamps() const { return Flag("receive/timestamps", false); }
void Options::SetTimestamps(bool on) { Put("receive/timestamps", on); }
// Choice excludes its count, hence the extra one: 10000 is accepted, 10001 gives 0.
int Options::FrameGapMs() const { return Choice("receive/frameGapMs", kMaxFrameGapMs + 1, 0); }
// Setting clamps where reading rejects: 12000 passed here is stored as 10000, but 12000 found in
// the file reads as 0.
void Options::SetFrameGapMs(int ms) { Put("receive/frameGapMs", std::clamp(ms, 0, kMaxFrameGapMs)); }
bool Options::ShowSent() const { return Flag("receive/showSent", false); }
void Options::SetShowSent(bool on) { Put("receive/showSent", on); }
bool Options::TerminalMode() const { return Flag("console/terminalMode", false); }
void Options::SetTerminalMode(bool on) { Put("console/terminalMode", on); }
bool Options::BackspaceSendsBs() const { return Flag("console/backspaceSendsBs", false); }
void Options::SetBackspaceSendsBs(bool bs) { Put("console/backspaceSendsBs", bs); }
// The row count itself is stored, not its place in the list, so Choice cannot check it.
int Options::DisplayRows() const {
    bool ok = false;
    const int v = Value("receive/displayRows").toInt(&ok);
    return ok && std::find(std::begin(kDisplayRows), std::end(kDisplayRows), v) != std::end(kDisplayRows)
               ? v
               : kDisplayRows[0];
}
// Stored as given; a count outside kDisplayRows, such as 5000, reads back as 4096.
void Options::SetDisplayRows(int rows) { Put("receive/displayRows", rows); }
