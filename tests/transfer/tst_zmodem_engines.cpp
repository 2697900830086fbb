// SPDX-License-Identifier: MIT
// ZMODEM's frames against what lrzsz puts on the wire, its reader, the
// far end's start as the display path sees it, and the two engines against
// each other on a clock the test moves, through a line that spoils bytes.
#include "transfer/ZmodemReceive.h"
#include "transfer/ZmodemSend.h"
#include "transfer/ZmodemStart.h"

#include <QTest>

#include <cstring>
#include <memory>

using namespace zmodem;
using modem::Outcome;

namespace {

// A 32-bit linear congruential generator, so the same length and seed give the same bytes on every
// run. Different seeds give files that differ, so a batch that mixed up its files would show.
QByteArray Pattern(qsizetype n, int seed = 1) {
    QByteArray b(n, '\0');
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (char &c : b) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after a few
        // steps.
        c = char(x >> 16);
    }
    return b;
}

// The read position sits in a shared_ptr held by both lambdas, so a seek moves the next read, and
// copies of the Source share one position. The bytes are held the same way, so the Source may
// outlive the caller's array.
Source FromBytes(const QString &name, const QByteArray &bytes) {
    auto at = std::make_shared<qint64>(0);
    auto data = std::make_shared<QByteArray>(bytes);
    Source s;
    s.file.name = name;
    s.file.size = bytes.size();
    s.file.read = [data, at](char *to, qint64 max) {
        // Reading is cut to what is left: with 5000 bytes and the position at 4096, a request for
        // 1024 gives 904, and the next one gives 0.
        const qint64 n = std::min<qint64>(max, data->size() - *at);
        memcpy(to, data->constData() + *at, size_t(n));
        *at += n;
        return n;
    };
    s.seek = [at](qint64 pos) { return *at = pos, true; };
    return s;
}

// What the receiver's sink was given; offered files are taken, skipped, or resumed as told.
struct Written {
    QList<modem::Header> headers;
    QList<QByteArray> files;
    // Bytes of the file now being written. They reach files only through finish, so a discarded or
    // skipped file leaves no entry there.
    QByteArray open;
    int discarded = 0;
    QList<bool> resumeAsked;
    std::function<FileStart(int)> answer = [](int) { return FileStart{}; };
    // The lambdas hold this object's address, so the Written must stay in place for as long as the
    // engine that owns the sink.
    Sink MakeSink() {
        Sink s;
        s.begin = [this](const modem::Header &h, bool resume) {
            headers << h;
            resumeAsked << resume;
            open.clear();
            // The header is already in the list, so the index passed on is 0 for the first offer.
            // Skipped files count too, which keeps the index equal to the place in the batch.
            return answer(int(headers.size()) - 1);
        };
        s.write = [this](QByteArrayView b) {
            open.append(b);
            return QString();
        };
        s.finish = [this] {
            files << open;
            return QString();
        };
        s.discard = [this] { ++discarded; };
        return s;
    }
};

