// SPDX-License-Identifier: MIT
// Patterns as the user writes them: what they refuse and why, what they find
// in a stream that comes in pieces, and how a reply takes their captures.
#include "automation/Pattern.h"
#include "text/TextCodec.h"

#include <QTest>

using Kind = PatternText::Kind;

// Each test is a table: the _data slot adds rows and the slot of the same name runs once for each.
// compile checks what a pattern refuses, stream feeds a compiled pattern piece by piece through
// one PatternStream, and expand puts a fixed list of captures into reply texts. Kinds travel
// through the tables as int and are cast back to Kind in the test.
class PatternTest : public QObject {
    Q_OBJECT
private slots:
    // error: what the message must name; empty for a valid pattern.
    void compile_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("error");
        const int text = int(Kind::Text), regex = int(Kind::Regex), hex = int(Kind::Hex);
        QTest::newRow("hex with blanks") << hex << "01 03 ?? ??" << QString();
        QTest::newRow("hex without blanks, 0x and commas") << hex << "0x01,0x03????" << QString();
        // The expected text includes the quotes, so the message must quote the bad part itself,
        // here 0G, and not just say that the pattern is wrong.
        QTest::newRow("hex: a bad digit") << hex << "01 0G ??" << "\"0G\"";
        QTest::newRow("hex: an odd digit at the end") << hex << "01 03 3" << "\"3\"";
        QTest::newRow("hex: half a wildcard") << hex << "01 ?3" << "\"?3\"";
        QTest::newRow("hex: 0x and nothing") << hex << "01 0x" << "\"0x\"";
        QTest::newRow("hex: blanks only") << hex << "  " << QStringLiteral("为空");
        // The expected message is asked of QRegularExpression here, so the row holds whatever
        // wording the Qt in use gives.
        QTest::newRow("regex: unclosed group") << regex << "OK(" << QRegularExpression("OK(").errorString();
        QTest::newRow("text: empty") << text << "" << QStringLiteral("为空");
    }
    void compile() {
        QFETCH(int, kind);
        QFETCH(QString, pattern);
        QFETCH(QString, error);
        const Pattern p = Pattern::Compile({Kind(kind), pattern}, GbkCodec());
        QCOMPARE(p.Valid(), error.isEmpty());
        // For a valid row error is empty, and every string contains the empty one, so only the
        // check of Valid() above counts there.
        QVERIFY2(p.Error().contains(error), qPrintable(p.Error()));
    }

    // pieces: the stream as it comes; bytes before the first "|" came
    // before the stream was armed. captures: of the first match, joined by
    // ","; empty when none is found.
    void stream_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QString>("captures");
        const int text = int(Kind::Text), regex = int(Kind::Regex), hex = int(Kind::Hex);
        QTest::newRow("text across pieces") << text << "OK" << false << QByteArrayList{"|", "xO", "Ky"} << "OK";
        QTest::newRow("text byte by byte") << text << "READY" << false << QByteArrayList{"|", "R", "E", "A", "D", "Y"}
                                           << "READY";
        // "O" has no bar and is fed before arming; "|K" arms first and then feeds "K". The stream
        // holds "OK" in all, but a match may not reach back over the Rearm.
        QTest::newRow("before arming does not count") << text << "OK" << false << QByteArrayList{"O", "|K", "!"}
                                                      << "";
        // The first character is E5 B0 B1 in UTF-8 and the cut falls after B0, so decoding each
        // piece by itself would lose it.
        QTest::newRow("UTF-8 text split inside a character")
            << text << QString::fromUtf8("就绪") << true
            << QByteArrayList{"|", QByteArray("\xE5\xB0"), QByteArray("\xB1\xE7\xBB\xAA")} << QString::fromUtf8("就绪");
        QTest::newRow("hex wildcards across pieces")
            << hex << "01 ?? 03 ??" << false << QByteArrayList{"|\x01", "\x02", "\x03\x04"} << "01 02 03 04,02,04";
        // The stream is 01 02 03 03 01: both bytes come, but 03 never follows 01 directly.
        QTest::newRow("hex that never comes") << hex << "01 03" << false << QByteArrayList{"|\x01\x02\x03", "\x03\x01"}
                                              << "";
        // The first piece ends at "10.", where the pattern still lacks a digit after the dot, so
        // the match can only be made once "0" arrives.
        QTest::newRow("regex across pieces, with groups")
            << regex << "IP=(\\d+\\.\\d+)" << false << QByteArrayList{"|WIFI GOT IP=10.", "0\r\n"} << "IP=10.0,10.0";
        QTest::newRow("regex ^ at a line start") << regex << "^OK" << false << QByteArrayList{"|NOK\r\n", "OK"}
                                                 << "OK";
    }
    void stream() {
        QFETCH(int, kind);
        QFETCH(QString, pattern);
        QFETCH(bool, utf8);
        QFETCH(QByteArrayList, pieces);
        QFETCH(QString, captures);
        const Pattern p = Pattern::Compile({Kind(kind), pattern}, utf8 ? Utf8Codec() : GbkCodec());
        QVERIFY2(p.Valid(), qPrintable(p.Error()));
        PatternStream s(p);
        std::optional<QStringList> found;
        bool armed = false;
        // A copy, because the piece that holds the bar is cut down to what follows it.
        for (QByteArray piece : pieces) {
            if (!armed) {
                const qsizetype bar = piece.indexOf('|');
                if (bar < 0) {
                    s.Feed(piece);
                    continue;
                }
                // What this finds is dropped on purpose: bytes before the bar are from before the
                // arming.
                s.Feed(piece.left(bar));
                s.Rearm();
                armed = true;
                piece = piece.mid(bar + 1);
            }
            // After the first match nothing more is fed, so a later match can't replace its
            // captures.
            if (!found) found = s.Feed(piece);
        }
        QCOMPARE(found ? found->join(QLatin1Char(',')) : QString(), captures);
    }

    void expand_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("groups in any order") << "\\2-\\1 (\\0)" << "b-a (ab)";
        QTest::newRow("a group that is not there") << "[\\9]" << "[]";
        // In the text itself this is two backslashes and a 1. The pair becomes one backslash, and
        // the 1 after it is plain text, not a capture number.
        QTest::newRow("an escaped backslash") << "\\\\1" << "\\1";
        QTest::newRow("other backslashes stay") << "a\\n\\" << "a\\n\\";
    }
    void expand() {
        QFETCH(QString, reply);
        QFETCH(QString, expanded);
        // The list is laid out as a match gives it: index 0 the whole, "ab", then the groups "a"
        // and "b". Index 9 lies past its end and expands to nothing.
        QCOMPARE(ExpandCaptures(reply, {"ab", "a", "b"}), expanded);
    }
};

QTEST_MAIN(PatternTest)
#include "tst_pattern.moc"
