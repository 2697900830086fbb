// SPDX-License-Identifier: MIT
#include "CleanStart.h"
#include "PortRig.h"
#include "TestPrompts.h"
#include "view/ByteView.h"
#include "base/Controls.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/PortList.h"
#include "port/Reconnect.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileSystemWatcher>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// COM1 named by a link the test owns, as udev's /dev/serial/by-id names an
// adapter: unplugging kills the line behind it, plugging in points the link
// at a new one.
struct Adapter {
    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("usb-Board_1234-if00"));
    std::unique_ptr<PtyLine> line = std::make_unique<PtyLine>();

    Adapter() {
        if (!dir.isValid() || !QFile::link(QString::fromLocal8Bit(line->path), link)) qFatal("cannot make the link");
        qputenv("SEROVIK_COM1", QFile::encodeName(link));
    }
    // As udev does, the link goes with the line (its number is soon someone else's).
    void Unplug() {
        line->Unplug();
        QFile::remove(link);
    }
    // udev replaces a link by renaming a new one over it.
    void Plug() {
        line = std::make_unique<PtyLine>();
        const QString fresh = link + QStringLiteral(".new");
        if (!QFile::link(QString::fromLocal8Bit(line->path), fresh) ||
            std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) != 0)
            qFatal("cannot point the link at the new line");
    }
    // Plug in, then give the program time to take in the news; for checking
    // that nothing comes of it.
    void PlugAndSettle() {
        QFileSystemWatcher watch({dir.path()});
        QSignalSpy changed(&watch, &QFileSystemWatcher::directoryChanged);
        Plug();
        QVERIFY(changed.wait(5000));
        QTest::qWait(200);
    }
};

// Records each message box and runs `whileUp` as it opens, before the box
// (the test's or the real one) takes over.
struct BoxSpy {
    QStringList shown;
    std::function<void()> whileUp;
    explicit BoxSpy(Prompts &p) {
        auto show = p.message;
        p.message = [this, show](const QString &text, const QString &title) {
            shown << title + QLatin1Char('|') + text;
            if (whileUp) QTimer::singleShot(0, std::exchange(whileUp, nullptr));
            show(text, title);
        };
        auto showDetailed = p.detailedMessage;
        p.detailedMessage = [this, showDetailed](const QString &text, const QString &title, const QString &detail) {
            shown << title + QLatin1Char('|') + text;
            if (whileUp) QTimer::singleShot(0, std::exchange(whileUp, nullptr));
            showDetailed(text, title, detail);
        };
    }
};

}  // namespace

class ReconnectTest : public QObject {
    Q_OBJECT
private slots:
    void init() { CleanStart(); }

    // The line goes and comes back at the same name: the port opens again by
    // itself, the box about the loss goes away if it is still up, bytes flow.
    void backAtTheSamePath_data() {
        QTest::addColumn<QString>("box");
        QTest::newRow("loss box answered before") << "answered";
        QTest::newRow("loss box still up") << "test";
        QTest::newRow("real loss box still up") << "real";
    }

