// SPDX-License-Identifier: MIT
#include "base/Options.h"

#include "base/FileOwner.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Keeps the user's choices in an INI file and hands them back checked, with a default for a value
// that is absent or out of range. The constructor decides whether the file may be used; if not,
// settings_ stays null and the choices live in unsaved_ for this run. Reads go through Value(),
// mostly by way of Choice() and Flag(), and changes go through Write(), which takes each change
// twice, once for the file and once for memory. Write() also syncs at once and then puts back the
// owner and mode the constructor noted.
constexpr int kMaxFrameGapMs = 10000;
// The first entry doubles as the default: DisplayRows() returns it for a number not in this list.
constexpr int kDisplayRows[] = {4096, 10000, 100000, 1000000};
constexpr int kCommPorts = 16;  // COM1 to COM16

}  // namespace

namespace {

// Where QSettings keeps the user's INI files, under the name ".conf" on every system.
QString UserFile() {
    // This QSettings is made only to ask where the file would be; nothing is read from or written
    // to it. A path ending in "x.ini" becomes "x.conf".
    QString file = QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Serovik"),
                             QStringLiteral("Serovik"))
                       .fileName();
    if (file.endsWith(QLatin1String(".ini"))) file.chop(4);
    return file + QStringLiteral(".conf");
}

bool IsOurGroup(QStringView group) {
    return group == QLatin1String("line") || group == QLatin1String("send") || group == QLatin1String("receive") ||
           group == QLatin1String("console") || group == QLatin1String("ports") || group == QLatin1String("profiles") ||
           group == QLatin1String("plot") || group == QLatin1String("commands") || group == QLatin1String("script");
}

// Qt's INI reader finds a line it cannot read only when it parses the
// group holding it, which it puts off until a key there is asked for: JSON
// or a passwd file looks fine until then. Read it all, and the file is ours
// if that went well and every key sits in one of our groups.
bool ReadsAsOurs(QSettings &settings) {
    const QStringList keys = settings.allKeys();
    if (settings.status() != QSettings::NoError) return false;
    return std::all_of(keys.begin(), keys.end(), [](const QString &key) {
        // The group is what stands before the first slash: "ports/mapping/COM3" gives "ports". A
        // key with no group has no slash, so slash is -1 and the file is turned down. A file with
        // no keys, or one not there yet, passes.
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        return slash > 0 && IsOurGroup(QStringView(key).left(slash));
    });
}

}  // namespace

Options::Options() : Options(UserFile()) {}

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
        // The mode of a regular file is never zero, as it holds the type bits too, so Write() can
        // take zero to mean that there is nothing to put back.
        mode_ = st.st_mode;
    } else if (errno != ENOENT) {
        notOurs_ = qt_error_string(errno);
        return;
    }
#endif
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // Only a file that passes reaches settings_. A null settings_ is what tells Value() and
    // Write() to use memory instead, with notOurs_ as the reason given.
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

QVariant Options::Value(const QString &key) const {
    // A key never stored gives an invalid QVariant, which the getters turn into their defaults.
    return settings_ ? settings_->value(key) : unsaved_.value(key);
}

// Takes the numbers from 0 up to, but not including, count: with count 3, a stored 2 is returned,
// while 3, -1 or "abc" gives start. Callers cast the result to an enum, so count has to match the
// number of its values.
int Options::Choice(const QString &key, int count, int start) const {
    bool ok = false;
    const int v = Value(key).toInt(&ok);
    return ok && v >= 0 && v < count ? v : start;
}

// Compared as text because an INI file gives strings back, and toBool() would take nearly any word
// as true. Only "true" and "false", in lower case, count; "1" or "yes" gives start.
bool Options::Flag(const QString &key, bool start) const {
    const QString v = Value(key).toString();
    if (v == QLatin1String("true")) return true;
    if (v == QLatin1String("false")) return false;
    return start;
}

void Options::Put(const char *key, const QVariant &value) {
    const QString k = QLatin1String(key);
    Write([&](QSettings &settings) { settings.setValue(k, value); },
          [&](QVariantHash &unsaved) { unsaved.insert(k, value); });
}

void Options::PutGroup(const QString &group, const QVariantHash &values) {
    const QString prefix = group + QLatin1Char('/');
    Write(
        [&](QSettings &settings) {
            // The group goes first, so a shorter set of values leaves none of the old keys behind.
            // With no values at all this just deletes the group.
            settings.remove(group);
            for (auto it = values.begin(); it != values.end(); ++it) settings.setValue(prefix + it.key(), it.value());
        },
        [&](QVariantHash &unsaved) {
            // The prefix ends in a slash, so replacing "send" would not touch a group whose name
            // merely begins that way. erase() returns the next entry, which is why the step
            // forward is taken only when nothing is erased.
            for (auto it = unsaved.begin(); it != unsaved.end();)
                it = it.key().startsWith(prefix) ? unsaved.erase(it) : std::next(it);
            for (auto it = values.begin(); it != values.end(); ++it) unsaved.insert(prefix + it.key(), it.value());
        });
}

