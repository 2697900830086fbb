// SPDX-License-Identifier: MIT
#include "app/ProfileStore.h"

#include "base/ErrorReport.h"
#include "base/TerminalState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace {

// Keeps each profile as a small key=value file in a "profiles" folder beside the options file.
// ProfileText writes the text and ParseProfileText reads it over a default Profile, so a key that
// is absent or has an unusable value keeps its start value. The profile's name is not in the text:
// the file name carries it, which is why names must pass ProfileNameProblem. The store caches
// nothing but the folder's path; each look-up goes to the disk and sees files that came or went
// meanwhile. Failed writes throw Failure, while failed reads return nothing.
constexpr int kPorts = 16;
constexpr int kMaxNameBytes = 200;         // with ".ini", within every file system's 255
constexpr qint64 kMaxFileBytes = 64 * 1024;  // a profile is a few hundred bytes

// Pairs a word used in the file with its value in the program. The first row of each table is also
// what WordOf falls back on, so the order of rows matters there.
template <class T>
struct Word {
    const char *word;
    T value;
};

const Word<Options::Flow> kFlows[] = {
    {"none", Options::Flow::None}, {"rtscts", Options::Flow::RtsCts}, {"xonxoff", Options::Flow::XonXoff}};
const Word<uint8_t> kShows[] = {{"text", SHOW_RAW}, {"hex", SHOW_HEX}, {"dec", SHOW_DEC}};
const Word<Options::Encoding> kEncodings[] = {{"gbk", Options::Encoding::Gbk}, {"utf-8", Options::Encoding::Utf8}};
const Word<Options::LineEnding> kEndings[] = {{"none", Options::LineEnding::None},
                                              {"cr", Options::LineEnding::Cr},
                                              {"lf", Options::LineEnding::Lf},
                                              {"crlf", Options::LineEnding::CrLf}};
const Word<Options::Checksum> kChecksums[] = {{"none", Options::Checksum::None},
                                              {"sum8", Options::Checksum::Sum8},
                                              {"xor8", Options::Checksum::Xor8},
                                              {"crc16-modbus", Options::Checksum::Crc16Modbus}};
// A Profile holds parity in capitals, the file in small letters. ReadWord brings "Odd" or "odd" to
// "ODD"; ProfileText goes the other way with toLower, not through this table.
const Word<QByteArray> kParities[] = {
    {"none", "NONE"}, {"odd", "ODD"}, {"even", "EVEN"}, {"space", "SPACE"}, {"mark", "MARK"}};

// A value not in the table is written as the first word, so the line still reads back as something
// valid.
template <class T, std::size_t N>
QByteArray WordOf(const Word<T> (&words)[N], const T &value) {
    for (const auto &w : words)
        if (w.value == value) return w.word;
    return words[0].word;
}

// An unknown word leaves *value untouched, which is how the parser keeps start values. Case is
// ignored.
template <class T, std::size_t N>
void ReadWord(const Word<T> (&words)[N], const QByteArray &text, T *value) {
    for (const auto &w : words)
        if (text.compare(w.word, Qt::CaseInsensitive) == 0) *value = w.value;
}

// Text that is neither kind of word, such as "maybe", leaves *value as it was.
void ReadFlag(const QByteArray &text, bool *value) {
    const QByteArray t = text.toLower();
    if (t == "on" || t == "true" || t == "yes" || t == "1") *value = true;
    if (t == "off" || t == "false" || t == "no" || t == "0") *value = false;
}

QByteArray OnOff(bool on) { return on ? "on" : "off"; }

// Stricter than Qt's number parsing, which takes a sign: "+5", "-1" and empty text are refused
// here.
bool AllDigits(const QByteArray &text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsReservedOnWindows(const QString &name) {
    // CON, CON.txt and "con " are the console device there, whatever follows.
    static const QRegularExpression kReserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Just one digit may follow COM or LPT, then a dot or the end: "com3.txt" matches, "COM10"
    // does not.
    return kReserved.match(name.trimmed()).hasMatch();
}

// An old name that is no file name, made into one, so moving it loses nothing.
QString SafeName(const QString &name) {
    // Forbidden characters and a leading dot become "_", and dots and spaces at the end are
    // dropped: ".a/b " turns into "_a_b".
    QString out;
    for (const QChar c : name)
        out += c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\:*?\"<>|").contains(c)
                   ? QChar(u'_')
                   : c;
    while (out.startsWith(u'.')) out.replace(0, 1, u'_');
    while (out.endsWith(u'.') || out.endsWith(u' ')) out.chop(1);
    // A name of nothing but spaces has been chopped down to nothing by now.
    if (out.isEmpty()) out = QStringLiteral("profile");
    // "CON" becomes "CON_". This runs after the end is trimmed, so "CON." is caught as well.
    if (IsReservedOnWindows(out)) out += u'_';
    while (out.toUtf8().size() > kMaxNameBytes) out.chop(1);
    return out;
}

}  // namespace

