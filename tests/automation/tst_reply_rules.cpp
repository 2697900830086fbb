// SPDX-License-Identifier: MIT
// Automatic replies over a real line: what the far end sends, what it gets back.
#include "LineRig.h"
#include "text/TextCodec.h"

#include <QSignalSpy>

namespace {

using Kind = PatternText::Kind;

// A rule whose reply is its text with the captures in, in GBK.
AutoReplyRule Rule(Kind kind, const QString &pattern, const QString &reply) {
    AutoReplyRule rule;
    rule.pattern = Pattern::Compile({kind, pattern}, GbkCodec());
    // The lambda is kept in the rule and called after this function has returned, so it holds its
    // own copy of the reply text.
    rule.reply = [reply](const QStringList &captures) -> std::optional<QByteArray> {
        return GbkCodec().FromText(ExpandCaptures(reply, captures));
    };
    return rule;
}

// Makes the rule the rig's whole list, so its index is 0, which is the number badReplyFails
// expects in the failed signal. The rule is moved in; callers read what they still need from it
// beforehand.
void Only(LineRig &rig, AutoReplyRule rule) {
    std::vector<AutoReplyRule> rules;
    rules.push_back(std::move(rule));
    rig.rules.SetRules(std::move(rules));
}

QByteArray Gbk(const char *utf8) { return GbkCodec().FromText(QString::fromUtf8(utf8)); }

// A Modbus read of one register, n, with its CRC.
QByteArray ReadRegister(int n) {
    QByteArray frame = QByteArray::fromHex("01030000" "0001");
    frame[3] = char(n);
    uint16_t crc = 0xFFFF;
    for (const char c : frame) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return frame + char(crc & 0xFF) + char(crc >> 8);
}

}  // namespace

