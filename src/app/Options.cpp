// SPDX-License-Identifier: MIT
#include "app/Options.h"

#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace {

constexpr int kMaxFrameGapMs = 10000;

}  // namespace

namespace {

// Where QSettings keeps the user's INI files, under the name ".conf" on every system.
QString UserFile() {
    QString file = QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Serovik"),
                             QStringLiteral("Serovik"))
                       .fileName();
    if (file.endsWith(QLatin1String(".ini"))) file.chop(4);
    return file + QStringLiteral(".conf");
}

}  // namespace

Options::Options() : Options(UserFile()) {}

Options::Options(const QString &file) : settings_(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

Options::~Options() = default;

QString Options::FileName() const { return settings_->fileName(); }

void Options::Sync() { settings_->sync(); }

// A file QSettings could not parse gives start values everywhere, not a mix.
int Options::Choice(const char *key, int count, int start) const {
    if (settings_->status() != QSettings::NoError) return start;
    bool ok = false;
    const int v = settings_->value(QLatin1String(key)).toInt(&ok);
    return ok && v >= 0 && v < count ? v : start;
}

bool Options::Flag(const char *key, bool start) const {
    if (settings_->status() != QSettings::NoError) return start;
    const QString v = settings_->value(QLatin1String(key)).toString();
    if (v == QLatin1String("true")) return true;
    if (v == QLatin1String("false")) return false;
    return start;
}

void Options::Put(const char *key, const QVariant &value) {
    // Never write over a file that could not be read: it may hold what the user wants kept.
    if (settings_->status() == QSettings::FormatError) return;
    settings_->setValue(QLatin1String(key), value);
}

Options::Flow Options::FlowControl() const { return Flow(Choice("line/flow", 3, 0)); }
void Options::SetFlowControl(Flow flow) { Put("line/flow", int(flow)); }
bool Options::Dtr() const { return Flag("line/dtr", true); }
void Options::SetDtr(bool on) { Put("line/dtr", on); }
bool Options::Rts() const { return Flag("line/rts", false); }
void Options::SetRts(bool on) { Put("line/rts", on); }

QList<qint32> Options::CustomRates() const {
    QList<qint32> rates;
    if (settings_->status() != QSettings::NoError) return rates;
    for (const QVariant &v : settings_->value(QStringLiteral("line/customRates")).toList()) {
        bool ok = false;
        const qlonglong rate = v.toLongLong(&ok);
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
    if (settings_->status() != QSettings::NoError) return texts;
    for (const QVariant &v : settings_->value(QStringLiteral("send/history")).toList())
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
int Options::FrameGapMs() const { return Choice("receive/frameGapMs", kMaxFrameGapMs + 1, 0); }
void Options::SetFrameGapMs(int ms) { Put("receive/frameGapMs", std::clamp(ms, 0, kMaxFrameGapMs)); }
