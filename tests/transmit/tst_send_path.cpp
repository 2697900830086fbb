// SPDX-License-Identifier: MIT
// The send path without a window: a port on a pseudo-terminal, the far end
// read by the test, the counting hook and the listeners recorded.
#include "PtyLine.h"
#include "base/ErrorReport.h"
#include "port/TMSComm.h"
#include "transmit/SendPath.h"

#include <QTest>

Q_DECLARE_METATYPE(SendSource)

namespace {

struct Counted {
    qint64 bytes;
    bool operation;
    bool operator==(const Counted &) const = default;
};

struct Heard {
    QByteArray bytes;
    SendSource source;
    bool operator==(const Heard &) const = default;
};

// A port on a line, its send path, and what the path counted and told.
struct PathRig {
    PtyLine line;
    TMSComm port;
    SendPath path{&port};
    QList<Counted> counted;
    QList<Heard> heard;

    PathRig() {
        line.Attach(1);
        port.SetPortOpen(true);
        path.count = [this](qint64 bytes, bool operation) { counted.append({bytes, operation}); };
        QObject::connect(&path, &SendPath::sent, &path,
                         [this](QByteArrayView bytes, SendSource source) { heard.append({bytes.toByteArray(), source}); });
    }
};

}  // namespace

class SendPathTest : public QObject {
    Q_OBJECT
private slots:
    void init() { IsolatePorts(); }

    void aSendIsWrittenCountedOnceAndTold_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<SendSource>("source");
        QTest::newRow("a box with a line break") << QByteArray("AB\r\nC") << SendSource::Manual;
        QTest::newRow("every byte value") << [] {
            QByteArray all;
            for (int b = 0; b < 256; ++b) all += char(b);
            return all;
        }() << SendSource::AutoSend;
        QTest::newRow("one byte of a file") << QByteArray("A") << SendSource::FileMode;
    }
    void aSendIsWrittenCountedOnceAndTold() {
        QFETCH(QByteArray, bytes);
        QFETCH(SendSource, source);
        PathRig rig;
        rig.path.Send(bytes, source);
        QCOMPARE(rig.line.Received(), bytes);
        QCOMPARE(rig.counted, (QList<Counted>{{bytes.size(), true}}));
        QCOMPARE(rig.heard, (QList<Heard>{{bytes, source}}));
    }

    // An empty box still makes a send: counted, but nothing goes out and no
    // listener hears of bytes that were not sent.
    void anEmptySendIsCountedOnly() {
        PathRig rig;
        rig.path.Send({}, SendSource::Manual);
        QCOMPARE(rig.line.Received(), QByteArray());
        QCOMPARE(rig.counted, (QList<Counted>{{0, true}}));
        QVERIFY(rig.heard.isEmpty());
    }

    // A file sent as it is writes piece by piece and counts once at its end.
    void writesAreToldButCountedOnlyWhenAsked() {
        PathRig rig;
        rig.path.Write("abc", SendSource::RawFile);
        rig.path.Write("def", SendSource::RawFile);
        QVERIFY(rig.counted.isEmpty());
        rig.path.Count(6, true);
        QCOMPARE(rig.line.Received(), QByteArray("abcdef"));
        QCOMPARE(rig.counted, (QList<Counted>{{6, true}}));
        QCOMPARE(rig.heard, (QList<Heard>{{"abc", SendSource::RawFile}, {"def", SendSource::RawFile}}));
    }

    // A port the open left closed: the write fails, and the send is neither
    // counted nor told.
    void aFailedWriteIsNotCounted() {
        PathRig rig;
        rig.port.SetPortOpen(false);
        QVERIFY_THROWS_EXCEPTION(Failure, rig.path.Send("AB", SendSource::Manual));
        QVERIFY(rig.counted.isEmpty());
        QVERIFY(rig.heard.isEmpty());
    }

    void theBoxIsShapedByTheSettings_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<int>("ending");
        QTest::addColumn<int>("checksum");
        QTest::addColumn<QByteArray>("wire");  // empty: refused
        using E = Options::LineEnding;
        using C = Options::Checksum;
        QTest::newRow("plain") << QByteArray("AT") << false << int(E::None) << int(C::None) << QByteArray("AT");
        QTest::newRow("text, CR+LF") << QByteArray("AT") << false << int(E::CrLf) << int(C::None)
                                     << QByteArray("AT\r\n");
        QTest::newRow("hex with CRC-16/MODBUS")
            << QByteArray("01 03 00 00 00 0A") << true << int(E::Cr) << int(C::Crc16Modbus)
            << QByteArray::fromHex("01 03 00 00 00 0A C5 CD");
        QTest::newRow("not hex") << QByteArray("01 0G") << true << int(E::None) << int(C::None) << QByteArray();
    }
    void theBoxIsShapedByTheSettings() {
        QFETCH(QByteArray, text);
        QFETCH(bool, hex);
        QFETCH(int, ending);
        QFETCH(int, checksum);
        QFETCH(QByteArray, wire);
        PathRig rig;
        // The cache holds this revision's frame for other settings first: a
        // change of the settings alone must shape it anew.
        rig.path.SetSettings(SendSettings{false, Options::LineEnding::Lf, Options::Checksum::None});
        QCOMPARE(rig.path.ShapedSize(1, text), text.size() + 1);
        rig.path.SetSettings(SendSettings{hex, Options::LineEnding(ending), Options::Checksum(checksum)});
        const bool sent = rig.path.SendShaped(1, text, SendSource::Manual);
        QCOMPARE(sent, !wire.isEmpty());
        QCOMPARE(rig.line.Received(), wire);
        if (sent) QCOMPARE(rig.path.ShapedSize(1, text), wire.size());
        const QList<Counted> counted = sent ? QList<Counted>{{wire.size(), true}} : QList<Counted>();
        QCOMPARE(rig.counted, counted);
    }
};

QTEST_MAIN(SendPathTest)
#include "tst_send_path.moc"
