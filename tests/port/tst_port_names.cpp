// SPDX-License-Identifier: MIT
#include "PtyLine.h"
#include "port/PortNames.h"

#include <QTest>

namespace {

// "ttyXR0*": a device whose USB vendor id is known.
QList<ListedPort> Listed(const QStringList &names) {
    QList<ListedPort> out;
    for (QString name : names) {
        const bool vendor = name.endsWith(QLatin1Char('*'));
        if (vendor) name.chop(1);
        out.append({name, QStringLiteral("/dev/") + name, QString(), vendor});
    }
    return out;
}

QStringList Names(const QList<ListedPort> &ports) {
    QStringList out;
    for (const ListedPort &p : ports) out << p.name;
    return out;
}

}  // namespace

class PortNamesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { IsolatePorts(); }

    void order_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("console left out") << QStringList{"ttyS0", "ttyS1"} << QStringList{"ttyS0"}
                                          << QStringList{"ttyS1"};
        QTest::newRow("only the console gives nothing") << QStringList{"ttyS0"} << QStringList{"ttyS0"}
                                                        << QStringList{};
        QTest::newRow("several console names") << QStringList{"ttyS1", "ttyS0", "ttyUSB0"}
                                               << QStringList{"tty0", "ttyS0"} << QStringList{"ttyUSB0", "ttyS1"};
        QTest::newRow("USB adapter before a built-in port") << QStringList{"ttyS0", "ttyUSB0"} << QStringList{}
                                                            << QStringList{"ttyUSB0", "ttyS0"};
        QTest::newRow("ACM counts as an adapter") << QStringList{"ttyS1", "ttyUSB1", "ttyACM0"} << QStringList{}
                                                  << QStringList{"ttyACM0", "ttyUSB1", "ttyS1"};
        QTest::newRow("vendor id makes an adapter") << QStringList{"ttyS1", "ttyXR0*"} << QStringList{}
                                                    << QStringList{"ttyXR0", "ttyS1"};
        QTest::newRow("numbers compared as numbers") << QStringList{"ttyS10", "ttyS2", "ttyS1"} << QStringList{}
                                                     << QStringList{"ttyS1", "ttyS2", "ttyS10"};
        QTest::newRow("adapters ordered among themselves") << QStringList{"ttyUSB10", "ttyS3", "ttyUSB2"}
                                                           << QStringList{}
                                                           << QStringList{"ttyUSB2", "ttyUSB10", "ttyS3"};
        QTest::newRow("macOS adapter names") << QStringList{"cu.Bluetooth-Incoming-Port", "cu.usbserial-1410"}
                                             << QStringList{}
                                             << QStringList{"cu.usbserial-1410", "cu.Bluetooth-Incoming-Port"};
    }

    void order() {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, console);
        QFETCH(QStringList, expected);
        QCOMPARE(Names(OrderPorts(Listed(listed), console)), expected);
    }

    void resolve_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<QByteArray>("variable");  // SEROVIK_COMn, or null to leave it unset
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("loopback");
        const QStringList two{"ttyS7", "ttyUSB3"};
        QTest::newRow("variable names the device") << 2 << QByteArray("/dev/pts/7") << two << "/dev/pts/7" << false;
        QTest::newRow("variable wins over the list") << 1 << QByteArray("/dev/pts/9") << two << "/dev/pts/9" << false;
        QTest::newRow("loop is the loopback") << 16 << QByteArray("loop") << two << "loop" << true;
#ifndef Q_OS_WIN
        QTest::newRow("unset: first ordered device") << 1 << QByteArray() << two << "/dev/ttyUSB3" << false;
        QTest::newRow("unset: second ordered device") << 2 << QByteArray() << two << "/dev/ttyS7" << false;
        QTest::newRow("unset beyond the list: nothing") << 3 << QByteArray() << two << QString() << false;
#endif
        QTest::newRow("COM0 is nothing") << 0 << QByteArray("loop") << two << QString() << false;
        QTest::newRow("COM17 is nothing") << 17 << QByteArray("loop") << two << QString() << false;
    }

    void resolve() {
        QFETCH(int, n);
        QFETCH(QByteArray, variable);
        QFETCH(QStringList, listed);
        QFETCH(QString, path);
        QFETCH(bool, loopback);
        const QByteArray name = "SEROVIK_COM" + QByteArray::number(n);
        if (variable.isNull()) qunsetenv(name.constData());
        else qputenv(name.constData(), variable);
        const PortDevice d = ResolvePort(n, [&] { return Listed(listed); });
        QCOMPARE(d.path, path);
        QCOMPARE(d.loopback, loopback);
        QCOMPARE(d.description.isEmpty(), path.isEmpty());
    }
};

QTEST_GUILESS_MAIN(PortNamesTest)
#include "tst_port_names.moc"