// Gives the first reason against a name, or an empty string when it will do. The Windows rules
// hold on every system, so a profile file can be carried from one to another.
QString ProfileNameProblem(const QString &name) {
    if (name.trimmed().isEmpty()) return QStringLiteral("配置名称不能为空");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\:*?\"<>|").contains(c))
            return QStringLiteral("配置名称是文件名, 不能含有 / \\ : * ? \" < > | 或控制字符");
    // Windows drops dots and spaces at the end of a file name, so "a." and "a" would be one file
    // there; a leading dot hides a file on Unix.
    if (name.startsWith(u'.') || name.endsWith(u'.') || name.endsWith(u' ') || name.startsWith(u' '))
        return QStringLiteral("配置名称是文件名, 不能以 \".\" 或空格开头, 也不能以它们结尾");
    if (IsReservedOnWindows(name))
        return QStringLiteral("\"%1\" 是 Windows 保留的设备名, 不能用作配置名称").arg(name);
    // Counted in UTF-8 bytes, not characters: 67 Chinese characters of three bytes each make 201
    // and are refused.
    if (name.toUtf8().size() > kMaxNameBytes)
        return QStringLiteral("配置名称太长: 最多 %1 字节 (UTF-8)").arg(kMaxNameBytes);
    return {};
}

// The keys and words here must stay in step with ParseProfileText, which skips a key it does not
// know without a word.
QByteArray ProfileText(const Profile &p) {
    QByteArray out = "# Serovik profile: key=value, one a line; a key left out takes its start value.\n";
    const auto put = [&](const char *key, const QByteArray &value) { out += key + QByteArray("=") + value + '\n'; };
    put("port", "COM" + QByteArray::number(p.port));
    if (!p.mapping.isEmpty()) put("mapping", p.mapping.toUtf8());
    put("baud", p.baud);
    put("parity", p.parity.toLower());
    put("data-bits", p.dataBits);
    put("stop-bits", p.stopBits);
    put("flow", WordOf(kFlows, p.flow));
    put("dtr", OnOff(p.dtr));
    put("rts", OnOff(p.rts));
    put("display", WordOf(kShows, p.show));
    put("auto-clear", OnOff(p.autoClear));
    put("encoding", WordOf(kEncodings, p.encoding));
    put("stamps", OnOff(p.stamps));
    put("frame-gap-ms", QByteArray::number(p.frameGapMs));
    put("hex-send", OnOff(p.hexSend));
    put("line-ending", WordOf(kEndings, p.ending));
    put("checksum", WordOf(kChecksums, p.checksum));
    put("enter-sends", OnOff(p.enterSends));
    return out;
}

