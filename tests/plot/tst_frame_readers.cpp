// SPDX-License-Identifier: MIT
#include "plot/FrameReader.h"
#include "plot/JustFloatReader.h"

#include "ReaderLog.h"

#include <QTest>

namespace {

// "AA55 i16 u8 be crc16 fields": the header in hex ("-" for none), the
// fields, then the byte order, the check and what it covers, if not the defaults.
FrameFormat Format(const QString &layout) {
    using F = FrameFormat::Field;
    FrameFormat f;
    const QStringList words = layout.split(' ', Qt::SkipEmptyParts);
    if (words.front() != "-") f.header = QByteArray::fromHex(words.front().toLatin1());
    for (const QString &w : words.mid(1)) {
        if (w == "i8") f.fields.push_back(F::Int8);
        else if (w == "u8") f.fields.push_back(F::UInt8);
        else if (w == "i16") f.fields.push_back(F::Int16);
        else if (w == "u16") f.fields.push_back(F::UInt16);
        else if (w == "i32") f.fields.push_back(F::Int32);
        else if (w == "u32") f.fields.push_back(F::UInt32);
        else if (w == "f32") f.fields.push_back(F::Float32);
        else if (w == "be") f.bigEndian = true;
        else if (w == "sum8") f.check = FrameFormat::Check::Sum8;
        else if (w == "xor8") f.check = FrameFormat::Check::Xor8;
        else if (w == "crc16") f.check = FrameFormat::Check::Crc16Modbus;
        else if (w == "fields") f.checkHeader = false;
        else qFatal("no such word in a frame format: %s", qPrintable(w));
    }
    return f;
}

QByteArray Hex(const char *hex) { return QByteArray::fromHex(hex); }

// JustFloat frames of the values given, each frame's values joined by ",".
QByteArray JustFloat(const QString &frames) {
    QByteArray out;
    for (const QString &frame : frames.split(';')) {
        for (const QString &v : frame.split(',')) {
            const float f = v.toFloat();
            out.append(reinterpret_cast<const char *>(&f), 4);  // little endian, as the tests' hosts are
        }
        out.append(Hex("0000807f"));
    }
    return out;
}

}  // namespace

class FrameReadersTest : public QObject {
    Q_OBJECT

private slots:
    void binaryFrames_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("samples");
        QTest::addColumn<int>("bad");

        QTest::newRow("every type, little endian")
            << "AA55 i8 u8 i16 u16 i32 u32 f32"
            << Hex("aa55 ff ff 0080 ffff ffffff7f 00000080 0000c03f") << QByteArray("-1,255,-32768,65535,2147483647,2147483648,1.5") << 0;
        QTest::newRow("every type, big endian")
            << "AA55 i8 u8 i16 u16 i32 u32 f32 be"
            << Hex("aa55 80 7f 8000 fffe 7fffffff 80000000 3fc00000") << QByteArray("-128,127,-32768,65534,2147483647,2147483648,1.5") << 0;
        QTest::newRow("bytes before, between and after frames skipped")
            << "AA55 i16" << Hex("0011aa aa550100 55aa aa550200 aa") << QByteArray("1;2") << 0;
        // The check covers the header: SUM8 of aa 55 01 00 ff ff is fe.
        QTest::newRow("SUM8 good, then bad, then good")
            << "AA55 i16 i16 sum8" << Hex("aa550100ffff fe aa550100ffff ff aa5502000000 01") << QByteArray("1,-1;2,0") << 1;
        QTest::newRow("XOR8") << "AA55 i16 i16 xor8" << Hex("aa5501000200 fc aa5501000200 fd") << QByteArray("1,2") << 1;
        QTest::newRow("CRC-16/MODBUS low byte first")
            << "AA55 i16 i16 crc16" << Hex("aa5501000200 1481 aa5501000200 8114") << QByteArray("1,2") << 1;
        QTest::newRow("check over the fields alone")
            << "AA55 i16 i16 crc16 fields" << Hex("aa5501000200 00b8 aa5501000200 1481") << QByteArray("1,2") << 1;
        QTest::newRow("SUM8 over the fields alone") << "AA55 i16 i16 sum8 fields" << Hex("aa550100ffff ff") << QByteArray("1,-1") << 0;
        // A frame cut short: the next frame's header is inside its payload.
        QTest::newRow("header inside a bad frame's payload")
            << "AA55 i16 i16 sum8" << Hex("aa55 aa550300 0400 06") << QByteArray("3,4") << 1;
        // Header-like bytes all through a corrupt stretch count as one bad frame.
        QTest::newRow("one bad stretch counted once")
            << "AA55 i16 sum8" << Hex("aa55aa55aa55 aa5501 00 00") << QByteArray("1") << 1;
        QTest::newRow("a header inside a good frame is payload")
            << "AA55 u8 u8 sum8" << Hex("aa55aa55 fe aa550102 02") << QByteArray("170,85;1,2") << 0;
        // With no header a stray byte is a frame that fails its check.
        QTest::newRow("no header: the check finds the frames")
            << "- u8 u8 xor8" << Hex("0102 03 ff 0506 03 0708 0f") << QByteArray("1,2;5,6;7,8") << 1;
        QTest::newRow("a frame begun waits for its rest") << "AA55 i16" << Hex("aa550100 aa5502") << QByteArray("1") << 0;
    }
    void binaryFrames() {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, samples);
        QFETCH(int, bad);
        for (const auto feed : {FeedWhole, FeedBytes}) {
            FrameReader reader(Format(format));
            ReaderLog log(reader);
            feed(reader, bytes, 0);
            QCOMPARE(log.samples, samples);
            QCOMPARE(reader.Bad(), bad);
        }
    }

    void justFloat_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("samples");
        QTest::addColumn<int>("bad");

        QTest::newRow("from the first frame") << JustFloat("1,2;3,4;5,6") << QByteArray("1,2;3,4;5,6") << 0;
        QTest::newRow("cut at the start") << JustFloat("1,2;3,4;5,6").mid(3) << QByteArray("3,4;5,6") << 0;
        QTest::newRow("cut at a value's step") << JustFloat("1,2,3;4,5,6;7,8,9").mid(4) << QByteArray("4,5,6;7,8,9") << 0;
        QTest::newRow("a byte lost")
            << JustFloat("1,2;3,4;5,6;7,8").remove(25, 1) << QByteArray("1,2;3,4;7,8") << 1;
        QTest::newRow("the channels change") << JustFloat("1,2;3,4;5,6,7;8,9,10") << QByteArray("1,2;3,4;8,9,10") << 1;
        QTest::newRow("+inf once the length is known") << JustFloat("1,2;inf,3;4,inf") << QByteArray("1,2;inf,3;4,inf") << 0;
        QTest::newRow("32 channels")
            << JustFloat("0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31;"
                         "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31")
            << QByteArray("0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31;"
                          "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31")
            << 0;
        QTest::newRow("more than 32 values between tails")
            << JustFloat("1,2;3,4") + QByteArray(200, '\x01') + JustFloat("5,6;7,8") << QByteArray("1,2;3,4;7,8") << 1;
    }
    void justFloat() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, samples);
        QFETCH(int, bad);
        for (const auto feed : {FeedWhole, FeedBytes}) {
            JustFloatReader reader;
            ReaderLog log(reader);
            feed(reader, bytes, 0);
            QCOMPARE(log.samples, samples);
            QCOMPARE(reader.Bad(), bad);
        }
    }
};

QTEST_GUILESS_MAIN(FrameReadersTest)
#include "tst_frame_readers.moc"
