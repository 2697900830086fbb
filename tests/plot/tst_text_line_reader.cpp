// SPDX-License-Identifier: MIT
#include "plot/TextLineReader.h"
#include "text/TextCodec.h"

#include "ReaderLog.h"

#include <QTest>

class TextLineReaderTest : public QObject {
    Q_OBJECT

private slots:
    void linesAsSamples_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("samples");
        QTest::addColumn<int>("bad");
        QTest::addColumn<QString>("names");  // joined by "|"

        QTest::newRow("plain CSV") << QByteArray("1,2,3\n4,5,6\n") << QByteArray("1,2,3;4,5,6") << 0 << "";
        QTest::newRow("spaces, tabs, blanks round commas")
            << QByteArray("1 2\t3\n  4 ,\t5 , 6  \n") << QByteArray("1,2,3;4,5,6") << 0 << "";
        QTest::newRow("LF, CR LF, CR; an unended line waits")
            << QByteArray("1\r\n2\r3\n\r\n4") << QByteArray("1;2;3") << 0 << "";
        QTest::newRow("exponents, signs, points")
            << QByteArray("1e3,-2.5E-2,+7,.5,-.25,1.,-0\n") << QByteArray("1000,-0.025,7,0.5,-0.25,1,-0") << 0 << "";
        QTest::newRow("nan and inf") << QByteArray("nan,inf,-inf,NaN,Infinity,-nan\n")
                                     << QByteArray("nan,inf,-inf,nan,inf,nan") << 0 << "";
        QTest::newRow("too large and too small") << QByteArray("1e400 -1e400 1e-400\n") << QByteArray("inf,-inf,0") << 0
                                                 << "";
        QTest::newRow("a field left out; a comma at the end")
            << QByteArray("1,,3\n,2\n1,2,\n") << QByteArray("1,nan,3;nan,2;1,2") << 0 << "";
        QTest::newRow("Arduino labels go by name")
            << QByteArray("a:1,b:2\nb:3\n") << QByteArray("1,2;nan,3") << 0 << "a|b";
        QTest::newRow("one name a line") << QByteArray("temp:21\nhum:40\ntemp:22\n") << QByteArray("21;nan,40;22") << 0
                                         << "temp|hum";
        QTest::newRow("= and a blank after the colon")
            << QByteArray("x=1 y: 2\n") << QByteArray("1,2") << 0 << "x|y";
        QTest::newRow("FireWater prefix names no channel")
            << QByteArray("channels: 1.5,2.25\nimu:3,4\n") << QByteArray("1.5,2.25;3,4") << 0 << "";
        QTest::newRow("CSV header names by place")
            << QByteArray("time,temp\n1,2\ntemp:5\n") << QByteArray("1,2;nan,5") << 0 << "time|temp";
        QTest::newRow("names that head no such line are forgotten")
            << QByteArray("Booting sensors\n1,2,3\n") << QByteArray("1,2,3") << 0 << "";
        QTest::newRow("blank lines and text are no samples")
            << QByteArray("\n\n \t \nhello\nStatus: OK\n") << QByteArray("") << 0 << "";
        QTest::newRow("number-like garbage and mixed lines are bad")
            << QByteArray("1.5V,2\n1.2.3\n0x1F\n3 sensors found\na:12:30\n7\n") << QByteArray("7") << 5 << "";
        QTest::newRow("a time of day is no label") << QByteArray("12:30 21.5\n") << QByteArray("") << 1 << "";
        QTest::newRow("stray bytes are no number and no name")
            << QByteArray("\x01\xff\x7f 9\n\xfe\xfe\n8\n", 11) << QByteArray("8") << 1 << "";
        QTest::newRow("an overlong line is dropped as bad")
            << QByteArray(70000, '1') + "\n5\n" + QByteArray(70000, ' ') + "\r6\r" << QByteArray("5;6") << 2 << "";
        QTest::newRow("past 32 fields left out")
            << QByteArray("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34\n")
            << QByteArray("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32") << 0
            << "";
        QTest::newRow("UTF-8 names") << QByteArray("温度:21,湿度:40\n") << QByteArray("21,40") << 0 << "温度|湿度";
    }
    void linesAsSamples() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, samples);
        QFETCH(int, bad);
        QFETCH(QString, names);
        for (const auto feed : {FeedWhole, FeedBytes}) {
            TextLineReader reader(Utf8Codec());
            ReaderLog log(reader);
            feed(reader, bytes, 0);
            QCOMPARE(log.samples, samples);
            QCOMPARE(reader.Good(), log.times.size());
            QCOMPARE(reader.Bad(), bad);
            QCOMPARE(reader.Names().join('|'), names);
        }
    }

    void namesInTheCodecGiven() {
        TextLineReader reader(GbkCodec());
        FeedWhole(reader, "\xce\xc2\xb6\xc8:21\n");  // 温度 in GBK
        QCOMPARE(reader.Names(), QStringList{"温度"});
        const quint64 version = reader.NamesVersion();
        FeedWhole(reader, "\xce\xc2\xb6\xc8:22\n");
        QCOMPARE(reader.NamesVersion(), version);
        reader.SetCodec(Utf8Codec());
        QVERIFY(reader.NamesVersion() != version);
        QVERIFY(reader.Names().front() != "温度");
    }

    // Channels past the 32 held are counted, so the window can say so.
    void channelsLeftOut_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("leftOut");
        const auto numbers = [](int n) {
            QByteArray line;
            for (int i = 1; i <= n; ++i) line += QByteArray::number(i) + ' ';
            return line + '\n';
        };
        const auto names = [](int from, int to) {
            QByteArray lines;
            for (int i = from; i <= to; ++i) lines += "ch" + QByteArray::number(i) + ":1\n";
            return lines;
        };
        QTest::newRow("32 fields") << numbers(32) << 0;
        QTest::newRow("34 fields") << numbers(34) << 2;
        QTest::newRow("the widest line counts") << numbers(35) + numbers(33) << 3;
        QTest::newRow("40 names, a line each") << names(1, 40) << 8;
        QTest::newRow("a name refused again counts once") << names(1, 33) + names(33, 33) << 1;
        QTest::newRow("a bad line is no channel") << numbers(40).replace("40", "4x0") << 0;
    }
    void channelsLeftOut() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, leftOut);
        for (const auto feed : {FeedWhole, FeedBytes}) {
            TextLineReader reader(Utf8Codec());
            feed(reader, bytes, 0);
            QCOMPARE(reader.LeftOut(), leftOut);
        }
    }

    // A sample has the time of the piece that ended its line.
    void timeOfTheLineEnd() {
        TextLineReader reader(Utf8Codec());
        ReaderLog log(reader);
        FeedWhole(reader, "1\n2", 5);
        FeedWhole(reader, "\r", 9);
        FeedWhole(reader, "\n3\n", 12);
        QCOMPARE(log.samples, QByteArray("1;2;3"));
        QCOMPARE(log.times, (QList<qint64>{5, 9, 12}));
    }
};

QTEST_GUILESS_MAIN(TextLineReaderTest)
#include "tst_text_line_reader.moc"