// Two engines joined by a line that spoils the sender's bytes at the given
// offsets of its stream; the clock moves only when neither has anything to read.
struct Line {
    QList<qint64> spoil;  // offsets into what the sender sent
    int spoilHeader = -1;  // and the first binary header of this type
    qint64 sent = 0;
    qint64 now = 0;
    std::function<void()> during;
    // The lambdas given to the engines refer to local queues, so neither engine may send once Join
    // has returned. Bytes from the receiver are delivered unspoiled; only the sender's stream is
    // damaged.
    void Join(modem::Engine &sender, modem::Engine &receiver) {
        QByteArray toSender, toReceiver;
        sender.send = [&](QByteArrayView v) {
            QByteArray b = v.toByteArray();
            // Works only because a binary header begins its own send call. After the pad, ZDLE and
            // format letter, b[3] is the type and b[4] to b[7] the position.
            if (spoilHeader >= 0 && b.size() > 5 && b.startsWith("*\x18") && b[3] == char(spoilHeader)) {
                // Flips a bit in the second position byte, so the header's CRC no longer fits.
                // ZEOF at 1000 carries E8 03, and the 03 becomes 02. The setting is then cleared,
                // so the repeated header gets through.
                b[5] = char(b[5] ^ 0x01);
                spoilHeader = -1;
            }
            // The offsets are compared with the count before this piece. With 4500 sent and a
            // piece of 1030, offset 5000 hits b[500]. The count only grows, so data sent again
            // lies at new offsets and is not hit by the same entry.
            for (const qint64 at : spoil)
                if (at >= sent && at < sent + b.size()) b[at - sent] = char(b[at - sent] ^ 0x04);
            sent += b.size();
            toReceiver.append(b);
        };
        receiver.send = [&](QByteArrayView v) { toSender.append(v); };
        sender.queued = [&] { return qint64(toReceiver.size()); };
        receiver.Start(now);
        sender.Start(now);
        // The step limit turns a stalled exchange into a failed comparison in the test instead of
        // an endless loop.
        for (int step = 0; step < 500000 && !(sender.Finished() && receiver.Finished()); ++step) {
            if (during) during();
            // Answers go first and whole, ahead of data still queued the other way. The sender
            // therefore hears a ZRPOS while older subpackets are on the line, and the receiver
            // must cope with those afterwards.
            if (!toSender.isEmpty()) sender.Feed(std::exchange(toSender, {}), now);
            // The line carries a few subpackets at a time, so a ZRPOS finds some in flight.
            else if (!toReceiver.isEmpty()) {
                const QByteArray piece = toReceiver.first(std::min<qsizetype>(toReceiver.size(), 3000));
                toReceiver.remove(0, piece.size());
                receiver.Feed(piece, now);
            } else {
                // With both directions empty, time jumps to the nearer deadline. The minimum step
                // of 1 keeps the clock moving even when a deadline is already past.
                now = std::max(now + 1, std::min(sender.Deadline(), receiver.Deadline()));
                sender.Tick(now);
                receiver.Tick(now);
            }
            if (!toReceiver.isEmpty() || !toSender.isEmpty()) continue;
            // Reached only when nothing is queued either way. The sender gets a turn at the same
            // time value, so it can send more before the next step counts the line as idle and
            // moves the clock.
            sender.Tick(now);
        }
    }
};

}  // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data. QFETCH looks
// columns up by name and type, so a change to one must be made in the other.
class TestZmodemEngines : public QObject {
    Q_OBJECT
private slots:
    // Byte for byte what lrzsz's sz and rz send.
    void framesAsLrzszSendsThem() {
        // Crc32 returns the register before the final inversion. The well-known check value for
        // these nine digits appears only after the ~.
        QCOMPARE(~Crc32("123456789"), uint32_t(0xCBF43926));
        // The literal is split after \x18 because a hex escape takes every hex digit that follows,
        // and B is one.
        QCOMPARE(HexHeader(Head::At(ZRQINIT, 0)), QByteArray("**\x18" "B00000000000000\r\x8a\x11"));
        // Flags travel in the last of the four bytes, here 23 after 01 000000, whereas a position
        // starts with its lowest byte.
        QCOMPARE(HexHeader(Head::Flags(ZRINIT, kCanFdx | kCanOvIo | kCanFc32)), QByteArray("**\x18" "B0100000023be50\r\x8a\x11"));
        // The length is given because the zero bytes would otherwise end the string: 4 bytes of
        // lead and type, 4 of position, 4 of CRC make 12.
        QCOMPARE(BinaryHeader(Head::At(ZFILE, 0), true, false), QByteArray("*\x18" "C\x04\0\0\0\0\xdd\x51\xa2\x33", 12));
        QCOMPARE(BinaryHeader(Head::At(ZDATA, 0), true, false), QByteArray("*\x18" "C\x0a\0\0\0\0\xbc\xef\x92\x8c", 12));
        QCOMPARE(Head::At(ZRPOS, 0x12345678).p, (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
        QCOMPARE(Head::At(ZRPOS, 0x12345678).Pos(), qint64(0x12345678));
    }

    void readerTakesSubpacketsApart_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("crc32");
        QTest::addColumn<bool>("controls");
        QByteArray every;
        for (int i = 0; i < 256; ++i) every.append(char(i));
        for (const bool crc32 : {false, true})
            for (const bool controls : {false, true}) {
                const char *check = crc32 ? "CRC-32" : "CRC-16";
                const char *esc = controls ? "controls escaped" : "plain";
                QTest::addRow("every byte, %s, %s", check, esc) << every << crc32 << controls;
                // Each ZDLE must go out escaped, since five bare ones in a row mean cancel to the
                // reader.
                QTest::addRow("ZDLE runs, %s, %s", check, esc) << QByteArray(40, '\x18') << crc32 << controls;
                // A CR straight after @ is a special case of ZMODEM's escaping; C0 8D is the same
                // pair with the high bit set.
                QTest::addRow("CR after @, %s, %s", check, esc) << QByteArray("@\r\xc0\x8d**\x18") << crc32 << controls;
                QTest::addRow("empty, %s, %s", check, esc) << QByteArray() << crc32 << controls;
            }
    }
    void readerTakesSubpacketsApart() {
        QFETCH(QByteArray, data);
        QFETCH(bool, crc32);
        QFETCH(bool, controls);
        // Noise, a header, a subpacket that goes on, one that ends the frame, then XONs the line added.
        const QByteArray wire = QByteArray("rz\r\x11garbage*") + BinaryHeader(Head::At(ZDATA, 77), crc32, controls) +
                                Subpacket(data, kCrcG, crc32, controls) + QByteArray("\x11\x91") +
                                Subpacket(data, kCrcE, crc32, controls);
        if (controls) {
            // Bytes 00 to 1F and 80 to 9F have both bits of 0x60 clear. XON, 0x11, gives 0, while
            // its escaped form 0x51 gives 0x40. ZDLE itself is let through because it introduces
            // each escape.
            for (const char c : Subpacket(data, kCrcG, crc32, true))
                QVERIFY2((uint8_t(c) & 0x60) != 0 || c == kDle, "a control byte left bare");
        }
        Reader r;
        QList<Reader::Event> events;
        QList<QByteArray> got;
        for (const char c : wire) {
            const Reader::Event e = r.Put(c);
            if (e == Reader::Event::None) continue;
            events << e;
            if (e == Reader::Event::Header) {
                QCOMPARE(r.Header().type, uint8_t(ZDATA));
                QCOMPARE(r.Header().Pos(), qint64(77));
                QCOMPARE(r.HeaderCrc32(), crc32);
                // This must come before the next Put, as the next byte already belongs to the
                // subpacket. It is not repeated after the first subpacket: kCrcG tells the reader
                // that another follows.
                r.ExpectData();
            }
            // The end kind is appended to the data, so one comparison checks both the contents and
            // how each subpacket closed.
            if (e == Reader::Event::Data) got << r.Data().toByteArray() + r.End();
        }
        QCOMPARE(events, (QList<Reader::Event>{Reader::Event::Header, Reader::Event::Data, Reader::Event::Data}));
        QCOMPARE(got, (QList<QByteArray>{data + kCrcG, data + kCrcE}));
        // kCrcE closes the frame, so the reader is back to looking for headers.
        QVERIFY(!r.InData());
    }

    void readerRefusesSpoiledBytes_data() {
        QTest::addColumn<int>("at");  // the byte of the subpacket spoiled
        QTest::newRow("first data byte") << 0;
        QTest::newRow("in the middle") << 500;
        QTest::newRow("in the check") << -2;
    }
    void readerRefusesSpoiledBytes() {
        QFETCH(int, at);
        QByteArray sub = Subpacket(Pattern(1024), kCrcG, true, false);
        // A negative value counts from the end: -2 is the last byte but one, inside the CRC that
        // closes the subpacket.
        const int i = at >= 0 ? at : int(sub.size()) + at;
        sub[i] = char(sub[i] ^ 0x01);
        Reader r;
        r.ExpectData();
        QList<Reader::Event> events;
        for (const char c : sub + HexHeader(Head::At(ZEOF, 1024)))
            if (const Reader::Event e = r.Put(c); e != Reader::Event::None) events << e;
        // The next header is still found.
        QCOMPARE(events.first(), Reader::Event::BadData);
        // Only the first and last events are fixed; what the reader reports for the bytes between
        // them is left open.
        QCOMPARE(events.last(), Reader::Event::Header);
        QCOMPARE(r.Header().type, uint8_t(ZEOF));
    }

    void fiveCansCancel() {
        Reader r;
        r.ExpectData();
        int cancels = 0;
        // The data before the run puts the reader in the middle of a subpacket, where a ZDLE
        // normally starts an escape. Four in a row still report nothing; the fifth does.
        for (const char c : QByteArray("abc") + QByteArray(4, kDle)) cancels += r.Put(c) == Reader::Event::Cancel;
        QCOMPARE(cancels, 0);
        QCOMPARE(r.Put(kDle), Reader::Event::Cancel);
    }

    // The far end's start as the receive path sees it, cut anywhere.
    void startIsFound_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("receiver");
        QTest::addColumn<int>("held");
        const QByteArray zrq = HexHeader(Head::At(ZRQINIT, 0));
        const QByteArray zri = HexHeader(Head::Flags(ZRINIT, 0x23));
        // The text with its line end is 8 bytes and stays on the display. The 3 bytes of rz\r are
        // kept off it, so the header starts at 11.
        QTest::newRow("sz, with its rz\\r") << QByteArray("$ sz a\r\nrz\r") + zrq << 8 << 11 << 11 + int(zrq.size()) << false << 0;
        QTest::newRow("rz, data after it") << QByteArray("x") + zri + "*\x18" "C" << 1 << 1 << 1 + int(zri.size()) << true << 0;
        // The type digits are enough to decide. The header is still incomplete, so end is 9, the
        // end of the bytes given.
        QTest::newRow("one pad") << QByteArray("ab*\x18" "B0100") << 2 << 2 << 9 << true << 0;
        // Seven bytes with two of text: the other five may yet become a start, so they are held
        // until more arrive.
        QTest::newRow("cut before the kind") << QByteArray("ab**\x18" "B0") << 2 << -1 << 0 << false << 5;
        QTest::newRow("cut after ZDLE") << QByteArray("ab**\x18") << 5 << -1 << 0 << false << 3;
        QTest::newRow("not a start: another kind") << QByteArray("**\x18" "B0a") << 0 << -1 << 0 << false << 0;
        QTest::newRow("not a start: no ZDLE") << QByteArray("**B00000") << 0 << -1 << 0 << false << 0;
        // A single star at the end is not held back, unlike two pads with a ZDLE.
        QTest::newRow("a lone star") << QByteArray("ls *") << 0 << -1 << 0 << false << 0;
    }
    void startIsFound() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, shown);
        QFETCH(int, at);
        QFETCH(int, end);
        QFETCH(bool, receiver);
        QFETCH(int, held);
        const ZmodemSeen seen = FindZmodemStart(bytes);
        QCOMPARE(int(seen.at), at);
        QCOMPARE(int(seen.held), held);
        // Without a start only held has a meaning, so the other columns of such rows are fillers.
        if (at < 0) return;
        QCOMPARE(int(seen.shown), shown);
        QCOMPARE(int(seen.end), end);
        QCOMPARE(seen.receiver, receiver);
    }

    void enginesTogether_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QList<qint64>>("spoil");
        QTest::addColumn<int>("header");  // a binary header spoiled, by type
        QTest::addColumn<int>("minRetries");
        QTest::newRow("one empty file") << QList<int>{0} << QList<qint64>{} << -1 << 0;
        QTest::newRow("a batch") << QList<int>{1, 1024, 100000} << QList<qint64>{} << -1 << 0;
        // 90000 and 90001 are neighbours and can fall in one subpacket, costing one retry between
        // them. Four offsets therefore promise only three.
        QTest::newRow("spoiled subpackets") << QList<int>{300000} << QList<qint64>{5000, 90000, 90001, 200000} << -1 << 3;
        QTest::newRow("spoiled ZFILE data") << QList<int>{2000} << QList<qint64>{40} << -1 << 1;
        QTest::newRow("spoiled ZDATA header") << QList<int>{5000} << QList<qint64>{} << int(ZDATA) << 1;
        QTest::newRow("spoiled ZEOF") << QList<int>{1000, 10} << QList<qint64>{} << int(ZEOF) << 1;
    }
    void enginesTogether() {
        QFETCH(QList<int>, sizes);
        QFETCH(QList<qint64>, spoil);
        QFETCH(int, header);
        QFETCH(int, minRetries);
        std::vector<Source> files;
        QList<QByteArray> contents;
        for (int i = 0; i < sizes.size(); ++i) {
            contents << Pattern(sizes[i], i + 1);
            files.push_back(FromBytes(QStringLiteral("f%1").arg(i), contents.back()));
        }
        Written w;
        Sender tx(std::move(files));
        Receiver rx(w.MakeSink());
        Line line;
        line.spoil = spoil;
        line.spoilHeader = header;
        line.Join(tx, rx);
        QCOMPARE(tx.Result().result, Outcome::Done);
        QCOMPARE(rx.Result().result, Outcome::Done);
        // Equal contents also show that data sent again was neither lost nor written twice.
        QCOMPARE(w.files, contents);
        QCOMPARE(w.headers.size(), sizes.size());
        QCOMPARE(w.headers[0].name, QByteArray("f0"));
        QCOMPARE(w.headers[0].size, std::optional<qint64>(sizes[0]));
        // Either side may be the one that counts a repeat, so the two are added, and the figure is
        // a lower bound.
        QVERIFY2(rx.Result().retries + tx.Result().retries >= minRetries, qPrintable(QString::number(rx.Result().retries)));
        QVERIFY(tx.Crc32());
    }

    // A file passed over goes on with the batch; one resumed gets only its rest.
    void skipAndResume() {
        const QByteArray a = Pattern(5000, 1), b = Pattern(7000, 2), c = Pattern(3000, 3);
        std::vector<Source> files;
        files.push_back(FromBytes("a", a));
        files.push_back(FromBytes("b", b));
        files.push_back(FromBytes("c", c));
        Written w;
        w.answer = [](int i) {
            FileStart s;
            if (i == 0) s.skip = true;
            if (i == 1) s.from = 4000;
            return s;
        };
        Sender tx(std::move(files));
        Receiver rx(w.MakeSink());
        Line line;
        line.Join(tx, rx);
        QCOMPARE(rx.Result().result, Outcome::Done);
        QCOMPARE(tx.Result().result, Outcome::Done);
        // The second entry holds 3000 bytes, from 4000 to 7000, because the sink records only what
        // was written after the resume point. The skipped file has no entry at all.
        QCOMPARE(w.files, (QList<QByteArray>{b.sliced(4000), c}));
        QCOMPARE(rx.Skipped(), 1);
        QCOMPARE(rx.Files(), 2);
    }

    void cancelEitherWay_data() {
        QTest::addColumn<bool>("senderCancels");
        QTest::newRow("the sender cancels") << true;
        QTest::newRow("the receiver cancels") << false;
    }
    void cancelEitherWay() {
        QFETCH(bool, senderCancels);
        std::vector<Source> files;
        files.push_back(FromBytes("big", Pattern(500000)));
        Written w;
        Sender tx(std::move(files));
        Receiver rx(w.MakeSink());
        Line line;
        line.during = [&] {
            // Runs before each step, about a fifth of the way into the file. The Finished checks
            // keep Cancel from being called again once either side has ended.
            if (rx.Now().bytes > 100000 && !tx.Finished() && !rx.Finished()) senderCancels ? tx.Cancel(line.now) : rx.Cancel(line.now);
        };
        line.Join(tx, rx);
        // The cast gives both branches the type modem::Engine, without which the conditional has
        // no common type to refer to.
        modem::Engine &canceller = senderCancels ? static_cast<modem::Engine &>(tx) : rx;
        modem::Engine &other = senderCancels ? static_cast<modem::Engine &>(rx) : tx;
        QCOMPARE(canceller.Result().result, Outcome::Cancelled);
        QCOMPARE(other.Result().result, Outcome::CancelledByFar);
        QCOMPARE(w.discarded, 1);
        QVERIFY(w.files.isEmpty());
    }

    // Silence: asked again every answer time, given up at the limit.
    void silenceEndsIt_data() {
        QTest::addColumn<bool>("sending");
        QTest::newRow("receiver") << false;
        QTest::newRow("sender") << true;
    }
    void silenceEndsIt() {
        QFETCH(bool, sending);
        std::vector<Source> files;
        files.push_back(FromBytes("a", "x"));
        Written w;
        std::unique_ptr<modem::Engine> e;
        if (sending) e = std::make_unique<Sender>(std::move(files), Timing{100, 1000});
        else e = std::make_unique<Receiver>(w.MakeSink(), Timing{100, 1000});
        QByteArray out;
        e->send = [&](QByteArrayView v) { out.append(v); };
        e->Start(0);
        qint64 now = 0;
        while (!e->Finished() && now < 5000) e->Tick(now = std::max(now + 1, e->Deadline()));
        QCOMPARE(e->Result().result, Outcome::NoAnswer);
        QCOMPARE(now, qint64(1000));
        // One request per 100 ms up to the limit at 1000 ms makes ten. B00 begins a hex ZRQINIT
        // and B01 a hex ZRINIT, each found once per header.
        QCOMPARE(out.count(sending ? "B00" : "B01"), 10);
        QVERIFY(out.endsWith(Abort()));
    }

    // The sender speaks as the receiver's ZRINIT asks: 16-bit CRC, every control byte escaped.
    void senderFollowsTheReceiversFlags_data() {
        QTest::addColumn<int>("flags");
        QTest::newRow("CRC-32") << int(kCanFdx | kCanOvIo | kCanFc32);
        QTest::newRow("CRC-16 only") << int(kCanFdx | kCanOvIo);
        QTest::newRow("controls escaped") << int(kCanFdx | kCanFc32 | kEscCtl);
    }
    void senderFollowsTheReceiversFlags() {
        QFETCH(int, flags);
        std::vector<Source> files;
        QByteArray every;
        for (int i = 0; i < 256; ++i) every.append(char(i));
        files.push_back(FromBytes("a", every));
        // The last argument says that the receiver has already spoken, so Start stays silent and
        // waits for the ZRINIT.
        Sender tx(std::move(files), {}, true);
        QByteArray out;
        tx.send = [&](QByteArrayView v) { out.append(v); };
        tx.Start(0);
        QVERIFY(out.isEmpty());  // the receiver spoke first: no "rz", no ZRQINIT
        // The order matters: ZRINIT sets how the sender speaks and brings the file offer, and
        // ZRPOS then lets the data go.
        tx.Feed(HexHeader(Head::Flags(ZRINIT, uint8_t(flags))), 1);
        tx.Feed(HexHeader(Head::At(ZRPOS, 0)), 2);
        Reader r;
        QByteArray data;
        for (const char c : out) {
            const Reader::Event e = r.Put(c);
            if (e == Reader::Event::Header) {
                QCOMPARE(r.HeaderCrc32(), bool(flags & kCanFc32));
                // These two headers are followed by subpackets. After any other the reader must
                // keep looking for a header.
                if (r.Header().type == ZFILE || r.Header().type == ZDATA) r.ExpectData();
            }
            QVERIFY(e != Reader::Event::BadData && e != Reader::Event::BadHeader);
            // ZFILE's own subpacket, with the name and size, ends in kCrcW and is left out, so
            // data holds file bytes only.
            if (e == Reader::Event::Data && r.End() != kCrcW) data += r.Data().toByteArray();
        }
        QCOMPARE(data, every);
        if (flags & kEscCtl) {
            const QByteArray afterInit = out.sliced(out.indexOf("*\x18"));
            for (const char c : afterInit) QVERIFY((uint8_t(c) & 0x60) != 0 || c == kDle);
        }
    }

    // A receiver that never answers ZCRCQ still gets the whole file, as a plain stream.
    void windowWithoutAcks() {
        std::vector<Source> files;
        const QByteArray file = Pattern(50000);
        files.push_back(FromBytes("a", file));
        Sender tx(std::move(files), {}, true);
        QByteArray out;
        tx.send = [&](QByteArrayView v) { out.append(v); };
        tx.Start(0);
        tx.Feed(HexHeader(Head::Flags(ZRINIT, kCanFdx | kCanOvIo | kCanFc32)), 0);
        tx.Feed(HexHeader(Head::At(ZRPOS, 0)), 1);
        qint64 now = 1;
        while (!out.contains(BinaryHeader(Head::At(ZEOF, file.size()), true, false)) && now < 5000) tx.Tick(++now);
        // Each turn of the loop is one millisecond of test time, so waiting for an answer that
        // never comes may cost the whole file less than two seconds.
        QVERIFY2(now < 2000, qPrintable(QString::number(now)));
        // Going on without the acknowledgement is not counted as a retry.
        QCOMPARE(tx.Result().retries, 0);
    }

    // After its ZRPOS the receiver takes old ZDATA as old: asking again for
    // each would send the sender back each time.
    void oldDataAfterZrposIsNotAskedAgain() {
        Written w;
        Receiver rx(w.MakeSink());
        QByteArray out;
        rx.send = [&](QByteArrayView v) { out.append(v); };
        rx.Start(0);
        // The name, a zero, the digits and the literal's closing zero make 7 bytes. The literal is
        // split because \0 followed by 3000 would be read as the octal escape \030.
        rx.Feed(BinaryHeader(Head::At(ZFILE, 0), true, false) + Subpacket(QByteArray("a\0" "3000", 7), kCrcW, true, false), 1);
        const QByteArray first = Pattern(1024, 1), second = Pattern(1024, 2);
        QByteArray spoiled = Subpacket(second, kCrcG, true, false);
        spoiled[10] = char(spoiled[10] ^ 1);
        out.clear();
        // The good subpacket moves the receiver to 1024 and the spoiled one is dropped, so the
        // position asked for is 1024.
        rx.Feed(BinaryHeader(Head::At(ZDATA, 0), true, false) + Subpacket(first, kCrcG, true, false) + spoiled, 2);
        QCOMPARE(out, HexHeader(Head::At(ZRPOS, 1024)));
        out.clear();
        // The sender had gone back once before: a ZDATA of then is still on its way.
        rx.Feed(BinaryHeader(Head::At(ZDATA, 512), true, false) + Subpacket(first, kCrcG, true, false), 3);
        // Position 512 is not the 1024 asked for, so the frame is ignored in silence and its data
        // is not written.
        QCOMPARE(out, QByteArray());
        rx.Feed(BinaryHeader(Head::At(ZDATA, 1024), true, false) + Subpacket(second, kCrcE, true, false) +
                    BinaryHeader(Head::At(ZEOF, 2048), true, false), 4);
        // ZEOF at 2048 matches the two blocks of 1024, and the file is finished even though ZFILE
        // announced 3000.
        QCOMPARE(w.files, QList<QByteArray>{first + second});
        QCOMPARE(rx.Now().retries, 1);
    }

    // A far end that asks to run a command here is refused.
    void commandRefused() {
        Written w;
        Receiver rx(w.MakeSink());
        QByteArray out;
        rx.send = [&](QByteArrayView v) { out.append(v); };
        rx.Start(0);
        // The command comes in a CRC-16 frame, complete and undamaged, so the refusal is due to
        // its type and not to a failed check.
        rx.Feed(BinaryHeader(Head::At(ZCOMMAND, 0), false, false) + Subpacket("rm -rf ~", kCrcW, false, false), 5);
        QCOMPARE(rx.Result().result, Outcome::Failed);
        QVERIFY(out.endsWith(Abort()));
    }
};

// The engines take time as a number and bytes through callbacks, so no GUI application is needed.
// The .moc include has to follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestZmodemEngines)
#include "tst_zmodem_engines.moc"
