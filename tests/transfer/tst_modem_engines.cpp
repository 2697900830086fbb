// SPDX-License-Identifier: MIT
// The XMODEM and YMODEM engines against each other and against a far end
// scripted byte by byte, on a clock the test moves: no waits.
#include "transfer/ModemReceive.h"
#include "transfer/ModemSend.h"
#include "transfer/ReceivedFile.h"

#include <QTest>

#include <cstring>

using namespace modem;

namespace {

// Repeatable pseudo-random bytes: the same n and seed give the same data. A shorter pattern is the
// start of a longer one with the same seed, except that its last byte may have been replaced.
// ymodemBatchEdges relies on this when it cuts one file into two blocks.
QByteArray Pattern(qsizetype n, int seed = 1) {
    QByteArray b(n, '\0');
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (char &c : b) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat after a short
        // period.
        c = char(x >> 16);
    }
    // Data that ends in 0x1A would lose it to "strip trailing 0x1A".
    if (n > 0 && b.back() == kSub) b.back() = 'x';
    return b;
}

// Makes a file to send out of bytes in memory. The read position lives behind a shared pointer, so
// copies of the read function go on from one common place; a position held by value would start
// over in each copy. The file can be read through only once.
Outgoing FromBytes(const QString &name, std::shared_ptr<QByteArray> bytes, qint64 mtime = 0) {
    auto at = std::make_shared<qint64>(0);
    Outgoing o;
    o.name = name;
    o.size = bytes->size();
    o.mtime = mtime;
    o.read = [bytes, at](char *to, qint64 max) {
        // Near the end fewer bytes than asked for are returned, and then none: for 100 bytes and a
        // max of 128 the first call gives 100, the next 0.
        const qint64 n = std::min<qint64>(max, bytes->size() - *at);
        memcpy(to, bytes->constData() + *at, size_t(n));
        *at += n;
        return n;
    };
    return o;
}

// What the receiver's sink was given.
struct Written {
    QList<Header> headers;
    QList<QByteArray> files;
    // The bytes of the current file. begin empties it but finish does not, so after a finished
    // file it still holds that file's data.
    QByteArray open;
    int discarded = 0;
    // The callbacks hold a pointer to this object, so it must stay where it is for as long as the
    // receiver may call them; the tests declare it before the receiver. An empty string returned
    // means accepted, while a text is a refusal, as sinkRefusalEndsTheBatch shows.
    Sink MakeSink() {
        Sink s;
        s.begin = [this](const Header &h) {
            headers << h;
            open.clear();
            return QString();
        };
        s.write = [this](QByteArrayView b) {
            open.append(b);
            return QString();
        };
        s.finish = [this] {
            // Only finished files land here. After a cancelled or failed transfer the list lacks
            // the file that was under way.
            files << open;
            return QString();
        };
        s.discard = [this] { ++discarded; };
        return s;
    }
};

// Runs two engines joined by a perfect line until both end; the clock moves
// only when neither has anything to read.
void Join(Engine &a, Engine &b, qint64 &now) {
    // Sent bytes are queued, not handed straight to the other engine, so neither engine is fed
    // from inside its own send.
    QByteArray toA, toB;
    a.send = [&](QByteArrayView v) { toB.append(v); };
    b.send = [&](QByteArrayView v) { toA.append(v); };
    // The callers pass the receiver as b. Starting it first puts its ask in the queue before the
    // sender starts.
    b.Start(now);
    a.Start(now);
    // The step limit keeps two engines that wait on each other from hanging the test; the caller's
    // checks on the results then fail.
    for (int steps = 0; steps < 200000 && !(a.Finished() && b.Finished()); ++steps) {
        if (!toA.isEmpty()) a.Feed(std::exchange(toA, {}), now);
        else if (!toB.isEmpty()) b.Feed(std::exchange(toB, {}), now);
        else {
            // Jumps to the earlier of the two deadlines. max keeps the clock from running
            // backwards when that deadline has already passed.
            now = std::max(now, std::min(a.Deadline(), b.Deadline()));
            a.Tick(now);
            b.Tick(now);
        }
    }
}

// A far end scripted by the test: what the engine sent is in out.
struct Script {
    // Everything sent since the start or since the last Take.
    QByteArray out;
    qint64 now = 0;
    // The engine keeps a pointer to this script, so the script must not move or go away while the
    // engine can still send.
    void Attach(Engine &e) {
        e.send = [this](QByteArrayView v) { out.append(v); };
    }
    QByteArray Take() { return std::exchange(out, {}); }
    // Starts e and gives it each piece 10 ms after the last; "" lets its next deadline pass.
    void Play(Engine &e, const QByteArrayList &pieces) {
        // Attached before Start because a receiver sends its first ask from Start, and the
        // expected answers begin with that 'C'. Pieces are fed without a look at Finished, so a
        // list should stop where the transfer does.
        Attach(e);
        e.Start(now);
        for (const QByteArray &in : pieces) {
            // The clock jumps to the deadline itself, and the next piece then comes 10 ms after
            // that.
            if (in.isEmpty()) e.Tick(now = e.Deadline());
            else e.Feed(in, now += 10);
        }
    }
};

