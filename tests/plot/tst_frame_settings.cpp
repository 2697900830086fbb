// SPDX-License-Identifier: MIT
// The frame settings as typed into the plot window.
#include "plot/FrameSettings.h"

#include <QTest>

using Field = FrameFormat::Field;
Q_DECLARE_METATYPE(std::vector<Field>)

class FrameSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void header_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("spaced pairs") << "AA 55" << true << QByteArray("\xAA\x55");
        QTest::newRow("0x and commas, lower case") << "0xaa,0x55" << true << QByteArray("\xAA\x55");
        QTest::newRow("run together") << "aa55" << true << QByteArray("\xAA\x55");
        QTest::newRow("empty: no header") << "  " << true << QByteArray();
        QTest::newRow("not a digit") << "AZ 55" << false << QByteArray();
        QTest::newRow("odd digit") << "AA 5" << false << QByteArray();
        QTest::newRow("a pair split") << "A A" << false << QByteArray();
        QTest::newRow("beyond Latin-1") << QStringLiteral("ＡＡ") << false << QByteArray();
    }
    void header() {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> parsed = ParseFrameHeader(typed);
        QCOMPARE(parsed.has_value(), ok);
        if (ok) QCOMPARE(*parsed, bytes);
    }

    void fields_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<std::vector<Field>>("fields");
        QTest::newRow("one of each")
            << "int8 uint8 int16 uint16 int32 uint32 float32" << true
            << std::vector{Field::Int8, Field::UInt8, Field::Int16, Field::UInt16, Field::Int32, Field::UInt32,
                           Field::Float32};
        QTest::newRow("repeated, commas, any case") << "Float32*3, INT16" << true
                                                    << std::vector{Field::Float32, Field::Float32, Field::Float32,
                                                                   Field::Int16};
        std::vector<Field> most(32, Field::UInt8);
        most[30] = most[31] = Field::Int8;
        QTest::newRow("32 fields") << "uint8*30 int8*2" << true << most;
        QTest::newRow("33 fields") << "uint8*30 int8*3" << false << std::vector<Field>{};
        QTest::newRow("unknown type") << "float64" << false << std::vector<Field>{};
        QTest::newRow("count zero") << "int8*0" << false << std::vector<Field>{};
        QTest::newRow("count not a number") << "int8*x" << false << std::vector<Field>{};
        QTest::newRow("nothing") << " , " << false << std::vector<Field>{};
    }
    void fields() {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(std::vector<Field>, fields);
        const auto parsed = ParseFrameFields(typed);
        QCOMPARE(parsed.has_value(), ok);
        if (!ok) return;
        QVERIFY(*parsed == fields);
    }
};

QTEST_MAIN(FrameSettingsTest)
#include "tst_frame_settings.moc"
