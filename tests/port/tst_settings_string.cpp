// SPDX-License-Identifier: MIT
#include "PtyLine.h"
#include "port/SettingsString.h"
#include "port/TMSComm.h"

#include <QTest>

Q_DECLARE_METATYPE(LineSettings)

namespace {

LineSettings Line(qint32 baud, QSerialPort::Parity parity, QSerialPort::DataBits data, QSerialPort::StopBits stop) {
    return {baud, parity, data, stop};
}

}  // namespace

char *toString(const LineSettings &s) {
    return QTest::toString(QStringLiteral("%1,%2,%3,%4").arg(s.baud).arg(int(s.parity)).arg(int(s.dataBits)).arg(int(s.stopBits)));
}

class SettingsStringTest : public QObject {
    Q_OBJECT
private slots:
    void init() { IsolatePorts(); }

    void parse_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<LineSettings>("line");
        const LineSettings none;
        auto ok = [](const char *name, const char *text, LineSettings s) {
            QTest::newRow(name) << QByteArray(text) << true << s;
        };
        auto bad = [&](const char *name, const char *text) { QTest::newRow(name) << QByteArray(text) << false << none; };
        using P = QSerialPort;
        ok("start-up string", "9600,N,8,1", Line(9600, P::NoParity, P::Data8, P::OneStop));
        ok("space parity", "9600,S,8,1", Line(9600, P::SpaceParity, P::Data8, P::OneStop));
        ok("mark parity", "9600,M,8,1", Line(9600, P::MarkParity, P::Data8, P::OneStop));
        ok("odd parity, 7 bits, 2 stop", "115200,O,7,2", Line(115200, P::OddParity, P::Data7, P::TwoStop));
        ok("even parity, 5 bits", "110,E,5,1", Line(110, P::EvenParity, P::Data5, P::OneStop));
        ok("one and a half stop bits", "9600,N,8,1.5", Line(9600, P::NoParity, P::Data8, P::OneAndHalfStop));
        ok("baud not in the list", "12345,N,6,1", Line(12345, P::NoParity, P::Data6, P::OneStop));
        ok("largest 32-bit baud", "2147483647,N,8,1", Line(2147483647, P::NoParity, P::Data8, P::OneStop));
        bad("empty string", "");
        bad("empty baud (erased list)", ",N,8,1");
        bad("empty parity", "9600,,8,1");
        bad("empty data bits", "9600,N,,1");
        bad("empty stop bits (erased list)", "9600,N,8,");
        bad("leading comma", ",9600,N,8,1");
        bad("trailing comma", "9600,N,8,1,");
        bad("three fields", "9600,N,8");
        bad("blank before parity", "9600, N,8,1");
        bad("blank after stop bits", "9600,N,8,1 ");
        bad("blank before baud", " 9600,N,8,1");
        bad("letter in baud", "96a0,N,8,1");
        bad("zero baud", "0,N,8,1");
        bad("negative baud", "-9600,N,8,1");
        bad("plus sign", "+9600,N,8,1");
        bad("fractional baud", "9600.5,N,8,1");
        bad("baud beyond 32 bits", "2147483648,N,8,1");
        bad("parity name instead of letter", "9600,NONE,8,1");
        bad("unknown parity letter", "9600,X,8,1");
        bad("4 data bits", "9600,N,4,1");
        bad("9 data bits", "9600,N,9,1");
        bad("data bits with leading zero", "9600,N,08,1");
        bad("1.5 data bits", "9600,N,1.5,1");
        bad("3 stop bits", "9600,N,8,3");
        bad("stop bits written 1.0", "9600,N,8,1.0");
        bad("semicolons", "9600;N;8;1");
    }

    void parse() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QFETCH(LineSettings, line);
        const auto parsed = ParseSettings(text);
        QCOMPARE(parsed.has_value(), accepted);
        if (accepted) QCOMPARE(*parsed, line);
    }

    // The control takes exactly the strings the parser does; a refused one
    // leaves it with the settings it had, open or closed.
    void controlKeepsSettingsOnRejection_data() { parse_data(); }

    void controlKeepsSettingsOnRejection() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QFETCH(LineSettings, line);
        // A pseudo-terminal refuses some strings the parser takes; use the loopback.
        qputenv("SEROVIK_COM1", "loop");
        for (const bool open : {false, true}) {
            TMSComm comm;
            comm.SetSettings("19200,O,7,2");
            if (open) comm.SetPortOpen(true);
            const LineSettings before = comm.Line();
            bool rejected = false;
            try {
                comm.SetSettings(text);
            } catch (const SettingsRejected &f) {
                rejected = true;
                QVERIFY(!f.Message().isEmpty());
            }
            QCOMPARE(rejected, !accepted);
            QCOMPARE(comm.Settings(), accepted ? text : QByteArray("19200,O,7,2"));
            QCOMPARE(comm.Line(), accepted ? line : before);
        }
    }

    void build_data() {
        QTest::addColumn<QByteArray>("baud");
        QTest::addColumn<QByteArray>("parity");
        QTest::addColumn<QByteArray>("dataBits");
        QTest::addColumn<QByteArray>("stopBits");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("initial state") << QByteArray("9600") << QByteArray("NONE") << QByteArray("8") << QByteArray("1")
                                       << QByteArray("9600,N,8,1") << true;
        QTest::newRow("SPACE gives S") << QByteArray("9600") << QByteArray("SPACE") << QByteArray("8")
                                       << QByteArray("1") << QByteArray("9600,S,8,1") << true;
        QTest::newRow("MARK gives M") << QByteArray("9600") << QByteArray("MARK") << QByteArray("8") << QByteArray("1")
                                      << QByteArray("9600,M,8,1") << true;
        QTest::newRow("erased baud begins with a comma") << QByteArray() << QByteArray("NONE") << QByteArray("8")
                                                         << QByteArray("1") << QByteArray(",N,8,1") << false;
        QTest::newRow("erased stop bits end with a comma") << QByteArray("9600") << QByteArray("NONE")
                                                           << QByteArray("8") << QByteArray()
                                                           << QByteArray("9600,N,8,") << false;
        QTest::newRow("erased parity") << QByteArray("9600") << QByteArray() << QByteArray("8") << QByteArray("1")
                                       << QByteArray("9600,,8,1") << false;
    }

    void build() {
        QFETCH(QByteArray, baud);
        QFETCH(QByteArray, parity);
        QFETCH(QByteArray, dataBits);
        QFETCH(QByteArray, stopBits);
        QFETCH(QByteArray, expected);
        QFETCH(bool, accepted);
        const QByteArray built = BuildSettingsString(baud, parity, dataBits, stopBits);
        QCOMPARE(built, expected);
        QCOMPARE(ParseSettings(built).has_value(), accepted);
    }
};

QTEST_GUILESS_MAIN(SettingsStringTest)
#include "tst_settings_string.moc"