    void backAtTheSamePath() {
        QFETCH(QString, box);
        Adapter adapter;
        TestPrompts prompts;
        bool forced = false;  // the real box had to be closed by the test
        QTimer rescue;
        if (box == QLatin1String("test")) prompts.nestedMs = 30000;
        if (box == QLatin1String("real")) {
            ActivePrompts().message = RealPrompts().message;
            ActivePrompts().detailedMessage = RealPrompts().detailedMessage;
            ActivePrompts().dismissMessage = RealPrompts().dismissMessage;
            QObject::connect(&rescue, &QTimer::timeout, [&] {
                if (auto *w = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                    forced = true;
                    w->button(QMessageBox::Ok)->click();
                }
            });
            rescue.start(10000);
        }
        BoxSpy spy(ActivePrompts());
        auto form = Start();
        ExpectOpen(*form, *adapter.line);
        Choose(form->U_Bond, QStringLiteral("115200"));
        Choose(form->U_Stop, QStringLiteral("2"));
        // Twice: the wait follows each loss.
        for (int round = 0; round < 2; ++round) {
            spy.shown.clear();
            if (box != QLatin1String("answered")) spy.whileUp = [&] { adapter.Plug(); };
            adapter.Unplug();
            QTRY_COMPARE(spy.shown, QStringList{kMissing});
            if (box == QLatin1String("answered")) {
                ExpectClosed(*form);
                adapter.Plug();
            }
            QTRY_VERIFY(PortIsOpen(*form));
            ExpectOpen(*form, *adapter.line);
            QCOMPARE(spy.shown, QStringList{kMissing});
            QCOMPARE(prompts.Errors(), QStringList{});
            QCOMPARE(OpenBoxCount(), 0);
            QVERIFY(!forced);
            if (box == QLatin1String("test")) QVERIFY(prompts.boxes.constLast().dismissed);
            // With the settings in force, not the start-up ones.
            QCOMPARE(LineSettings(*form), QByteArray("115200,N,8,2"));
            QCOMPARE(adapter.line->Speed(), speed_t(B115200));
            QVERIFY(adapter.line->TwoStopBits());

            const QByteArray ping = "ping" + QByteArray::number(round);
            adapter.line->Send(ping);
            QTRY_VERIFY(form->DISPLAY->Text().endsWith(QString::fromLatin1(ping)));
            ProgramWrites(*form, "pong");
            QCOMPARE(adapter.line->Received(), QByteArray("pong"));
        }
    }