class ReplyRulesTest : public QObject {
    Q_OBJECT
private slots:
    // pieces: what the far end writes, each taken before the next; "~N" is
    // N ms of quiet on the line. frameMs: HEX in frames cut by that gap (0:
    // text, in lines). options: "once", "off", "delay=N".
    void replies_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("frameMs");
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QByteArray>("expected");
        const int text = int(Kind::Text), regex = int(Kind::Regex), hex = int(Kind::Hex);
        const QString none;
        QTest::newRow("text in a line") << text << "OK" << 0 << QByteArrayList{"AT\r\nOK\r\n"} << "go" << none
                                        << QByteArray("go");
        QTest::newRow("text in no line") << text << "OK" << 0 << QByteArrayList{"O\r\nK\r\nNO K\r\n"} << "go" << none
                                         << QByteArray();
        QTest::newRow("text split across reads") << text << "READY" << 0 << QByteArrayList{"RE", "AD", "Y\r\n"} << "go"
                                                 << none << QByteArray("go");
        QTest::newRow("twice in a line: twice") << text << "OK" << 0 << QByteArrayList{"OK OK\r\n"} << "go" << none
                                                << QByteArray("gogo");
        QTest::newRow("overlapping: from the end of the last match")
            << text << "AA" << 0 << QByteArrayList{"AAA\r\n"} << "+" << none << QByteArray("+");
        QTest::newRow("a regex, each match in the line")
            << regex << "T=(\\d)" << 0 << QByteArrayList{"T=1 T=2\r\n"} << "\\1" << none << QByteArray("12");
        QTest::newRow("CR, LF and CR LF end lines") << text << "OK" << 0 << QByteArrayList{"OK\rOK\nOK\r\nOK"} << "+"
                                                    << none << QByteArray("++++");
        QTest::newRow("a prompt with no line end") << text << "login:" << 0 << QByteArrayList{"\r\nhost login: "}
                                                   << "root\r\n" << none << QByteArray("root\r\n");
        QTest::newRow("GBK text") << text << QString::fromUtf8("温度") << 0 << QByteArrayList{Gbk("当前温度=25\r\n")}
                                  << "ok" << none << QByteArray("ok");
        QTest::newRow("GBK text split inside a character")
            << text << QString::fromUtf8("温度") << 0 << QByteArrayList{Gbk("当前温").left(5), Gbk("温度\r\n").mid(1)}
            << "ok" << none << QByteArray("ok");
        QTest::newRow("regex groups in the reply") << regex << "T=(\\d+) H=(\\d+)" << 0
                                                   << QByteArrayList{"T=25 H=40\r\n"} << "H \\2 T \\1" << none
                                                   << QByteArray("H 40 T 25");
        QTest::newRow("regex matches the whole line, not its first part")
            << regex << "^val=(\\d+)$" << 0 << QByteArrayList{"val=12", "3\r\n"} << "\\1" << none << QByteArray("123");
        QTest::newRow("CR LF split across reads is one line end")
            << regex << "^$" << 0 << QByteArrayList{"A\r", "\nB\r\n"} << "empty" << none << QByteArray();
        QTest::newRow("regex that does not match") << regex << "^OK$" << 0 << QByteArrayList{"NOK\r\nOK!\r\n"} << "go"
                                                   << none << QByteArray();
        QTest::newRow("hex with wildcards, a frame") << hex << "01 03 ?? ?? ?? ??" << 20
                                                     << QByteArrayList{QByteArray::fromHex("01030000000AC5CD")}
                                                     << "<\\4>" << none << QByteArray("<0A>");
        QTest::newRow("hex that differs in one byte") << hex << "01 03 ?? ??" << 20
                                                      << QByteArrayList{QByteArray::fromHex("01040000")} << "go" << none
                                                      << QByteArray();
        QTest::newRow("one frame in two reads")
            << hex << "0103000A" << 500 << QByteArrayList{QByteArray::fromHex("0103"), QByteArray::fromHex("000A")}
            << "go" << none << QByteArray("go");
        QTest::newRow("a gap between: two frames")
            << hex << "03 00" << 10
            << QByteArrayList{QByteArray::fromHex("0103"), "~40", QByteArray::fromHex("000A")} << "go" << none
            << QByteArray();
        QTest::newRow("each frame") << hex << "AA" << 10 << QByteArrayList{"\xAA", "~40", "\xAA", "~40", "\xAA"} << "+"
                                    << none << QByteArray("+++");
        QTest::newRow("a regex on the last frame, ended by the gap alone")
            << regex << "^A(.)C$" << 20 << QByteArrayList{"ABC"} << "\\1" << none << QByteArray("B");
        QTest::newRow("hex over a line of text") << hex << "4F 4B" << 0 << QByteArrayList{"OK\r\n"} << "go" << none
                                                 << QByteArray("go");
        QTest::newRow("once: the next match gets nothing")
            << text << "OK" << 0 << QByteArrayList{"OK\r\n", "OK\r\n"} << "go" << "once" << QByteArray("go");
        QTest::newRow("a rule that is off") << text << "OK" << 0 << QByteArrayList{"OK\r\n"} << "go" << "off"
                                            << QByteArray();
        QTest::newRow("after its delay") << text << "OK" << 0 << QByteArrayList{"OK\r\n"} << "go" << "delay=150"
                                         << QByteArray("go");
    }
    void replies() {
        QFETCH(int, kind);
        QFETCH(QString, pattern);
        QFETCH(int, frameMs);
        QFETCH(QByteArrayList, pieces);
        QFETCH(QString, reply);
        QFETCH(QString, options);
        QFETCH(QByteArray, expected);
        LineRig rig;
        if (frameMs) rig.Frames(frameMs);
        AutoReplyRule rule = Rule(Kind(kind), pattern, reply);
        QVERIFY2(rule.pattern.Valid(), qPrintable(rule.pattern.Error()));
        rule.once = options == QLatin1String("once");
        rule.enabled = options != QLatin1String("off");
        if (options.startsWith(QLatin1String("delay="))) rule.delayMs = options.mid(6).toInt();
        const int delayMs = rule.delayMs;
        Only(rig, std::move(rule));

        QElapsedTimer sinceLast;
        for (const QByteArray &piece : pieces) {
            if (piece.startsWith('~')) {
                // The quiet on the line is what the row is about.
                QTest::qWait(piece.mid(1).toInt());
                continue;
            }
            sinceLast.start();
            QVERIFY(rig.Arrive(piece));
        }
        QVERIFY(rig.Until([&] { return rig.far.size() >= expected.size(); }));
        if (delayMs) QVERIFY(sinceLast.elapsed() >= delayMs);
        QCOMPARE(rig.FarAfter(200), expected);
    }

    // Each request is answered once, whatever the display makes of the
    // stream: requests with no line end shown as text (one line that never
    // ends), or requests that follow the reply at once, inside one frame gap.
    // paceMs: the far end's pause after each reply.
    void eachRequestAnswered_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("frameMs");
        QTest::addColumn<int>("paceMs");
        QTest::addColumn<int>("requests");
        const QString modbus = QStringLiteral("01 03 ?? ?? 00 01 ?? ??");
        QTest::newRow("hex requests shown as text, 20 ms apart") << int(Kind::Hex) << modbus << 0 << 20 << 20;
        QTest::newRow("hex requests in 10 ms frames, back to back") << int(Kind::Hex) << modbus << 10 << 0 << 50;
        QTest::newRow("text requests in 10 ms frames, back to back")
            << int(Kind::Text) << QStringLiteral("GET") << 10 << 0 << 50;
    }
    void eachRequestAnswered() {
        QFETCH(int, kind);
        QFETCH(QString, pattern);
        QFETCH(int, frameMs);
        QFETCH(int, paceMs);
        QFETCH(int, requests);
        LineRig rig;
        if (frameMs) rig.Frames(frameMs);
        Only(rig, Rule(Kind(kind), pattern, "+"));
        for (int i = 0; i < requests; ++i) {
            rig.line.Send(Kind(kind) == Kind::Hex ? ReadRegister(i) : QByteArray("GET"));
            QVERIFY2(rig.Until([&] { return rig.far.size() > i; }, 2000), qPrintable(QString::number(i)));
            if (paceMs) QTest::qWait(paceMs);  // the pause is what the row is about
        }
        QCOMPARE(rig.FarAfter(100), QByteArray(requests, '+'));
    }

    // The far end echoes all it gets: the reply comes back, matches its own
    // rule, and must not be answered. The far end's own line still is.
    void echoedReplyDoesNotLoop() {
        LineRig rig;
        Only(rig, Rule(Kind::Text, "ping", "ping\r\n"));
        QSignalSpy replied(&rig.rules, &ReplyRules::replied);
        // How much of rig.far has been sent back already, so that each byte is echoed once. It
        // lives outside the lambda because echo runs twice.
        qsizetype echoed = 0;
        // Plays the echoing far end for ms. Until calls the condition between its reads, so
        // whatever was just read goes back at once.
        const auto echo = [&](int ms) {
            QElapsedTimer t;
            t.start();
            return rig.Until([&] {
                if (rig.far.size() > echoed) rig.line.Send(rig.far.mid(echoed));
                echoed = rig.far.size();
                return t.elapsed() >= ms;
            });
        };
        QVERIFY(rig.Arrive("ping\r\n"));
        QVERIFY(echo(400));
        // If the echo had been answered, a second "ping" would stand here after the first.
        QCOMPARE(rig.far, QByteArray("ping\r\n"));
        QCOMPARE(replied.size(), 1);
        // The same bytes as the echo, but written by the far end itself: ignoring the echo must
        // not use up the rule or hide this line.
        QVERIFY(rig.Arrive("ping\r\n"));
        QVERIFY(echo(400));
        QCOMPARE(rig.far, QByteArray("ping\r\nping\r\n"));
        QCOMPARE(replied.size(), 2);
    }

    // A far end that does not echo and whose next frame begins as the reply
    // did: those bytes are its own, and matched.
    void farEndBytesLikeTheReplyAreMatched() {
        LineRig rig;
        rig.Frames(10);
        AutoReplyRule rule = Rule(Kind::Hex, "01 03 ?? ??", QString());
        // The reply fits the rule's own pattern and shares its first two bytes, 01 03, with the
        // request, so a request could be taken for the start of an echo.
        rule.reply = [](const QStringList &) { return std::optional<QByteArray>(QByteArray::fromHex("0103022A")); };
        Only(rig, std::move(rule));
        const QByteArray request = QByteArray::fromHex("0103000A");
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(rig.Arrive(request));
            // Each reply is four bytes, so this waits for the i-th reply before the next request
            // goes out.
            QVERIFY(rig.Until([&] { return rig.far.size() >= 4 * i; }));
            QTest::qWait(20);  // the next request a frame of its own
        }
        QCOMPARE(rig.FarAfter(100), QByteArray::fromHex("0103022A").repeated(3));
    }

    // A far end that asks and never reads: the program holds no more than
    // the bound and a reply, the replies beyond are dropped and counted, and
    // what the far end reads at last is whole replies, one a request or a drop.
    void repliesWaitForTheFarEndToRead() {
        LineRig rig;
        const QByteArray reply = QByteArray(1023, 'r') + '\n';
        AutoReplyRule rule = Rule(Kind::Text, "GO", QString());
        rule.reply = [reply](const QStringList &) { return std::optional<QByteArray>(reply); };
        Only(rig, std::move(rule));
        QSignalSpy replied(&rig.rules, &ReplyRules::replied);
        qint64 most = 0;
        QObject::connect(&rig.rules, &ReplyRules::replied, [&] { most = std::max(most, rig.sends.Queued()); });
        constexpr int kRequests = 500;
        rig.line.Send(QByteArray("GO\r\n").repeated(kRequests));
        QTRY_COMPARE(rig.taken, 4 * kRequests);
        QTRY_VERIFY(rig.rules.Dropped() > 0);
        QVERIFY2(most <= ReplyRules::kQueuedBytes + reply.size(), qPrintable(QString::number(most)));
        QVERIFY(rig.Until([&] { return replied.size() + rig.rules.Dropped() == kRequests; }));
        const QByteArray far = rig.FarAfter(200);
        QCOMPARE(far, reply.repeated(replied.size()));
    }

    // A far end that echoes late or with a prompt brings the reply back where
    // the echo guard does not know it: the rule answers itself, and is paused
    // after a run of such answers.
    void ruleAnsweringItselfIsPaused_data() {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("echo behind a prompt") << QByteArray("> ") << 0;
        QTest::newRow("echo after 80 ms") << QByteArray() << 80;
    }
    void ruleAnsweringItselfIsPaused() {
        QFETCH(QByteArray, prefix);
        QFETCH(int, delayMs);
        LineRig rig;
        Only(rig, Rule(Kind::Text, "ping", "ping\r\n"));
        QSignalSpy replied(&rig.rules, &ReplyRules::replied);
        QSignalSpy paused(&rig.rules, &ReplyRules::paused);
        QElapsedTimer t;
        t.start();
        QList<std::pair<qint64, QByteArray>> due;
        qsizetype seen = 0;
        QVERIFY(rig.Arrive("ping\r\n"));
        QVERIFY(rig.Until([&] {
            if (rig.far.size() > seen) {
                due.append({t.elapsed() + delayMs, prefix + rig.far.mid(seen)});
                seen = rig.far.size();
            }
            while (!due.isEmpty() && due.front().first <= t.elapsed()) rig.line.Send(due.takeFirst().second);
            return !paused.isEmpty() || t.elapsed() > 8000;
        }));
        QCOMPARE(paused.size(), 1);
        QVERIFY(rig.rules.Paused(0));
        // The far end's own request, then its echoes, each answered until the run is too long.
        QCOMPARE(replied.size(), ReplyRules::kLoopFires + 1);
        QVERIFY(rig.Arrive("ping\r\n"));
        QCOMPARE(rig.FarAfter(150).size(), seen);
    }

    // A pattern that backtracks without end on each line is cut short, and
    // said; the other rules answer as ever.
    void slowRegexIsCutShort() {
        LineRig rig;
        std::vector<AutoReplyRule> rules;
        rules.push_back(Rule(Kind::Regex, "(a+)+$", "bad"));
        rules.push_back(Rule(Kind::Text, "OK", "ok"));
        rig.rules.SetRules(std::move(rules));
        QSignalSpy cut(&rig.rules, &ReplyRules::cutShort);
        QVERIFY(rig.Arrive((QByteArray(30, 'a') + "b\r\n").repeated(200) + "OK\r\n"));
        QVERIFY(rig.Until([&] { return rig.far.size() >= 2; }));
        QCOMPARE(rig.FarAfter(100), QByteArray("ok"));
        QVERIFY(!cut.isEmpty());
        QCOMPARE(cut.at(0).at(0).toInt(), 0);
        QVERIFY(rig.rules.CutShort(0) > 0);
        QCOMPARE(rig.rules.CutShort(1), 0);
    }

    // A reply whose content cannot be made says so and sends nothing.
    void badReplyFails() {
        LineRig rig;
        AutoReplyRule rule = Rule(Kind::Text, "OK", QString());
        rule.reply = [](const QStringList &) { return std::optional<QByteArray>(); };
        Only(rig, std::move(rule));
        QSignalSpy failed(&rig.rules, &ReplyRules::failed);
        QVERIFY(rig.Arrive("OK\r\n"));
        QTRY_COMPARE(failed.size(), 1);
        // The signal carries the rule's index and then a message, which must not be empty.
        QCOMPARE(failed.at(0).at(0).toInt(), 0);
        QVERIFY(!failed.at(0).at(1).toString().isEmpty());
        QCOMPARE(rig.FarAfter(100), QByteArray());
    }

    // The port closes with a reply waiting for its delay: it never goes.
    void resetDropsWaitingReplies() {
        LineRig rig;
        AutoReplyRule rule = Rule(Kind::Text, "OK", "late");
        rule.delayMs = 100;
        Only(rig, std::move(rule));
        QSignalSpy fired(&rig.rules, &ReplyRules::fired);
        QVERIFY(rig.Arrive("OK\r\n"));
        // The match is reported at once, while the reply still waits for its 100 ms. This shows
        // that Reset has something to drop.
        QCOMPARE(fired.size(), 1);
        rig.rules.Reset();
        // 300 ms is well past the delay, so a reply that had survived the Reset would have
        // arrived.
        QCOMPARE(rig.FarAfter(300), QByteArray());
    }
};

QTEST_MAIN(ReplyRulesTest)
#include "tst_reply_rules.moc"
