// SPDX-License-Identifier: MIT
// The capture log's menu on a log of its own, without a window: what its
// entries show, where the bytes go as the user starts, moves and stops the
// log, and a file that cannot be opened while a log is on.
#include "TestPrompts.h"
#include "log/CaptureLog.h"
#include "log/CaptureMenu.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray FileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The menu as a right click builds it; picks the entry that starts with prefix.
struct Menu {
    explicit Menu(CaptureMenu &p) : part(p) {}
    CaptureMenu &part;
    QMenu menu;
    QAction *Entry(const QString &prefix) {
        menu.clear();
        part.AddEntries(&menu);
        for (QAction *a : menu.actions())
            if (a->text().startsWith(prefix)) return a;
        return nullptr;
    }
};

}  // namespace

class CaptureMenuTest : public QObject {
    Q_OBJECT
private slots:
    // Each step: "start NAME" picks the start entry and confirms NAME in the
    // dialog ("start" alone cancels it), "stop" picks the stop entry, "send
    // TEXT" hands TEXT to the log. files: NAME=what it holds at the end.
    void startMoveStop_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("told");    // what logging() said, in order
        QTest::addColumn<QString>("error");       // in the one error box; empty for none
        QTest::newRow("started, then stopped")
            << QStringList{"send lost", "start a.txt", "send one", "stop", "send lost"}
            << QStringList{"a.txt=one"} << QStringList{"a.txt", ""} << QString();
        QTest::newRow("dialog cancelled")
            << QStringList{"start", "send lost"} << QStringList{"a.txt=<missing>"} << QStringList{} << QString();
        QTest::newRow("moved to another file")
            << QStringList{"start a.txt", "send one", "start b.txt", "send two", "stop"}
            << QStringList{"a.txt=one", "b.txt=two"} << QStringList{"a.txt", "b.txt", ""} << QString();
        QTest::newRow("a file that cannot be opened keeps the log that was on")
            << QStringList{"start a.txt", "send one", "start gone/b.txt", "send two", "stop"}
            << QStringList{"a.txt=onetwo"} << QStringList{"a.txt", ""} << QStringLiteral("gone/b.txt");
    }
    void startMoveStop() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, files);
        QFETCH(QStringList, told);
        QFETCH(QString, error);
        QTemporaryDir dir;
        TestPrompts prompts;
        CaptureLog log;
        CaptureMenu part(log);
        Menu menu(part);
        QSignalSpy logging(&part, &CaptureMenu::logging);
        for (const QString &step : steps) {
            const QString arg = step.section(' ', 1);
            if (step.startsWith("send")) {
                log.Append(arg.toLatin1());
            } else if (step.startsWith("start")) {
                const std::optional<QString> answer =
                    arg.isEmpty() ? std::nullopt : std::optional<QString>(dir.filePath(arg));
                std::optional<FileRequest> asked;
                ActivePrompts().saveFile = [&asked, answer](const FileRequest &r) {
                    asked = r;
                    return answer;
                };
                QAction *start = menu.Entry(log.Active() ? QStringLiteral("正在记录: ") : QStringLiteral("开始记录..."));
                QVERIFY(start && start->isEnabled());
                start->trigger();
                QVERIFY(asked);
                QCOMPARE(asked->filter, QStringLiteral("Log File(*.log *.txt)|*.log;*.txt"));
                QCOMPARE(asked->proposedName, QStringLiteral("RXLog.txt"));
                QCOMPARE(asked->defaultSuffix, QStringLiteral("txt"));
            } else if (step == "stop") {
                QAction *stop = menu.Entry(QStringLiteral("停止记录"));
                QVERIFY(stop && stop->isEnabled());
                stop->trigger();
            }
            // The entries follow the log.
            QAction *start = menu.Entry(log.Active() ? QStringLiteral("正在记录: %1").arg(QFileInfo(log.Path()).fileName())
                                                     : QStringLiteral("开始记录..."));
            QVERIFY2(start, qPrintable(step));
            QCOMPARE(start->isChecked(), log.Active());
            QCOMPARE(menu.Entry(QStringLiteral("停止记录"))->isEnabled(), log.Active());
        }
        QStringList said;
        for (const QList<QVariant> &signal : logging) {
            const QString path = signal.at(0).toString();
            said << (path.isEmpty() ? QString() : QDir(dir.path()).relativeFilePath(path));
        }
        QCOMPARE(said, told);
        for (const QString &f : files) {
            const QString name = f.section('=', 0, 0);
            QTRY_COMPARE(FileBytes(dir.filePath(name)), f.section('=', 1).toLatin1());
        }
        if (error.isEmpty()) {
            QCOMPARE(prompts.Errors(), QStringList{});
        } else {
            QCOMPARE(prompts.Errors().size(), 1);
            QVERIFY2(prompts.Errors()[0].contains(dir.filePath(error)),
                     qPrintable(prompts.Errors()[0]));
        }
    }
};

QTEST_MAIN(CaptureMenuTest)
#include "tst_capture_menu.moc"
