// SPDX-License-Identifier: MIT
#include "commands/CommandStore.h"

#include "base/ErrorReport.h"
#include "log/SaveDisplay.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Larger than any list a person keeps; every change rewrites the file whole.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

// The first value the reader would silently take as its default because its
// JSON type is wrong, as where it is and what it should be; empty when none is.
// Keys the program does not know are kept as they are and not looked at.
class TypeCheck {
public:
    QString Check(const QJsonObject &top) {
        Expect(top, QString(), {{"groups", Array}, {"rules", Array}, {"version", Number}});
        Each(top, QString(), "groups", [&](const QJsonObject &g, const QString &at) {
            Expect(g, at, {{"name", String}, {"repeat", Number}, {"runOnOpen", Bool}, {"entries", Array}});
            Each(g, at, "entries", [&](const QJsonObject &e, const QString &ea) {
                Expect(e, ea, {{"name", String}, {"content", String}, {"format", String}, {"ending", String},
                               {"checksum", String}, {"key", String}, {"delayMs", Number}, {"wait", Object}});
                if (e.contains(QLatin1String("wait")))
                    Expect(e.value(QLatin1String("wait")).toObject(), ea + QStringLiteral("wait."),
                           {{"kind", String}, {"pattern", String}, {"timeoutMs", Number}, {"onTimeout", String}});
            });
        });
        Each(top, QString(), "rules", [&](const QJsonObject &r, const QString &at) {
            Expect(r, at, {{"enabled", Bool}, {"kind", String}, {"pattern", String}, {"reply", Object},
                           {"delayMs", Number}, {"once", Bool}});
            if (r.contains(QLatin1String("reply")))
                Expect(r.value(QLatin1String("reply")).toObject(), at + QStringLiteral("reply."),
                       {{"content", String}, {"format", String}, {"ending", String}, {"checksum", String}});
        });
        return fault_;
    }

private:
    enum Type { String, Number, Bool, Array, Object };

    void Expect(const QJsonObject &o, const QString &at, std::initializer_list<std::pair<const char *, Type>> keys) {
        static const char *const kNames[] = {"文本", "数字", "true 或 false", "数组", "对象"};
        static const QJsonValue::Type kTypes[] = {QJsonValue::String, QJsonValue::Double, QJsonValue::Bool,
                                                  QJsonValue::Array, QJsonValue::Object};
        for (const auto &[key, type] : keys) {
            const auto it = o.constFind(QLatin1String(key));
            if (it != o.constEnd() && it->type() != kTypes[type])
                Fail(QStringLiteral("%1%2 应为%3").arg(at, QLatin1String(key), QString::fromUtf8(kNames[type])));
        }
    }
    // Each element of the array o holds at key, which must be an object, with where it sits.
    template <class F>
    void Each(const QJsonObject &o, const QString &at, const char *key, F &&f) {
        const QJsonArray items = o.value(QLatin1String(key)).toArray();
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QString where = QStringLiteral("%1%2[%3]").arg(at, QLatin1String(key)).arg(i);
            if (!items[i].isObject()) Fail(where + QStringLiteral(" 应为对象"));
            else f(items[i].toObject(), where + QLatin1Char('.'));
        }
    }
    void Fail(const QString &what) {
        if (fault_.isEmpty()) fault_ = what;
    }

    QString fault_;
};

}  // namespace

CommandStore::CommandStore(QString path) : path_(std::move(path)) {}

CommandList CommandStore::Load() {
    problem_.clear();
    state_ = State::Ours;
    const QFileInfo info(path_);
    const QString shown = QDir::toNativeSeparators(path_);
    if (!info.exists() && !info.isSymLink()) return {};
    // A FIFO would block the read, a device would be written in place.
    if (!info.isFile()) {
        state_ = State::Foreign;
        problem_ = QStringLiteral("%1 不是普通文件: 命令列表从空开始, 本次运行的修改不会保存。").arg(shown);
        return {};
    }
    QFile file(path_);
    QString why;
    std::optional<CommandList> list;
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
    } else if (file.size() > kMaxFileBytes) {
        why = QStringLiteral("文件大于 %1 MB").arg(kMaxFileBytes >> 20);
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) why = file.errorString();
        else list = ReadCommandList(bytes, &why);
        // A value of the wrong type would become its default, and the next save
        // would write that over what the user had.
        if (list) why = TypeCheck().Check(QJsonDocument::fromJson(bytes).object());
        if (!why.isEmpty()) list.reset();
    }
    if (list) return *list;
    state_ = State::Bad;
    problem_ = QStringLiteral("无法读取 %1 (%2): 命令列表从空开始。原文件不会被覆盖, 第一次修改时它改名为 %3.bad-<时间> 留在原处。")
                   .arg(shown, why, QFileInfo(path_).fileName());
    return {};
}

void CommandStore::Save(const CommandList &list) {
    if (state_ == State::Foreign) return;
    if (state_ == State::Bad) {
        const QString stem =
            path_ + QStringLiteral(".bad-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = stem;
        for (int n = 2; QFileInfo::exists(aside) && n < 100; ++n) aside = stem + QStringLiteral("-%1").arg(n);
        if (!QFile::rename(path_, aside) && QFileInfo::exists(path_))
            throw Failure(QStringLiteral("无法把 %1 改名为 %2, 命令列表没有保存。")
                              .arg(QDir::toNativeSeparators(path_), QDir::toNativeSeparators(aside)));
        movedAside_ = aside;
        state_ = State::Ours;
    }
    QDir().mkpath(QFileInfo(path_).absolutePath());
    WriteWholeFile(path_, WriteCommandList(list).toStdString());
}