// The length comes from the list, so zero bytes count like any other; a plain string literal would
// end at the first one.
QByteArray Bytes(std::initializer_list<char> cs) { return QByteArray(cs.begin(), qsizetype(cs.size())); }

}  // namespace

// Slots ending in _data fill the rows for the test of the same name. Each test builds its own
// engines and passes the time in by hand, so a minute's silence costs no real time and the outcome
// does not depend on the machine's speed.
class TestModemEngines : public QObject {
    Q_OBJECT
private slots:
    void framesCarryTheirChecks() {
        // 0x31C3 is the published check value of this CRC for the digits 1 to 9.
        QCOMPARE(Crc16Xmodem("123456789"), uint16_t(0x31C3));
        const QByteArray sum = Frame(1, "AB", 128, Check::Sum);
        // 3 bytes of start, number and complement, 128 of data, 1 of checksum. The complement of
        // block 1 is 255 - 1 = 0xFE.
        QCOMPARE(sum.size(), 132);
        QCOMPARE(sum.first(5), Bytes({kSoh, 1, char(0xFE), 'A', 'B'}));
        QCOMPARE(sum.sliced(5, 126), QByteArray(126, kSub));
        // The padding counts in the sum: 65 + 66 + 126 * 26 = 3407, of which the low byte, 0x4F,
        // is sent.
        QCOMPARE(uint8_t(sum.back()), uint8_t('A' + 'B' + 126 * 0x1A));
        const QByteArray crc = Frame(2, QByteArray(1024, 'z'), 1024, Check::Crc);
        // 3 + 1024 + 2: a CRC takes two bytes, high byte first, and STX instead of SOH marks the
        // 1K block.
        QCOMPARE(crc.size(), 1029);
        QCOMPARE(crc[0], kStx);
        const uint16_t c = Crc16Xmodem(QByteArray(1024, 'z'));
        QCOMPARE(crc.right(2), Bytes({char(c >> 8), char(c & 0xFF)}));
    }