// Never fails: lines it cannot use are passed over. When a key comes twice, the later usable value
// wins.
Profile ParseProfileText(const QByteArray &text) {
    Profile p;
    for (QByteArray line : text.split('\n')) {
        // Trimming also takes off the "\r" of files with Windows line ends.
        line = line.trimmed();
        // Group headers such as "[profile]" are skipped like comments; keys under them count all
        // the same.
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';') || line.startsWith('[')) continue;
        const qsizetype eq = line.indexOf('=');
        // -1 means there is no "=", 0 that nothing stands before it. The first "=" splits the
        // line, so a mapping may itself contain one.
        if (eq <= 0) continue;
        const QByteArray key = line.left(eq).trimmed().toLower();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "port") {
            const QByteArray digits = value.toUpper().startsWith("COM") ? value.mid(3) : value;
            // "COM7", "com7" and "7" all give 7. Two digits at most are converted; anything else
            // gives 0, which the range check refuses, as it does 17.
            const int n = AllDigits(digits) && digits.size() <= 2 ? digits.toInt() : 0;
            if (n >= 1 && n <= kPorts) p.port = uint8_t(n);
        } else if (key == "mapping") {
            p.mapping = QString::fromUtf8(value);
        } else if (key == "baud") {
            bool ok = false;
            const qlonglong rate = value.toLongLong(&ok);
            // Written anew from the number, so "009600" is kept as "9600". The upper bound is the
            // largest 32-bit signed value; a number too long for 64 bits already fails through ok.
            if (AllDigits(value) && ok && rate > 0 && rate <= 2147483647) p.baud = QByteArray::number(rate);
        } else if (key == "parity") {
            ReadWord(kParities, value, &p.parity);
        } else if (key == "data-bits") {
            if (value.size() == 1 && value[0] >= '5' && value[0] <= '8') p.dataBits = value;
        } else if (key == "stop-bits") {
            if (value == "1" || value == "1.5" || value == "2") p.stopBits = value;
        } else if (key == "flow") {
            ReadWord(kFlows, value, &p.flow);
        } else if (key == "dtr") {
            ReadFlag(value, &p.dtr);
        } else if (key == "rts") {
            ReadFlag(value, &p.rts);
        } else if (key == "display") {
            ReadWord(kShows, value, &p.show);
        } else if (key == "auto-clear") {
            ReadFlag(value, &p.autoClear);
        } else if (key == "encoding") {
            // The table has just the spelling "utf-8", so "utf8" is turned into it first.
            ReadWord(kEncodings, value.compare("utf8", Qt::CaseInsensitive) == 0 ? QByteArray("utf-8") : value,
                     &p.encoding);
        } else if (key == "stamps") {
            ReadFlag(value, &p.stamps);
        } else if (key == "frame-gap-ms") {
            // 0 is a valid gap, so -1 marks unusable text. Five digits are enough for the limit of
            // 10000 and cannot overflow an int; "99999" is converted and then refused by the
            // range.
            const int ms = AllDigits(value) && value.size() <= 5 ? value.toInt() : -1;
            if (ms >= 0 && ms <= 10000) p.frameGapMs = ms;
        } else if (key == "hex-send") {
            ReadFlag(value, &p.hexSend);
        } else if (key == "line-ending") {
            ReadWord(kEndings, value, &p.ending);
        } else if (key == "checksum") {
            ReadWord(kChecksums, value, &p.checksum);
        } else if (key == "enter-sends") {
            ReadFlag(value, &p.enterSends);
        }
    }
    return p;
}