    // Any touch of the port controls while waiting ends the wait: what the
    // user did stands, and the device coming back opens nothing.
    void userActionEndsTheWait_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("boxes");  // from the action
        QTest::newRow("baud chosen: probed, absent") << "baud" << QStringList{kMissing};
        QTest::newRow("stop bits typed: probed, absent") << "stop" << QStringList{kMissing};
        QTest::newRow("another port chosen, present") << "port" << QStringList{};
        QTest::newRow("open clicked, absent") << "open" << QStringList{kMissing};
    }

    void userActionEndsTheWait() {
        QFETCH(QString, action);
        QFETCH(QStringList, boxes);
        Adapter adapter;
        PtyLine com2;
        com2.Attach(2);
        TestPrompts prompts;
        auto form = Start();
        adapter.Unplug();
        QTRY_COMPARE(prompts.Messages(), QStringList{kMissing});
        prompts.Reset();

        if (action == QLatin1String("baud")) {
            Choose(form->U_Bond, QStringLiteral("115200"));
        } else if (action == QLatin1String("stop")) {
            QTest::keyClick(form->U_Stop->lineEdit(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(form->U_Stop->lineEdit(), QStringLiteral("2"));
        } else if (action == QLatin1String("port")) {
            Choose(form->U_Port, QStringLiteral("COM2"));
        } else {
            QTest::mouseClick(form->U_OPEN, Qt::LeftButton);
        }
        QCOMPARE(prompts.Messages(), boxes);
        ExpectClosed(*form);
        QVERIFY(!com2.Held());

        adapter.PlugAndSettle();
        ExpectClosed(*form);
        QVERIFY(!adapter.line->Held());
        QCOMPARE(prompts.Messages(), boxes);
        QCOMPARE(prompts.Errors(), QStringList{});
    }

    // Back, but another program holds it: the usual box once (the loss box,
    // if still up, already says it), and no more tries.
    void backButTaken_data() {
        QTest::addColumn<bool>("boxUp");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("loss box answered before") << false << QStringList{kMissing, kMissing};
        QTest::newRow("loss box still up") << true << QStringList{kMissing};
    }

    void backButTaken() {
        QFETCH(bool, boxUp);
        QFETCH(QStringList, boxes);
        Adapter adapter;
        TestPrompts prompts;
        if (boxUp) prompts.nestedMs = 1000;
        BoxSpy spy(ActivePrompts());
        auto form = Start();
        QSerialPort holder;
        const auto plugTaken = [&] {
            // Held before the link points at it, so the program only ever meets it taken.
            auto line = std::make_unique<PtyLine>();
            holder.setPortName(QString::fromLocal8Bit(line->path));
            QVERIFY(holder.open(QIODevice::ReadWrite));
            std::swap(adapter.line, line);
            const QString fresh = adapter.link + QStringLiteral(".new");
            QVERIFY(QFile::link(QString::fromLocal8Bit(adapter.line->path), fresh));
            QCOMPARE(std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(adapter.link).constData()), 0);
        };
        if (boxUp) spy.whileUp = plugTaken;

        adapter.Unplug();
        QTRY_COMPARE(spy.shown.size(), 1);
        if (!boxUp) plugTaken();
        QTRY_COMPARE(spy.shown, boxes);
        QTRY_COMPARE(prompts.depth, 0);
        ExpectClosed(*form);
        QCOMPARE(prompts.maxDepth, 1);
        QVERIFY(!prompts.boxes.at(0).dismissed);

        // Let go of it and plug in again: the wait is over.
        holder.close();
        QVERIFY(!adapter.line->Held());
        adapter.PlugAndSettle();
        ExpectClosed(*form);
        QVERIFY(!adapter.line->Held());
        QCOMPARE(spy.shown, boxes);
        QCOMPARE(prompts.Errors(), QStringList{});
    }

    // A pseudo-terminal named by its number: the next one made under that
    // number is someone else's terminal, never to be opened by itself.
    void ptyNumberNotWaitedFor() {
        auto line = std::make_unique<PtyLine>();
        line->Attach(1);
        const QByteArray path = line->path;
        TestPrompts prompts;
        auto form = Start();
        ExpectOpen(*form, *line);
        line->Unplug();
        QTRY_COMPARE(prompts.Messages(), QStringList{kMissing});
        // The kernel hands out the lowest free number: soon it is taken again,
        // by us or by whoever else makes pseudo-terminals now.
        std::vector<std::unique_ptr<PtyLine>> others;
        while (others.size() < 64 && (others.empty() || others.back()->path != path))
            others.push_back(std::make_unique<PtyLine>());
        QVERIFY(QFile::exists(QString::fromLocal8Bit(path)));
        QTest::qWait(300);
        ExpectClosed(*form);
        for (const auto &other : others) QVERIFY(!other->Held());
        QCOMPARE(prompts.Messages(), QStringList{kMissing});
        QCOMPARE(prompts.Errors(), QStringList{});
    }

    // The same adapter under another name is found by its USB serial number.
    void serialNumberLookup_data() {
        QTest::addColumn<QString>("serialNumber");
        QTest::addColumn<QString>("except");
        QTest::addColumn<QString>("found");
        QTest::newRow("moved to another node") << "A1B2" << "/dev/ttyUSB0" << "/dev/ttyUSB1";
        QTest::newRow("only at the old node") << "C3D4" << "/dev/ttyUSB0" << "";
        QTest::newRow("no serial number matches nothing") << "" << "/dev/ttyUSB9" << "";
        QTest::newRow("unknown serial number") << "ZZZZ" << "/dev/ttyUSB0" << "";
    }

    void serialNumberLookup() {
        QFETCH(QString, serialNumber);
        QFETCH(QString, except);
        QFETCH(QString, found);
        const QList<SerialNode> nodes{{"/dev/ttyUSB0", "C3D4"}, {"/dev/ttyUSB1", "A1B2"}, {"/dev/ttyS0", ""}};
        QCOMPARE(NodeWithSerialNumber(serialNumber, except, nodes), found);
    }
};

QTEST_MAIN(ReconnectTest)
#include "tst_reconnect.moc"