// Written at once, so the file's owner and mode can be put back right after.
void Options::Write(const std::function<void(QSettings &)> &change,
                    const std::function<void(QVariantHash &)> &unsaved) {
#ifdef Q_OS_UNIX
    // Something else put in the file's place meanwhile is not written over either.
    struct stat now {};
    // A file deleted meanwhile makes stat() fail and passes this test, as QSettings can simply
    // write it again.
    if (settings_ && ::stat(QFile::encodeName(target_).constData(), &now) == 0 && !S_ISREG(now.st_mode)) {
        // All that was loaded is copied before settings_ goes, or every option would fall back to
        // its default halfway through the run.
        for (const QString &k : settings_->allKeys()) unsaved_.insert(k, settings_->value(k));
        settings_.reset();
        notOurs_ = QStringLiteral("它不是普通文件");
    }
#endif
    if (!settings_) {
        // The change is made in memory before the warning, so the getters return the new value
        // although nothing is saved.
        unsaved(unsaved_);
        return SayNotWritten(notOurs_);
    }
    change(*settings_);
    settings_->sync();
    // settings_ is kept after a failed write, so the new value can still be read from it during
    // this run.
    if (settings_->status() != QSettings::NoError) return SayNotWritten(QStringLiteral("写入失败"));
#ifdef Q_OS_UNIX
    if (mode_ == 0) return;
    // The file is opened anew and checked through fd, so the test and the change of owner concern
    // the same file even if the name is given to another in between. O_NOFOLLOW refuses a link put
    // there, and O_NONBLOCK keeps a FIFO from holding up the open. Reading rights are enough, as
    // fchown() and fchmod() need no write access.
    const int fd = ::open(QFile::encodeName(target_).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The options themselves are already written by now; only the owner and mode stay as they are.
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

// The limit of 3 is repeated in OldProfiles(), as are those for encoding, line ending and
// checksum: one more enum value means raising both.
Options::Flow Options::FlowControl() const { return Flow(Choice("line/flow", 3, 0)); }
void Options::SetFlowControl(Flow flow) { Put("line/flow", int(flow)); }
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
        // Parsed in 64 bits and checked before it is narrowed: 3000000000 is a valid number but
        // over 2147483647, so it is skipped instead of turning into a negative rate. A bad entry
        // costs only itself.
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
    // Entries of any other type, such as plain text typed into the file by hand, are left out.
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
// Allows 0 to 10000, hence the + 1. The two ends differ on a larger number: the setter brings
// 12000 down to 10000, while 12000 found in the file reads as 0.
int Options::FrameGapMs() const { return Choice("receive/frameGapMs", kMaxFrameGapMs + 1, 0); }
void Options::SetFrameGapMs(int ms) { Put("receive/frameGapMs", std::clamp(ms, 0, kMaxFrameGapMs)); }
bool Options::ShowSent() const { return Flag("receive/showSent", false); }
void Options::SetShowSent(bool on) { Put("receive/showSent", on); }
bool Options::TerminalMode() const { return Flag("console/terminalMode", false); }
void Options::SetTerminalMode(bool on) { Put("console/terminalMode", on); }
bool Options::BackspaceSendsBs() const { return Flag("console/backspaceSendsBs", false); }
void Options::SetBackspaceSendsBs(bool bs) { Put("console/backspaceSendsBs", bs); }
int Options::DisplayRows() const {
    bool ok = false;
    const int v = Value("receive/displayRows").toInt(&ok);
    return ok && std::find(std::begin(kDisplayRows), std::end(kDisplayRows), v) != std::end(kDisplayRows)
               ? v
               : kDisplayRows[0];
}
// Stored unchecked: a number not in kDisplayRows is written, but reads back as 4096.
void Options::SetDisplayRows(int rows) { Put("receive/displayRows", rows); }

namespace {

QString MappingKey(int n) { return QStringLiteral("ports/mapping/COM%1").arg(n); }

// A list's text the way the lists hold it: a baud rate of digits, a parity
// the parity list names, data bits 5 to 8, stop bits 1, 1.5 or 2.
bool IsLineText(int field, const QByteArray &text) {
    static const QList<QByteArray> kParities = {"NONE", "ODD", "EVEN", "SPACE", "MARK"};
    switch (field) {
        case 0: {
            bool ok = false;
            const qlonglong rate = text.toLongLong(&ok);
            // toLongLong() also takes a sign, so "+9600" would pass without the look at each
            // character.
            return ok && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                   rate > 0 && rate <= std::numeric_limits<qint32>::max();
        }
        case 1: return kParities.contains(text);
        // The size is tested first, so an empty text is never indexed.
        case 2: return text.size() == 1 && text[0] >= '5' && text[0] <= '8';
        default: return text == "1" || text == "1.5" || text == "2";
    }
}

}  // namespace

QString Options::PortMapping(int n) const { return Value(MappingKey(n)).toString().trimmed(); }

void Options::SetPortMapping(int n, const QString &target) {
    const QString key = MappingKey(n);
    // The key's temporary bytes last until the whole statement ends, and Put() makes its own
    // string of them before it writes.
    if (!target.trimmed().isEmpty()) return Put(qPrintable(key), target.trimmed());
    // Clearing a port that has no mapping writes nothing, so it neither touches the file nor sets
    // off the warning.
    if (Value(key).isNull()) return;
    Write([&](QSettings &settings) { settings.remove(key); }, [&](QVariantHash &unsaved) { unsaved.remove(key); });
}

// Kept as profiles/<i>/<field>, 1 the newest; a bad value costs that field only.
QList<Profile> Options::OldProfiles() const {
    QList<Profile> out;
    bool ok = false;
    const int size = Value(QStringLiteral("profiles/size")).toInt(&ok);
    // A size that is missing or not a number leaves ok false, and the list comes back empty.
    for (int i = 1; ok && i <= size; ++i) {
        const QString at = QStringLiteral("profiles/%1/").arg(i);
        const auto value = [&](const QString &field) { return Value(at + field); };
        // Written in a row: a size grown by hand ends at the first entry missing.
        if (value(QStringLiteral("name")).isNull()) break;
        Profile p;
        p.name = value(QStringLiteral("name")).toString();
        // Of two profiles with one name the first met, which is the newer, is kept. A nameless one
        // is passed over without ending the list, unlike a missing one.
        if (p.name.isEmpty() || std::any_of(out.begin(), out.end(), [&](const Profile &q) { return q.name == p.name; }))
            continue;
        p.port = uint8_t(Choice(at + QLatin1String("port"), kCommPorts + 1, 1));
        // Choice() lets 0 through as it counts from there, but ports start at COM1. So 0, 17 and
        // "abc" all end up as 1. This has to be settled before the mapping is looked up by port
        // number.
        if (p.port == 0) p.port = 1;
        // The whole table was kept then; a profile holds its own port's now.
        p.mapping = value(QStringLiteral("mapping/COM%1").arg(p.port)).toString().trimmed();
        QByteArray *texts[] = {&p.baud, &p.parity, &p.dataBits, &p.stopBits};
        const char *names[] = {"baud", "parity", "dataBits", "stopBits"};
        for (int f = 0; f < 4; ++f) {
            const QByteArray text = value(QLatin1String(names[f])).toString().toLatin1();
            // A text that fails the check is not copied, so the field keeps what a new Profile
            // starts with.
            if (IsLineText(f, text)) *texts[f] = text;
        }
        p.flow = Flow(Choice(at + QLatin1String("flow"), 3, 0));
        p.dtr = Flag(at + QLatin1String("dtr"), true);
        p.rts = Flag(at + QLatin1String("rts"), false);
        p.show = uint8_t(Choice(at + QLatin1String("show"), 3, 0));
        p.autoClear = Flag(at + QLatin1String("autoClear"), true);
        p.encoding = Encoding(Choice(at + QLatin1String("encoding"), 2, 0));
        p.stamps = Flag(at + QLatin1String("stamps"), false);
        p.frameGapMs = Choice(at + QLatin1String("frameGapMs"), kMaxFrameGapMs + 1, 0);
        p.hexSend = Flag(at + QLatin1String("hexSend"), false);
        p.ending = LineEnding(Choice(at + QLatin1String("lineEnding"), 4, 0));
        p.checksum = Checksum(Choice(at + QLatin1String("checksum"), 4, 0));
        p.enterSends = Flag(at + QLatin1String("enterSends"), false);
        out.append(p);
    }
    return out;
}

bool Options::HasOldProfiles() const { return !Value(QStringLiteral("profiles/size")).isNull(); }

// Removes profiles/size with the rest, so HasOldProfiles() is false from then on. Whoever wants
// the profiles must call OldProfiles() before this.
void Options::ForgetOldProfiles() { PutGroup(QStringLiteral("profiles"), {}); }

Options::PlotFormat Options::PlotReads() const { return PlotFormat(Choice("plot/format", 3, 0)); }
void Options::SetPlotReads(PlotFormat format) { Put("plot/format", int(format)); }
QString Options::PlotFrameHeader() const {
    const QVariant v = Value("plot/frameHeader");
    // Only a header never stored gives the default; one stored empty stays empty.
    // PlotFrameFields() differs: there a blank text gives the default as well.
    return v.isValid() ? v.toString() : QStringLiteral("AA 55");
}
void Options::SetPlotFrameHeader(const QString &hex) { Put("plot/frameHeader", hex); }
QString Options::PlotFrameFields() const {
    const QString v = Value("plot/frameFields").toString();
    return v.trimmed().isEmpty() ? QStringLiteral("float32") : v;
}
void Options::SetPlotFrameFields(const QString &fields) { Put("plot/frameFields", fields); }
bool Options::PlotFrameBigEndian() const { return Flag("plot/frameBigEndian", false); }
void Options::SetPlotFrameBigEndian(bool big) { Put("plot/frameBigEndian", big); }
Options::Checksum Options::PlotFrameCheck() const { return Checksum(Choice("plot/frameCheck", 4, 0)); }
void Options::SetPlotFrameCheck(Checksum check) { Put("plot/frameCheck", int(check)); }
bool Options::PlotTimeAxis() const { return Flag("plot/timeAxis", false); }
void Options::SetPlotTimeAxis(bool seconds) { Put("plot/timeAxis", seconds); }
double Options::PlotWidth(bool seconds) const {
    bool ok = false;
    const double v = Value(seconds ? "plot/widthSeconds" : "plot/widthSamples").toDouble(&ok);
    // A NaN fails the comparisons and gets the default, as does a width over 1e9. Samples are
    // whole and at least 2: 150.6 becomes 151 and 0.4 becomes 2, while seconds are returned as
    // stored.
    if (ok && v > 0 && v <= 1e9) return seconds ? v : std::max(2.0, std::round(v));
    return seconds ? 10 : 1000;
}
void Options::SetPlotWidth(bool seconds, double width) {
    Put(seconds ? "plot/widthSeconds" : "plot/widthSamples", width);
}
std::optional<std::pair<double, double>> Options::PlotYRange() const {
    const QStringList v = Value("plot/yRange").toStringList();
    bool okLow = false, okHigh = false;
    const double low = v.size() == 2 ? v[0].toDouble(&okLow) : 0, high = v.size() == 2 ? v[1].toDouble(&okHigh) : 0;
    // Anything but two finite numbers in rising order counts as no range. That includes equal
    // ends, which would leave an axis of no height, and the empty list SetPlotYRange() stores for
    // none.
    if (!okLow || !okHigh || !std::isfinite(low) || !std::isfinite(high) || !(low < high)) return std::nullopt;
    return std::pair(low, high);
}
void Options::SetPlotYRange(std::optional<std::pair<double, double>> range) {
    // 17 significant digits bring a double back exactly, so the range does not shift between runs.
    Put("plot/yRange", range ? QStringList{QString::number(range->first, 'g', 17), QString::number(range->second, 'g', 17)}
                             : QStringList{});
}
QByteArray Options::PlotGeometry() const { return Value("plot/geometry").toByteArray(); }
void Options::SetPlotGeometry(const QByteArray &geometry) { Put("plot/geometry", geometry); }
bool Options::ClearAfterSend() const { return Flag("send/clearAfterSend", false); }
void Options::SetClearAfterSend(bool on) { Put("send/clearAfterSend", on); }
bool Options::AutoZmodem() const { return Flag("transfer/autoZmodem", true); }
void Options::SetAutoZmodem(bool on) { Put("transfer/autoZmodem", on); }
QString Options::ZmodemFolder() const { return Value("transfer/zmodemFolder").toString(); }
void Options::SetZmodemFolder(const QString &folder) { Put("transfer/zmodemFolder", folder); }

QByteArray Options::CommandWindowGeometry() const {
    const QVariant v = Value("commands/windowGeometry");
    // Text written by hand has another type and gives an empty array instead of being passed on as
    // a geometry; ScriptWindowGeometry() does the same.
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}
void Options::SetCommandWindowGeometry(const QByteArray &geometry) { Put("commands/windowGeometry", geometry); }

QByteArray Options::ScriptWindowGeometry() const {
    const QVariant v = Value("script/windowGeometry");
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}
void Options::SetScriptWindowGeometry(const QByteArray &geometry) { Put("script/windowGeometry", geometry); }

QStringList Options::RecentScripts() const {
    QStringList paths;
    // The order is kept and a repeated path stays at its first place: a, b, a reads as a, b.
    for (const QString &path : Value("script/recent").toStringList())
        if (!path.isEmpty() && !paths.contains(path)) paths.append(path);
    return paths;
}
void Options::SetRecentScripts(const QStringList &paths) { Put("script/recent", paths); }