// Nothing comes back only when the file cannot be used as a file; odd contents still give a
// Profile, filled with start values. why must not be null and is written only on failure.
std::optional<Profile> ReadProfileFile(const QString &path, QString *why) {
    const QFileInfo info(path);
    // Not a FIFO or a device: either would hold the start up.
    if (!info.isFile()) {
        *why = info.exists() ? QStringLiteral("%1 不是普通文件").arg(QDir::toNativeSeparators(path))
                             : QStringLiteral("%1 不存在").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    if (info.size() > kMaxFileBytes) {
        *why = QStringLiteral("%1 太大, 不像配置文件").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("无法读取 %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return std::nullopt;
    }
    // The read is bounded too, in case the file has grown since its size was checked.
    Profile p = ParseProfileText(file.read(kMaxFileBytes));
    // Only the last ".ini" goes: "lab.a.ini" gives "lab.a", while "lab.txt" stays whole. The name
    // is not checked here, so callers must check or replace it.
    p.name = info.fileName().endsWith(QLatin1String(".ini"), Qt::CaseInsensitive) ? info.completeBaseName()
                                                                                    : info.fileName();
    return p;
}

// Old profiles are moved in before any look-up can be made. The folder itself is not created until
// the first Save.
ProfileStore::ProfileStore(Options &options)
    : folder_(QFileInfo(options.FileName()).absolutePath() + QStringLiteral("/profiles")) {
    MoveOldProfiles(options);
}

QString ProfileStore::Folder() const { return folder_; }

// Joins the name in as it is, so it must have passed ProfileNameProblem; a "/" in it would lead
// out of the folder.
QString ProfileStore::FileOf(const QString &name) const { return folder_ + u'/' + name + QStringLiteral(".ini"); }

QStringList ProfileStore::Names() const {
    QStringList names;
    // A folder that does not exist yet simply gives an empty list.
    for (const QFileInfo &f : QDir(folder_).entryInfoList({QStringLiteral("*.ini")}, QDir::Files)) {
        const QString name = f.fileName().chopped(4);
        // Files put here by hand under a name the rules refuse are left out, since Has and Find
        // would not accept them.
        if (ProfileNameProblem(name).isEmpty()) names.append(name);
    }
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        // Names that differ only in case are ordered by an exact comparison, so the order is the
        // same each time: "a", "B", "b".
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

// The name is checked before it becomes a path, so an empty name or a file's path is simply not
// saved.
bool ProfileStore::Has(const QString &name) const {
    return ProfileNameProblem(name).isEmpty() && QFileInfo(FileOf(name)).isFile();
}

// Returns nothing also when the file is there but cannot be read; the reason is dropped.
std::optional<Profile> ProfileStore::Find(const QString &name) const {
    if (!Has(name)) return std::nullopt;
    QString why;
    std::optional<Profile> p = ReadProfileFile(FileOf(name), &why);
    if (p) p->name = name;
    return p;
}

// Replaces a profile of the same name without asking. QSaveFile swaps the new file in at commit,
// so a failed write leaves the old profile whole.
void ProfileStore::Save(const Profile &profile) {
    if (const QString why = ProfileNameProblem(profile.name); !why.isEmpty()) throw Failure(why);
    if (!QDir().mkpath(folder_))
        throw Failure(QStringLiteral("无法创建配置文件夹 %1").arg(QDir::toNativeSeparators(folder_)));
    QSaveFile file(FileOf(profile.name));
    if (!file.open(QIODevice::WriteOnly) || file.write(ProfileText(profile)) < 0 || !file.commit())
        throw Failure(QStringLiteral("无法保存配置 %1: %2")
                          .arg(QDir::toNativeSeparators(FileOf(profile.name)), file.errorString()));
}

void ProfileStore::Rename(const QString &from, const QString &to) {
    if (const QString why = ProfileNameProblem(to); !why.isEmpty()) throw Failure(why);
    // Must come before the removal below, which would otherwise delete the very profile being
    // renamed.
    if (from == to) return;
    // QFile::rename does not replace an existing file, so the one in the way has to go first.
    if (Has(to)) QFile::remove(FileOf(to));
    if (!QFile::rename(FileOf(from), FileOf(to)))
        throw Failure(QStringLiteral("无法把配置 \"%1\" 改名为 \"%2\"").arg(from, to));
}

// A profile that is already gone counts as removed, not as a failure.
void ProfileStore::Remove(const QString &name) {
    if (!Has(name)) return;
    QFile file(FileOf(name));
    if (!file.remove()) throw Failure(QStringLiteral("无法删除配置 %1: %2").arg(FileOf(name), file.errorString()));
}

// Newest first in the array: an older one of the same name never goes over
// it, nor over a file already there. Forgotten only once all are written.
void ProfileStore::MoveOldProfiles(Options &options) {
    if (!options.HasOldProfiles()) return;
    try {
        QStringList done;
        for (Profile p : options.OldProfiles()) {
            p.name = SafeName(p.name);
            if (done.contains(p.name) || Has(p.name)) continue;
            Save(p);
            done.append(p.name);
        }
    } catch (const Failure &f) {
        qWarning("%s", qUtf8Printable(f.Message()));
        // The old profiles stay in the options, so the next start tries again; those already
        // written are then skipped because Has finds them.
        return;
    }
    options.ForgetOldProfiles();
}

// An existing file wins over a saved name when the text looks like a path. "lab.ini" with no such
// file is still looked up as a name. why is filled in when nothing is returned.
std::optional<Profile> ProfileByNameOrPath(const ProfileStore &store, const QString &given, QString *why) {
    const bool looksLikePath = given.contains(u'/') || given.contains(QDir::separator()) ||
                               given.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive);
    if (looksLikePath && QFileInfo::exists(given)) {
        std::optional<Profile> p = ReadProfileFile(given, why);
        // A name no saved profile can have: the menu's entries do not act on it.
        if (p) p->name = QFileInfo(given).absoluteFilePath();
        return p;
    }
    if (std::optional<Profile> p = store.Find(given)) return p;
    // Text with a separator can only have meant a file, so the message says it is missing; a bare
    // "lab.ini" goes on to the list of saved names.
    if (looksLikePath && (given.contains(u'/') || given.contains(QDir::separator()))) {
        *why = QStringLiteral("配置文件 %1 不存在").arg(QDir::toNativeSeparators(given));
        return std::nullopt;
    }
    const QStringList names = store.Names();
    *why = names.isEmpty() ? QStringLiteral("没有名为 \"%1\" 的配置: 尚未保存任何配置").arg(given)
                           : QStringLiteral("没有名为 \"%1\" 的配置; 已保存的配置: %2")
                                 .arg(given, names.join(QStringLiteral(", ")));
    return std::nullopt;
}