    void headerFields_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<qint64>("size");  // -1: none given
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<QByteArray>("unreadable");
        // The literal is split after \0 because the digit 5 right behind it would be read as part
        // of the octal escape. The length of 30 is 6 for the name and its zero, 23 for the fields
        // and 1 for the closing zero.
        QTest::newRow("name, size, octal mtime, mode") << QByteArray("a.bin\0" "5000 14544754176 100644", 30) << QByteArray("a.bin") << qint64(5000) << qint64(1704188030) << QByteArray();
        QTest::newRow("name alone") << QByteArray("x\0\0", 3) << QByteArray("x") << qint64(-1) << qint64(0) << QByteArray();
        // An empty name is still a header that parses; it is how a YMODEM sender closes the batch.
        QTest::newRow("end of batch") << QByteArray(128, '\0') << QByteArray() << qint64(-1) << qint64(0) << QByteArray();
        // A length that is no length is said, not taken for none given.
        for (const char *size : {"99999999999999999999", "-5", "abc"})
            QTest::addRow("size %s", size) << QByteArray("x\0", 2) + size + " 0" << QByteArray("x") << qint64(-1) << qint64(0) << QByteArray(size);
    }
    void headerFields() {
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, name);
        QFETCH(qint64, size);
        QFETCH(qint64, mtime);
        QFETCH(QByteArray, unreadable);
        const std::optional<Header> h = ParseHeader(block);
        // Must come before the fields are read, since h may be empty; a failure leaves the test
        // here.
        QVERIFY(h);
        QCOMPARE(h->name, name);
        // -1 stands for an absent size. An unreadable size is absent as well, and only
        // unreadableSize tells the two apart.
        QCOMPARE(h->size.value_or(-1), size);
        QCOMPARE(h->mtime, mtime);
        QCOMPARE(h->unreadableSize, unreadable);
    }

    // Five variants times seven sizes. The sizes sit around the block limits: nothing at all, an
    // exact block, one byte over, and lengths that end in a partly filled 1K block.
    void xmodemBothWays_data() {
        QTest::addColumn<bool>("oneK");
        QTest::addColumn<int>("check");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<int>("size");
        struct V {
            const char *name;
            bool oneK;
            Check check;
            bool strip;
        };
        for (const V v : {V{"checksum", false, Check::Sum, false}, V{"CRC", false, Check::Crc, false},
                          V{"1K", true, Check::Crc, false}, V{"1K, checksum", true, Check::Sum, false},
                          V{"CRC, strip 0x1A", false, Check::Crc, true}})
            for (const int size : {0, 1, 128, 129, 1000, 1024, 3000})
                QTest::addRow("%s, %d bytes", v.name, size) << v.oneK << int(v.check) << v.strip << size;
    }
    void xmodemBothWays() {
        QFETCH(bool, oneK);
        QFETCH(int, check);
        QFETCH(bool, strip);
        QFETCH(int, size);
        const auto data = std::make_shared<QByteArray>(Pattern(size));
        Sender tx(Protocol::Xmodem, oneK, {FromBytes("f", data)});
        Written w;
        Receiver rx(Protocol::Xmodem, Check(check), strip, w.MakeSink());
        qint64 now = 0;
        Join(tx, rx, now);
        QCOMPARE(tx.Result().result, Outcome::Done);
        QCOMPARE(rx.Result().result, Outcome::Done);
        // The line loses nothing, so a single retry would mean that the engines misread each
        // other.
        QCOMPARE(tx.Result().retries, 0);
        QCOMPARE(w.files.size(), 1);
        // XMODEM keeps the last block's padding, unless asked to drop it.
        QByteArray expected = *data;
        // Stripping gives back exactly the data, because Pattern never ends in 0x1A.
        if (!strip) {
            qsizetype blocks = 0;
            for (qsizetype left = size; left > 0;) {
                // A 1K block is used only while more than 896 bytes, seven small blocks, are left.
                // For 3000 bytes, 3000, 1976 and 952 left each take 1024, making 3072 with 72 of
                // padding. For size 0 the loop does not run and an empty file is expected.
                const qsizetype block = oneK && left > 896 ? 1024 : 128;
                blocks += block;
                left -= std::min(block, left);
            }
            expected.append(QByteArray(blocks - size, kSub));
        }
        QCOMPARE(w.files[0], expected);
        // Counts the file's own bytes, without the padding.
        QCOMPARE(tx.Result().bytes, qint64(size));
    }

    void ymodemBatch_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("two files, odd sizes") << QList<int>{1000, 5000};
        QTest::newRow("empty and exact blocks") << QList<int>{0, 128, 1024, 2048};
    }
    void ymodemBatch() {
        QFETCH(QList<int>, sizes);
        std::vector<Outgoing> files;
        QList<QByteArray> data;
        for (int i = 0; i < sizes.size(); ++i) {
            // Each file has its own seed, and below its own mtime, so files or headers that were
            // swapped would show.
            data << Pattern(sizes[i], i + 7);
            files.push_back(FromBytes(QStringLiteral("f%1.bin").arg(i), std::make_shared<QByteArray>(data.back()), 1700000000 + i));
        }
        Sender tx(Protocol::Ymodem, true, std::move(files));
        Written w;
        Receiver rx(Protocol::Ymodem, Check::Crc, false, w.MakeSink());
        qint64 now = 0;
        Join(tx, rx, now);
        QCOMPARE(tx.Result().result, Outcome::Done);
        QCOMPARE(rx.Result().result, Outcome::Done);
        QCOMPARE(w.files, data);  // the header's length cut the padding
        for (int i = 0; i < sizes.size(); ++i) {
            QCOMPARE(w.headers[i].name, QStringLiteral("f%1.bin").arg(i).toUtf8());
            QCOMPARE(w.headers[i].size.value_or(-1), qint64(sizes[i]));
            QCOMPARE(w.headers[i].mtime, qint64(1700000000 + i));
        }
    }

    // How the sender meets a receiver that asks, refuses, cancels or says nothing.
    void senderAnswers_data() {
        QTest::addColumn<QByteArrayList>("answers");  // one per block the sender put out; "" lets 10 s pass
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("frames");  // blocks sent, resends included
        // Each answer list starts with "C", the receiver's ask, which brings out block 1. An ACK
        // for the block brings the EOT, and the ACK after that ends the transfer.
        const QByteArray nak(1, kNak), ack(1, kAck), can(1, kCan);
        QTest::newRow("NAK twice, then ACK") << QByteArrayList{"C", nak, nak, ack, ack} << int(Outcome::Done) << 2 << 3;
        QTest::newRow("silence resends the block") << QByteArrayList{"C", "", ack, ack} << int(Outcome::Done) << 1 << 2;
        QByteArrayList naks{"C"};
        // One NAK more than there are retries. The last brings no resend, so kMaxRetries + 1
        // blocks go out: the first one and its repeats.
        for (int i = 0; i <= kMaxRetries; ++i) naks << nak;
        QTest::newRow("11 NAKs fail block 1") << naks << int(Outcome::TooManyErrors) << kMaxRetries << kMaxRetries + 1;
        // Both CANs arrive together. One alone, followed by another byte, is passed over, as the
        // next row shows with an ACK right behind it.
        QTest::newRow("CAN CAN") << QByteArrayList{"C", can + can} << int(Outcome::CancelledByFar) << 0 << 1;
        QTest::newRow("a lone CAN is noise") << QByteArrayList{"C", can + ack, ack} << int(Outcome::Done) << 0 << 1;
        // Asks that piled up before the block went out are still on the line. Taken for NAKs, each
        // would bring a needless resend.
        QTest::newRow("repeated asks are not NAKs") << QByteArrayList{"C", "CC" + ack, ack} << int(Outcome::Done) << 0 << 1;
    }
    void senderAnswers() {
        QFETCH(QByteArrayList, answers);
        QFETCH(int, result);
        QFETCH(int, retries);
        QFETCH(int, frames);
        // 100 bytes fill just one block, so each further block counted below is a resend.
        Sender tx(Protocol::Xmodem, false, {FromBytes("f", std::make_shared<QByteArray>(Pattern(100)))});
        Script far;
        far.Attach(tx);
        tx.Start(0);
        int sent = 0;
        for (const QByteArray &a : answers) {
            if (tx.Finished()) break;
            if (a.isEmpty()) {
                far.now = tx.Deadline();
                tx.Tick(far.now);
            } else {
                tx.Feed(a, ++far.now);
            }
            // Asked for with 'C', the block carries a CRC and is 133 bytes long, which still
            // divides to 1.
            sent += int(far.Take().size() / 132);  // whole blocks; EOT and CANs are shorter
        }
        QVERIFY(tx.Finished());
        QCOMPARE(int(tx.Result().result), result);
        QCOMPARE(tx.Result().retries, retries);
        QCOMPARE(sent, frames);
        if (result == Outcome::TooManyErrors) QCOMPARE(tx.Result().block, 1);
    }

    // A receiver that exits may lose its last answer: when every file was
    // acknowledged, an end left unanswered is a send done, said to be so.
    void senderEnds_data() {
        QTest::addColumn<bool>("ymodem");
        QTest::addColumn<QByteArrayList>("answers");  // "" lets the deadline pass
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("unconfirmed");
        const QByteArray nak(1, kNak), ack(1, kAck);
        // The first EOT is answered with a NAK and sent again; the ACK then confirms the end.
        QTest::newRow("XMODEM, EOT answered") << false << QByteArrayList{"C", ack, nak, ack} << int(Outcome::Done) << false;
        // The only data block was acknowledged, so two silences after the EOT still end as done,
        // but unconfirmed.
        QTest::newRow("XMODEM, EOT unanswered twice") << false << QByteArrayList{"C", ack, "", ""} << int(Outcome::Done) << true;
        QTest::newRow("XMODEM, EOT lost once") << false << QByteArrayList{"C", ack, "", ack} << int(Outcome::Done) << false;
        QByteArrayList silent{"C"};
        // Here the silence falls on the data block. Nothing shows that it arrived, so running out
        // of retries is a failure.
        for (int i = 0; i <= kMaxRetries; ++i) silent << "";
        QTest::newRow("XMODEM, block unanswered") << false << silent << int(Outcome::TooManyErrors) << false;
        // Step by step: the ask brings the header, ACK and 'C' the data, ACK the EOT, NAK the EOT
        // again, and ACK and 'C' the empty header that closes the batch.
        const QByteArrayList file{"C", ack + "C", ack, nak, ack + "C"};
        QTest::newRow("YMODEM, end answered") << true << file + QByteArrayList{ack} << int(Outcome::Done) << false;
        QTest::newRow("YMODEM, end unanswered") << true << file + QByteArrayList{""} << int(Outcome::Done) << true;
        QByteArrayList refused = file;
        // The file itself was acknowledged before the closing header, so even repeated NAKs to
        // that header leave the send done, though unconfirmed.
        for (int i = 0; i <= kMaxRetries; ++i) refused << nak;
        QTest::newRow("YMODEM, end refused") << true << refused << int(Outcome::Done) << true;
        // Unlike in XMODEM, a YMODEM EOT without an answer ends in failure: the file has not been
        // acknowledged as a whole.
        QTest::newRow("YMODEM, EOT unanswered") << true << QByteArrayList{"C", ack + "C", ack} + silent << int(Outcome::TooManyErrors) << false;
    }
    void senderEnds() {
        QFETCH(bool, ymodem);
        QFETCH(QByteArrayList, answers);
        QFETCH(int, result);
        QFETCH(bool, unconfirmed);
        Sender tx(ymodem ? Protocol::Ymodem : Protocol::Xmodem, false, {FromBytes("f", std::make_shared<QByteArray>(Pattern(100)))});
        Script far;
        far.Attach(tx);
        tx.Start(0);
        for (const QByteArray &a : answers) {
            // Holds each list to its exact length: the transfer must end on the last answer and
            // not sooner.
            QVERIFY(!tx.Finished());
            if (a.isEmpty()) tx.Tick(far.now = tx.Deadline());
            else tx.Feed(a, ++far.now);
        }
        QVERIFY(tx.Finished());
        QCOMPARE(int(tx.Result().result), result);
        QCOMPARE(tx.Result().unconfirmed, unconfirmed);
    }

    void senderGivesUpAfterAMinuteOfSilence() {
        Sender tx(Protocol::Ymodem, true, {FromBytes("f", std::make_shared<QByteArray>(Pattern(10)))});
        Script far;
        far.Attach(tx);
        // Starts at 1000 and not at 0, so a limit counted from zero on the clock would be found
        // out.
        tx.Start(1000);
        // One millisecond short of the limit the sender must still be waiting.
        tx.Tick(1000 + kStartLimitMs - 1);
        QVERIFY(!tx.Finished());
        tx.Tick(tx.Deadline());
        QCOMPARE(tx.Result().result, Outcome::NoAnswer);
        // Giving up also tells the far end, which may only be slow to start, with CANs.
        QVERIFY(far.out.startsWith(Bytes({kCan, kCan})));
    }

    void ymodemGStreamsWithoutAnswers() {
        const auto data = std::make_shared<QByteArray>(Pattern(5000));
        Sender tx(Protocol::Ymodem, true, {FromBytes("g.bin", data)});
        Script far;
        far.Attach(tx);
        tx.Start(0);
        // 'G' instead of 'C' asks for streaming: blocks follow one another and only the header,
        // the EOT and the batch's end are answered.
        tx.Feed("G", 1);
        const QByteArray header = far.Take();
        QCOMPARE(header[0], kSoh);
        QCOMPARE(header.sliced(3, 6), QByteArray("g.bin\0", 6));
        tx.Feed(QByteArray(1, kAck) + "G", 2);
        const QByteArray blocks = far.Take();
        // Five 1K blocks (the last 904 bytes in a 1K block too), then EOT, no ACK between.
        QCOMPARE(blocks.size(), 5 * 1029 + 1);
        QCOMPARE(blocks.back(), kEot);
        QVERIFY(tx.Streaming());
        tx.Feed(QByteArray(1, kAck) + "G", 3);
        QCOMPARE(far.Take().sliced(3, 128), QByteArray(128, '\0'));  // the batch's end
        tx.Feed(QByteArray(1, kAck), 4);
        QCOMPARE(tx.Result().result, Outcome::Done);
        QCOMPARE(tx.Result().bytes, qint64(5000));
    }

    // How the receiver meets a sender's bad, cut, repeated and cancelled blocks.
    void receiverFaults_data() {
        QTest::addColumn<QByteArrayList>("input");  // "" lets the next deadline pass
        QTest::addColumn<int>("result");            // -1: still running
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<QByteArray>("kept");
        const QByteArray b1 = Frame(1, "one", 128, Check::Crc), b2 = Frame(2, "two", 128, Check::Crc);
        QByteArray bad = b1;
        // Offset 50 lies in the padding, so start byte and block number stay right and only the
        // CRC fails.
        bad[50] = char(bad[50] ^ 0x40);
        const QByteArray eot(1, kEot), can(1, kCan);
        // What XMODEM delivers without stripping: three bytes of text and 125 of padding.
        const QByteArray one = QByteArray("one") + QByteArray(125, kSub), two = QByteArray("two") + QByteArray(125, kSub);
        QTest::newRow("bad CRC is NAKed, then taken") << QByteArrayList{bad, b1, eot} << int(Outcome::Done)
                                                     << Bytes({'C', kNak, kAck, kAck}) << one;
        // The sender may have missed the ACK, so a repeat is acknowledged again, but its data is
        // written only once.
        QTest::newRow("repeated block is ACKed once") << QByteArrayList{b1, b1, b2, eot} << int(Outcome::Done)
                                                     << Bytes({'C', kAck, kAck, kAck, kAck}) << one + two;
        // Only 60 of 133 bytes arrive. The receiver waits for its deadline before the NAK, so that
        // it does not answer in the middle of a block.
        QTest::newRow("cut block is NAKed after a second") << QByteArrayList{b1, b2.first(60), "", b2, eot} << int(Outcome::Done)
                                                          << Bytes({'C', kAck, kNak, kAck, kAck}) << one + two;
        QTest::newRow("CAN CAN") << QByteArrayList{b1, can + can} << int(Outcome::CancelledByFar)
                                << Bytes({'C', kAck}) << QByteArray();
        // A block that skips ahead cannot be put right by asking again, since the lost one is not
        // resent; the transfer ends with eight CANs.
        QTest::newRow("block out of order") << QByteArrayList{b2} << int(Outcome::Failed) << QByteArray("C") + QByteArray(8, kCan) << QByteArray();
        QByteArrayList bads;
        for (int i = 0; i <= kMaxRetries; ++i) bads << bad;
        // The last bad block is answered with the CANs and not with one more NAK.
        QTest::newRow("11 bad blocks") << bads << int(Outcome::TooManyErrors) << QByteArray("C") + QByteArray(kMaxRetries, kNak) + QByteArray(8, kCan) << QByteArray();
        // Past the retry limit a repeated block is an error like a bad one.
        QByteArrayList repeats{b1};
        // The first block and ten repeats get an ACK, the next ten a NAK, and the last one the
        // CANs: 22 blocks with kMaxRetries at 10.
        for (int i = 0; i < 2 * kMaxRetries + 1; ++i) repeats << b1;
        QTest::newRow("block repeated without end") << repeats << int(Outcome::TooManyErrors)
                                                  << QByteArray("C") + QByteArray(kMaxRetries + 1, kAck) + QByteArray(kMaxRetries, kNak) + QByteArray(8, kCan)
                                                  << QByteArray();
        QTest::newRow("noise before a block is let pass") << QByteArrayList{"\x7f\x00", "", b1, eot} << int(Outcome::Done)
                                                         << Bytes({'C', 'C', kAck, kAck}) << one;
        // Its data must not be read for an EOT: the block is asked for again.
        const QByteArray eots = Frame(2, "\x04\x04two", 128, Check::Crc);
        QByteArray spoiled = eots;
        // SOH, 0x01, becomes 0x11, which starts no block. What follows holds two 0x04 bytes, the
        // value of EOT, and reading them as such would end the file too early.
        spoiled[0] = char(kSoh ^ 0x10);
        QTest::newRow("block whose start is spoiled") << QByteArrayList{b1, spoiled, "", eots, eot} << int(Outcome::Done)
                                                     << Bytes({'C', kAck, kNak, kAck, kAck})
                                                     << one + QByteArray("\x04\x04two") + QByteArray(123, kSub);
    }
    void receiverFaults() {
        QFETCH(QByteArrayList, input);
        QFETCH(int, result);
        QFETCH(QByteArray, answers);
        QFETCH(QByteArray, kept);
        Written w;
        Receiver rx(Protocol::Xmodem, Check::Crc, false, w.MakeSink());
        Script far;
        far.Play(rx, input);
        // Result is read only from a finished engine; -1 stands for one that still runs.
        QCOMPARE(rx.Finished() ? int(rx.Result().result) : -1, result);
        QCOMPARE(far.out, answers);
        QCOMPARE(w.files.value(0), kept);
        // A file that was begun and not completed must be discarded exactly once. With no header
        // recorded there was no file, and so nothing to discard.
        QCOMPARE(w.discarded, result == Outcome::Done || w.headers.isEmpty() ? 0 : 1);
        // With nothing written the fault lies in block 1. In the row of endless repeats block 1
        // was taken, so the failure is reported on block 2.
        if (result == Outcome::TooManyErrors) QCOMPARE(rx.Result().block, w.open.isEmpty() ? 1 : 2);
    }

    // Noise that never makes a block (a board at another baud rate) is no
    // answer: asks go on, and the limit runs from the last good block.
    void noiseIsNoAnswer_data() {
        QTest::addColumn<bool>("midFile");
        QTest::newRow("before the first block") << false;
        QTest::newRow("after a block") << true;
    }
    void noiseIsNoAnswer() {
        QFETCH(bool, midFile);
        Written w;
        Receiver rx(Protocol::Xmodem, Check::Crc, false, w.MakeSink());
        Script far;
        far.Attach(rx);
        rx.Start(0);
        // The time of the last good block, from which the limit is counted: 0 when there was none,
        // 100 in the other row.
        qint64 heard = 0;
        if (midFile) rx.Feed(Frame(1, "one", 128, Check::Crc), heard = 100);
        // Drops the first ask and the ACK, so that the count below sees only what was sent during
        // the noise.
        far.Take();
        // Noise comes every half second, after the deadlines due by then have run. The end at 200
        // seconds only stops the loop if the receiver never gives up.
        for (qint64 t = 500; t <= 200'000 && !rx.Finished(); t += 500) {
            while (!rx.Finished() && rx.Deadline() <= t) rx.Tick(rx.Deadline());
            if (!rx.Finished()) rx.Feed(QByteArray(50, 0x55), t);
        }
        QCOMPARE(rx.Result().result, Outcome::NoAnswer);
        QCOMPARE(rx.Result().ms, heard + kStartLimitMs);
        // Asked for the block now and then all along (CRC first, then the checksum).
        QVERIFY2(far.out.count(kNak) + far.out.count('C') >= 5, far.out.toHex().constData());
        QVERIFY(far.out.endsWith(QByteArray(8, kCan)));
    }

    // A YMODEM batch where the sender's asks and answers slipped: asks that
    // waited on the line before it started make it send its header again.
    void ymodemBatchEdges_data() {
        QTest::addColumn<QByteArrayList>("input");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<QByteArrayList>("kept");
        QTest::addColumn<int>("discarded");
        // Header blocks are filled up with zeros and not with 0x1A, so the size field has a clear
        // end.
        const auto header = [](const char *name, int size) {
            return Frame(0, QByteArray(name) + '\0' + QByteArray::number(size), 128, Check::Crc, '\0');
        };
        const QByteArray a = header("a.bin", 200), b = header("b.txt", 3), end = Frame(0, "", 128, Check::Crc, '\0');
        // 200 bytes as 128 + 72; the 56 bytes of padding in the second block must be cut off by
        // the header's size.
        const QByteArray a1 = Frame(1, Pattern(128), 128, Check::Crc), a2 = Frame(2, Pattern(200).sliced(128), 128, Check::Crc);
        const QByteArray b1 = Frame(1, "bee", 128, Check::Crc), eot(1, kEot), ack(1, kAck), nak(1, kNak);
        const QByteArray fileA = Pattern(200), fileB = "bee", cans(8, kCan);
        // A repeated header gets a bare ACK. The 'C' that asks for data goes out only with the
        // first one, otherwise each repeat would put another stray ask on the line.
        QTest::newRow("header again after its answer")
            << QByteArrayList{a, a, a, a1, a2, eot, eot, end} << int(Outcome::Done)
            << "C" + ack + "C" + ack + ack + ack + ack + nak + ack + "C" + ack << QByteArrayList{fileA} << 0;
        // The first header and one repeat for each ask that fits into the limit. Repeated headers
        // do not end the transfer, however many of these come.
        QByteArrayList headers(int(kStartLimitMs / kAskEveryMs) + 1, a);
        QTest::newRow("header again for each of a minute's asks")
            << headers + QByteArrayList{a1, a2, eot, eot, end} << int(Outcome::Done)
            << "C" + ack + "C" + QByteArray(headers.size() - 1, kAck) + ack + ack + nak + ack + "C" + ack
            << QByteArrayList{fileA} << 0;
        // It took an earlier ACK for its EOT's and sends the next header.
        QTest::newRow("next header where the second EOT was due")
            << QByteArrayList{a, a1, a2, eot, b, b1, eot, end} << int(Outcome::Done)
            << "C" + ack + "C" + ack + ack + nak + ack + "C" + ack + nak + ack << QByteArrayList{fileA, fileB} << 0;
        // All 200 bytes are in when the next header arrives without an EOT before it. The batch
        // fails, but the complete file is finished rather than discarded.
        QTest::newRow("a file all in is kept when the next fails")
            << QByteArrayList{a, a1, a2, b} << int(Outcome::Failed) << "C" + ack + "C" + ack + ack + cans
            << QByteArrayList{fileA} << 0;
        // Only 128 of the 200 bytes are in, so the same unexpected header costs the file.
        QTest::newRow("a file not all in is not")
            << QByteArrayList{a, a1, b} << int(Outcome::Failed) << "C" + ack + "C" + ack + cans << QByteArrayList{} << 1;
        // The header was already acknowledged, so at the deadline only the 'C' is repeated,
        // without a second ACK.
        QTest::newRow("header taken, data not yet asked for")
            << QByteArrayList{a, "", a1, a2, eot, eot, end} << int(Outcome::Done)
            << "C" + ack + "C" + "C" + ack + ack + nak + ack + "C" + ack << QByteArrayList{fileA} << 0;
    }
    void ymodemBatchEdges() {
        QFETCH(QByteArrayList, input);
        QFETCH(int, result);
        QFETCH(QByteArray, answers);
        QFETCH(QByteArrayList, kept);
        QFETCH(int, discarded);
        Written w;
        Receiver rx(Protocol::Ymodem, Check::Crc, false, w.MakeSink());
        Script far;
        far.Play(rx, input);
        QCOMPARE(rx.Finished() ? int(rx.Result().result) : -1, result);
        QCOMPARE(far.out, answers);
        QCOMPARE(w.files, kept);
        // Files counts finished files only, so it must agree with the sink even when the batch
        // failed.
        QCOMPARE(rx.Files(), kept.size());
        QCOMPARE(w.discarded, discarded);
    }

    void receiverFallsBackToChecksum() {
        Written w;
        Receiver rx(Protocol::Xmodem, Check::Crc, false, w.MakeSink());
        Script far;
        far.Attach(rx);
        rx.Start(0);
        // A sender that knows only the checksum ignores 'C'.
        while (far.out.count(kNak) == 0) rx.Tick(rx.Deadline());
        // Three asks for CRC, at 0 and after one and two intervals, then a NAK after three, which
        // asks for the plain checksum. The next deadline is therefore the fourth interval.
        QCOMPARE(far.Take(), QByteArray("CCC") + QByteArray(1, kNak));
        QCOMPARE(rx.Deadline(), 4 * kAskEveryMs);
        // Block and EOT arrive in one piece, so the receiver has to go on reading behind the block
        // it has just taken.
        rx.Feed(Frame(1, "sum", 128, Check::Sum) + kEot, rx.Deadline());
        QCOMPARE(rx.Result().result, Outcome::Done);
        QCOMPARE(w.files.value(0).first(3), QByteArray("sum"));
    }

    void receiverGivesUpAfterAMinuteOfSilence() {
        // The sink may stay empty because no header arrives and so no file is begun.
        Receiver rx(Protocol::Ymodem, Check::Crc, false, Sink{});
        Script far;
        far.Attach(rx);
        rx.Start(0);
        while (!rx.Finished() && rx.Deadline() <= kStartLimitMs) rx.Tick(rx.Deadline());
        QCOMPARE(rx.Result().result, Outcome::NoAnswer);
        QCOMPARE(rx.Result().ms, kStartLimitMs);
        // The first ask goes out at 0 and the others one interval apart. At the limit itself the
        // receiver gives up instead of asking once more, so the count is the plain quotient.
        QCOMPARE(far.out.count('C'), int(kStartLimitMs / kAskEveryMs));
    }

    void ymodemFileShorterThanItsHeader() {
        Written w;
        Receiver rx(Protocol::Ymodem, Check::Crc, false, w.MakeSink());
        Script far;
        far.Attach(rx);
        rx.Start(0);
        // The header promises 200 bytes: nine bytes of name, zero and digits, with the literal
        // split so that \0 does not take in the 2.
        rx.Feed(Frame(0, QByteArray("s.bin\0" "200", 9), 128, Check::Crc, '\0'), 1);
        rx.Feed(Frame(1, "abc", 128, Check::Crc), 2);
        rx.Feed(QByteArray(1, kEot), 3);
        rx.Feed(QByteArray(1, kEot), 4);
        QCOMPARE(rx.Result().result, Outcome::Failed);
        // One block brings 128 bytes, padding included, so 200 - 128 = 72 are missing and the
        // reason must say so.
        QVERIFY(rx.Result().reason.contains(QStringLiteral("72")));
        QVERIFY(w.files.isEmpty());
        QCOMPARE(w.discarded, 1);
    }

    // A name from a YMODEM header becomes a bare name, or none.
    void bareNames_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("kept");  // "" for refused
        QTest::newRow("plain") << QByteArray("fw.bin") << QStringLiteral("fw.bin");
        QTest::newRow("folder part") << QByteArray("a/b") << QStringLiteral("b");
        QTest::newRow("up and over") << QByteArray("../../etc/passwd") << QStringLiteral("passwd");
        QTest::newRow("absolute") << QByteArray("/etc/passwd") << QStringLiteral("passwd");
        // The backslash separates folders as well, on every platform, because the name may come
        // from any system.
        QTest::newRow("DOS path") << QByteArray("C:\\fw\\boot.img") << QStringLiteral("boot.img");
        // A last part that is ".." names a folder and no file, so nothing is left to keep; the
        // next row shows the same behind a folder.
        QTest::newRow("up alone") << QByteArray("..") << QString();
        QTest::newRow("ends in up") << QByteArray("a/..") << QString();
        QTest::newRow("slashes only") << QByteArray("//") << QString();
        QTest::newRow("UTF-8 kept") << QByteArray("固件.bin") << QStringLiteral("固件.bin");
        // Each control byte turns into one underscore, so a name cannot steer a terminal or break
        // a line. The printable rest of the escape sequence stays.
        QTest::newRow("control bytes") << QByteArray("bad\x01\x1b[31mred\nline2") << QStringLiteral("bad__[31mred_line2");
        // C2 9B is the UTF-8 form of the single character U+009B and gives one underscore, not
        // two. The literal is split so that the b is not read as another hex digit.
        QTest::newRow("C1 control and DEL") << QByteArray("a\xc2\x9b" "b\x7f") << QStringLiteral("a_b_");
    }
    void bareNames() {
        QFETCH(QByteArray, sent);
        QFETCH(QString, kept);
        // A refused name comes back as no value and is compared as an empty string.
        QCOMPARE(BareName(sent).value_or(QString()), kept);
    }

    void sinkRefusalEndsTheBatch() {
        Sink sink;
        // Only begin is set: after a refusal there is no file to write or finish.
        sink.begin = [](const Header &) { return QStringLiteral("refused"); };
        Receiver rx(Protocol::Ymodem, Check::Crc, false, sink);
        Script far;
        far.Attach(rx);
        rx.Start(0);
        // Takes the opening 'C' away, so the last check can show that the refused header got the
        // eight CANs and no ACK.
        far.Take();
        rx.Feed(Frame(0, QByteArray("../x\0" "1", 6), 128, Check::Crc, '\0'), 1);
        QCOMPARE(rx.Result().result, Outcome::Failed);
        // The sink's text reaches the result unchanged, so it should be fit to show to a user.
        QCOMPARE(rx.Result().reason, QStringLiteral("refused"));
        QCOMPARE(far.out, QByteArray(8, kCan));
    }
};

// The engines need no window system, so the test runs on a plain QCoreApplication.
QTEST_GUILESS_MAIN(TestModemEngines)
#include "tst_modem_engines.moc"
