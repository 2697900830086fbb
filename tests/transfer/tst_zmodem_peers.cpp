// SPDX-License-Identifier: MIT
// ZMODEM against lrzsz on the far end of a pseudo-terminal, as a board's
// shell runs sz and rz: started by the far end in every display format or
// from the menu, through a noisy line, cancelled, declined, left silent; and
// a hostile sender's names.
#include "FileBytes.h"
#include "ContextMenuSteps.h"
#include "ReceiveRig.h"
#include "FarProgram.h"
#include "OptionsSandbox.h"
#include "base/Options.h"
#include "transfer/FileTransfer.h"
#include "transfer/ZmodemSend.h"

#include "SendMenuRig.h"

#include <QElapsedTimer>
#include <QTimeZone>
#include <QProgressDialog>
#include <QTemporaryDir>

#include <random>
#include <unistd.h>

namespace {

QStringList FilesIn(const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

enum Mode { TextMode, HexMode, DecMode, TerminalMode };

struct Rig {
    OptionsSandbox options;
    QTemporaryDir here, far;
    std::optional<ReceiveRig> window;
    FarProgram peer;
    Rig(Mode mode = TextMode) {
        ResetTerminalState();
        IsolatePorts();
        window.emplace();
        if (mode == HexMode) Choose(Form(), Hex);
        if (mode == DecMode) Choose(Form(), Dec);
        if (mode == TerminalMode) OpenMenuAt(window->Display(), {QStringLiteral("终端模式(&M)")});
        ActivePrompts().folder = [this](const QString &, const QString &) { return std::optional<QString>(here.path()); };
        Prompts().answer = true;
    }
    TForm1 &Form() { return *window->form; }
    FileTransfer *Transfer() { return Parts(Form()).Transfer(); }
    TestPrompts &Prompts() { return window->prompts; }
    bool StartPeer(const QStringList &argv, const QString &folder = {}) {
        return peer.Start(window->line.master, argv, folder.isEmpty() ? far.path() : folder);
    }
    QString Outcome(int timeoutMs = 120000) {
        WaitFor([&] { return !Transfer()->Active() && !Prompts().Messages().isEmpty(); }, timeoutMs);
        const QStringList m = Prompts().Messages();
        if (m.size() == 1) return m[0];
        return QStringLiteral("%1 boxes: %2\n%3").arg(m.size()).arg(m.join(QStringLiteral(" / ")), QString::fromLocal8Bit(peer.Log()));
    }
    int PeerEnd(int ms = 20000) {
        int status = -1;
        WaitFor([&] { return (status = peer.Wait(0)) >= 0; }, ms);
        return status;
    }
    // Nothing of ZMODEM's reached the display: no header, no ZDLE, no "rz\r".
    bool Clean() {
        const QByteArray shown = window->Shown();
        return !shown.contains('\x18') && !shown.contains("B00") && !shown.contains("B01") && !shown.contains("2A") &&
               !shown.contains("042  042") && !shown.contains("rz");
    }
    void SetAutomatic(bool on) {
        if (Parts(Form()).Opts().AutoZmodem() != on) QVERIFY(PressInMenu(Form().Send_Box, QStringLiteral("XA")));
        QCOMPARE(Parts(Form()).Opts().AutoZmodem(), on);
    }
};

#define START_PEER(rig, ...) QVERIFY2((rig).StartPeer(__VA_ARGS__), qPrintable((rig).peer.Error()))

// A far end of the test's own making: our sender, with names of its choosing.
struct HostileSender {
    struct File {
        QByteArray name, bytes;
        qint64 at = 0;
    };
    std::vector<File> files;
    std::unique_ptr<zmodem::Sender> engine;
    QElapsedTimer clock;
    PtyLine &line;

    HostileSender(PtyLine &l, std::vector<File> f) : files(std::move(f)), line(l) {
        std::vector<zmodem::Source> sources;
        for (File &file : files) {
            zmodem::Source s;
            s.file.name = QString::fromUtf8(file.name);
            s.file.size = file.bytes.size();
            s.file.read = [&file](char *to, qint64 max) {
                const qint64 n = std::min<qint64>(max, file.bytes.size() - file.at);
                memcpy(to, file.bytes.constData() + file.at, size_t(n));
                file.at += n;
                return n;
            };
            s.seek = [&file](qint64 pos) { return file.at = pos, true; };
            sources.push_back(std::move(s));
        }
        engine = std::make_unique<zmodem::Sender>(std::move(sources));
        engine->send = [this](QByteArrayView b) { line.Send(b); };
        clock.start();
        engine->Start(0);
    }
    void Step() {
        char buffer[4096];
        const ssize_t n = ::read(line.master, buffer, sizeof buffer);
        if (n > 0) engine->Feed(QByteArrayView(buffer, n), clock.elapsed());
        engine->Tick(clock.elapsed());
    }
};

}  // namespace

class ZmodemPeersTest : public QObject {
    Q_OBJECT
private slots:
    // sz on the board: the start is seen in every format, the files land
    // in the folder, and the display keeps only what came before it.
    void szStartsTheTransfer_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("sizes");
        const std::pair<const char *, Mode> modes[] = {{"text", TextMode}, {"HEX", HexMode}, {"terminal", TerminalMode}};
        QTest::newRow("DEC, three files") << int(DecMode) << QList<int>{5000, 0, 70001};
        for (const auto &[name, mode] : modes) {
            QTest::addRow("%s, 0 B", name) << int(mode) << QList<int>{0};
            QTest::addRow("%s, 1 B", name) << int(mode) << QList<int>{1};
            QTest::addRow("%s, 1 KiB", name) << int(mode) << QList<int>{1024};
            QTest::addRow("%s, 1 MiB", name) << int(mode) << QList<int>{1 << 20};
            QTest::addRow("%s, three files", name) << int(mode) << QList<int>{5000, 0, 70001};
        }
    }
    void szStartsTheTransfer() {
        QFETCH(int, mode);
        QFETCH(QList<int>, sizes);
        Rig rig{Mode(mode)};
        QString names;
        for (int i = 0; i < sizes.size(); ++i) {
            const QString path = rig.far.filePath(QStringLiteral("f%1.bin").arg(i));
            Write(path, RandomBytes(sizes[i], unsigned(i + 7)));
            QFile old(path);
            QVERIFY(old.open(QIODevice::ReadWrite));
            QVERIFY(old.setFileTime(QDateTime(QDate(2020, 5, 17), QTime(8, 30, 0), QTimeZone(0)), QFileDevice::FileModificationTime));
            names += QStringLiteral(" f%1.bin").arg(i);
        }
        START_PEER(rig, {"sh", "-c", "printf 'before\\n'; exec sz" + names});
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("ZMODEM 接收完成")), qPrintable(outcome + rig.peer.Log()));
        QCOMPARE(rig.PeerEnd(), 0);
        for (int i = 0; i < sizes.size(); ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i);
            QCOMPARE(Read(rig.here.filePath(name)), Read(rig.far.filePath(name)));
            // The time ZFILE gave.
            QCOMPARE(QFileInfo(rig.here.filePath(name)).lastModified().toSecsSinceEpoch(),
                     QFileInfo(rig.far.filePath(name)).lastModified().toSecsSinceEpoch());
        }
        QCOMPARE(FilesIn(rig.here.path()).size(), sizes.size());
        // Asked once for the folder, which is remembered.
        QCOMPARE(Parts(rig.Form()).Opts().ZmodemFolder(), rig.here.path());
        const QByteArray before = mode == HexMode ? QByteArray("62") : mode == DecMode ? QByteArray("098") : QByteArray("before");
        QVERIFY(WaitFor([&] { return rig.window->Shown().contains(before); }));
        QVERIFY2(rig.Clean(), rig.window->Shown().left(200).toPercentEncoding().constData());
    }

    // rz on the board: files asked for when it starts, or sent from the
    // menu (which starts rz itself with "rz\r" on a shell).
    void rzTakesFiles_data() {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("ZMODEM发送 from the menu") << false;
        QTest::newRow("offered when rz starts") << true;
    }
    void rzTakesFiles() {
        QFETCH(bool, automatic);
        Rig rig;
        rig.SetAutomatic(automatic);
        const QStringList paths{rig.here.filePath("a.bin"), rig.here.filePath("b.bin")};
        Write(paths[0], RandomBytes(3000, 1));
        Write(paths[1], RandomBytes(200000, 2));
        ActivePrompts().openFiles = [&](const FileRequest &) { return paths; };
        if (automatic) {
            START_PEER(rig, {"rz"});
        } else {
            // A shell waiting for its command: "rz\r" starts rz.
            START_PEER(rig, {"sh", "-c", "test \"$(dd bs=1 count=3 2>/dev/null)\" = \"$(printf 'rz\\r')\" && exec rz"});
            QVERIFY(PressInMenu(rig.Form().Send_Box, QStringLiteral("XZ")));
        }
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("ZMODEM 发送完成")), qPrintable(outcome + rig.peer.Log()));
        QCOMPARE(rig.PeerEnd(), 0);
        for (const QString &p : paths) QCOMPARE(Read(rig.far.filePath(QFileInfo(p).fileName())), Read(p));
        QVERIFY(rig.Clean());
    }

    // Crash recovery: a copy partly there is carried on from its end, when
    // both sides agree. The copy differs from the file, so a transfer that
    // started over instead would show.
    void resumeCarriesOn_data() {
        QTest::addColumn<bool>("sending");
        QTest::addColumn<bool>("agree");
        QTest::newRow("sz -r, carried on") << false << true;
        QTest::newRow("sz -r, declined: replaced") << false << false;
        QTest::newRow("to rz -r") << true << true;
    }
    void resumeCarriesOn() {
        QFETCH(bool, sending);
        QFETCH(bool, agree);
        Rig rig;
        // rz checks its copy against ours (ZCRC), so it gets a true part; sz -r trusts us.
        const QByteArray file = RandomBytes(300000, 5), part = sending ? file.first(100000) : QByteArray(100000, 'x');
        Write((sending ? rig.here : rig.far).filePath("f.bin"), file);
        Write((sending ? rig.far : rig.here).filePath("f.bin"), part);
        const int sentBefore = Terminal.TX_Total;
        ActivePrompts().openFiles = [&](const FileRequest &) { return QStringList{rig.here.filePath("f.bin")}; };
        // The first question is whether to carry on; the replace question after a no is answered yes.
        ActivePrompts().question = [&](const QString &text, const QString &) {
            rig.Prompts().questions << text;
            return text.contains(QStringLiteral("接着")) ? agree : true;
        };
        START_PEER(rig, sending ? QStringList{"rz", "-r"} : QStringList{"sz", "-r", "f.bin"});
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("完成")), qPrintable(outcome + rig.peer.Log()));
        QCOMPARE(rig.PeerEnd(), 0);
        const QByteArray got = Read((sending ? rig.far : rig.here).filePath("f.bin"));
        QCOMPARE(got, agree ? part + file.sliced(part.size()) : file);
        if (!sending) QVERIFY2(rig.Prompts().questions.join("|").contains(QStringLiteral("已有 100000 字节")), qPrintable(outcome));
        // Only the rest went over the line.
        else QVERIFY2(Terminal.TX_Total - sentBefore < 250000, qPrintable(QString::number(Terminal.TX_Total - sentBefore)));
    }

    // sz -e: every control byte comes escaped.
    void szEscapingControls() {
        Rig rig;
        Write(rig.far.filePath("c.bin"), RandomBytes(20000, 6));
        START_PEER(rig, {"sz", "-e", "c.bin"});
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("ZMODEM 接收完成")), qPrintable(outcome + rig.peer.Log()));
        QCOMPARE(Read(rig.here.filePath("c.bin")), Read(rig.far.filePath("c.bin")));
    }

    // A spoiled subpacket: the receiver's ZRPOS sends the data again from where it was good.
    void spoiledSubpacketsComeAgain_data() {
        QTest::addColumn<bool>("sending");
        QTest::newRow("receiving from sz") << false;
        QTest::newRow("sending to rz") << true;
    }
    void spoiledSubpacketsComeAgain() {
        QFETCH(bool, sending);
        Rig rig;
        const QString name = sending ? rig.here.filePath("big.bin") : rig.far.filePath("big.bin");
        Write(name, RandomBytes(1 << 20, 3));
        rig.peer.spoilEvery = 30000;
        rig.peer.spoilToProgram = sending;
        ActivePrompts().openFiles = [&](const FileRequest &) { return QStringList{name}; };
        START_PEER(rig, sending ? QStringList{"rz"} : QStringList{"sz", "big.bin"});
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("完成")), qPrintable(outcome + rig.peer.Log()));
        QCOMPARE(rig.PeerEnd(), 0);
        QVERIFY(rig.peer.Spoiled() > 0);
        QVERIFY2(!outcome.contains(QStringLiteral("重试 0 次")), qPrintable(outcome));
        QCOMPARE(Read(sending ? rig.far.filePath("big.bin") : rig.here.filePath("big.bin")), Read(name));
    }

    // "取消" mid-way: the far end hears it and stops; nothing half-received stays.
    void cancelMidTransfer_data() {
        QTest::addColumn<bool>("sending");
        QTest::newRow("sending to rz") << true;
        QTest::newRow("receiving from sz") << false;
    }
    void cancelMidTransfer() {
        QFETCH(bool, sending);
        Rig rig;
        const QString name = sending ? rig.here.filePath("big.bin") : rig.far.filePath("big.bin");
        Write(name, RandomBytes(400000, 9));
        rig.peer.bytesPerSecond = 11520;
        ActivePrompts().openFiles = [&](const FileRequest &) { return QStringList{name}; };
        START_PEER(rig, sending ? QStringList{"rz"} : QStringList{"sz", "big.bin"});
        QVERIFY(WaitFor([&] { return rig.Transfer()->Dialog() && rig.Transfer()->Dialog()->value() >= 20; }, 30000));
        QTest::mouseClick(rig.Transfer()->Dialog()->findChild<QPushButton *>(), Qt::LeftButton);
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("已取消")), qPrintable(outcome));
        QVERIFY2(rig.PeerEnd() > 0, rig.peer.Log().constData());
        if (!sending) QVERIFY(FilesIn(rig.here.path()).isEmpty());
        QVERIFY2(rig.Clean(), rig.window->Shown().toPercentEncoding().constData());
    }

    // The start declined, at the folder or at the question: the far end stops
    // at once and the display stays clean.
    void declinedStartStopsTheFarEnd_data() {
        QTest::addColumn<bool>("folderKnown");
        QTest::newRow("no folder chosen") << false;
        QTest::newRow("question answered no") << true;
    }
    void declinedStartStopsTheFarEnd() {
        QFETCH(bool, folderKnown);
        Rig rig;
        Write(rig.far.filePath("a.bin"), RandomBytes(5000, 4));
        if (folderKnown) Parts(rig.Form()).Opts().SetZmodemFolder(rig.here.path());
        else ActivePrompts().folder = [](const QString &, const QString &) { return std::optional<QString>(); };
        rig.Prompts().answer = false;
        START_PEER(rig, {"sz", "a.bin"});
        QElapsedTimer t;
        t.start();
        QVERIFY2(rig.PeerEnd() > 0, rig.peer.Log().constData());
        QVERIFY(t.elapsed() < 8000);  // not sz's own timeout
        QCOMPARE(rig.Prompts().questions.size(), folderKnown ? 1 : 0);
        QVERIFY(!rig.Transfer()->Active());
        QVERIFY(FilesIn(rig.here.path()).isEmpty());
        QVERIFY(rig.Clean());
    }

    // Detection off: the bytes show as they came, and nothing is asked.
    void detectionOff() {
        Rig rig;
        rig.SetAutomatic(false);
        Write(rig.far.filePath("a.bin"), "x");
        START_PEER(rig, {"sz", "a.bin"});
        QVERIFY(WaitFor([&] { return rig.window->Shown().contains("B00"); }));
        QVERIFY(rig.Prompts().questions.isEmpty());
        QVERIFY(!rig.Transfer()->Active());
        rig.peer.Kill();
    }

    // A far end that starts and then says nothing: the limit ends it (short here).
    void silentFarEnd() {
        Rig rig;
        rig.Transfer()->SetZmodemTiming({300, 1500});
        START_PEER(rig, {"sh", "-c", "printf 'rz\\r**\\030B00000000000000\\r\\212\\021'; exec sleep 60"});
        const QString outcome = rig.Outcome(20000);
        QVERIFY2(outcome.contains(QStringLiteral("ZMODEM 接收失败")) && outcome.contains(QStringLiteral("没有应答")),
                 qPrintable(outcome));
        QVERIFY(FilesIn(rig.here.path()).isEmpty());
        rig.peer.Kill();
    }

    // A link at the name is a name to replace, after a question that says so;
    // nothing is ever written where it leads.
    void linkAtTheNameIsNeverFollowed_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("replaced") << true;
        QTest::newRow("skipped") << false;
    }
    void linkAtTheNameIsNeverFollowed() {
        QFETCH(bool, answer);
        Rig rig;
        QTemporaryDir outside;
        const QByteArray file = RandomBytes(3000, 6);
        Write(rig.far.filePath("x.bin"), file);
        const QString path = rig.here.filePath("x.bin"), target = QDir(outside.path()).filePath("created.txt");
        QVERIFY(QFile::link(target, path));
        rig.Prompts().answer = answer;
        START_PEER(rig, {"sz", "x.bin"});
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("ZMODEM 接收完成")), qPrintable(outcome));
        QVERIFY(std::any_of(rig.Prompts().questions.begin(), rig.Prompts().questions.end(),
                            [](const QString &q) { return q.contains(QStringLiteral("链接")); }));
        QVERIFY(QDir(outside.path()).isEmpty());
        if (answer) {
            QVERIFY(!QFileInfo(path).isSymLink());
            QCOMPARE(Read(path), file);
        } else {
            QCOMPARE(QFileInfo(path).symLinkTarget(), target);
        }
        rig.PeerEnd();
    }

    // A sender's names: made bare names of the folder, the unusable one passed over.
    void hostileNames() {
        Rig rig;
        QTemporaryDir outside;
        const QString into = QDir(outside.path()).filePath("in");
        QVERIFY(QDir().mkpath(into));
        ActivePrompts().folder = [&](const QString &, const QString &) { return std::optional<QString>(into); };
        HostileSender far(rig.window->line, {{"../../x", "ex"}, {"/etc/hostname", "host"}, {"", "none"},
                                             {"c\x01" "d", "ctl"}, {"ok.txt", "fine"}});
        QVERIFY(WaitFor([&] {
            far.Step();
            return far.engine->Finished() && !rig.Transfer()->Active();
        }, 30000));
        QCOMPARE(far.engine->Result().result, modem::Outcome::Done);
        const QString outcome = rig.Outcome();
        QVERIFY2(outcome.contains(QStringLiteral("ZMODEM 接收完成")), qPrintable(outcome));
        QVERIFY2(outcome.contains(QStringLiteral("\"../../x\" 已改为 \"x\"")), qPrintable(outcome));
        QVERIFY2(outcome.contains(QStringLiteral("已改为 \"hostname\"")), qPrintable(outcome));
        QVERIFY2(outcome.contains(QStringLiteral("\"\" 不是可用的文件名, 已跳过")), qPrintable(outcome));
        QVERIFY2(!outcome.contains(QChar(1)), qPrintable(outcome));
        QCOMPARE(Read(QDir(into).filePath("x")), QByteArray("ex"));
        QCOMPARE(Read(QDir(into).filePath("hostname")), QByteArray("host"));
        QCOMPARE(Read(QDir(into).filePath("ok.txt")), QByteArray("fine"));
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"in"});
    }
};

QTEST_MAIN(ZmodemPeersTest)
#include "tst_zmodem_peers.moc"
