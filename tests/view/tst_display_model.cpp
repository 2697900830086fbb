// SPDX-License-Identifier: MIT
// The display's content and rows, and how received bytes become that content,
// without a port or a window.
#include "text/GbkText.h"
#include "text/TextCodec.h"
#include "base/TerminalState.h"
#include "receive/DisplayFormat.h"
#include "view/DisplayModel.h"
#include "RowCheck.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTest>

namespace {

// Copied into a QByteArray so that QCOMPARE can print both sides, zero bytes included, when a
// comparison fails.
QByteArray Bytes(const DisplayModel &m) { return QByteArray::fromStdString(m.Bytes()); }
// Literals in this source are UTF-8, so they go through QString to reach GBK: "中" comes out as the
// two bytes D6 D0.
QByteArray GbkBytes(const char *utf8) { return Gbk::Instance().Encode(QString::fromUtf8(utf8)); }

// Widths as the application's font draws them: fractional and uneven, which
// is where a row count goes wrong.
const GlyphWidths &FontWidths() {
    // Built on the first call and not at program start, because QApplication::font() needs the
    // application to exist. Being static, the table also outlives every model that is handed its
    // address.
    static GlyphWidths widths = [] {
        GlyphWidths w;
        const QFontMetricsF fm(QApplication::font());
        // The metrics are captured by value, so the measuring function does not depend on the
        // local fm after this block returns.
        w.Reset([fm](char16_t u) { return fm.horizontalAdvance(QChar(u)); }, 8 * fm.averageCharWidth());
        return w;
    }();
    return widths;
}

// Feeds bytes one poll at a time, as they come off the line.
void FeedEach(ReceiveFormatter &f, DisplayModel &m, const QByteArray &bytes, uint8_t type, bool autoClear) {
    // Each byte gets a Feed call of its own, so anything that spans bytes, such as a GBK pair, has
    // to be carried in the formatter from one call to the next.
    for (char c : bytes) {
        const auto b = uint8_t(c);
        f.Feed(m, &b, 1, type, autoClear);
    }
}

// Any letter other than S and T, '.' included, gives the default style, which the tests count as
// plain. S and T differ in every part they set, so one cannot pass for the other.
TextStyle StyleOf(char c) {
    TextStyle s;
    if (c == 'S') s.foreground = TextColour::Rgb(0x123456);
    // The comma keeps both assignments under the if; a semicolon in its place would make every
    // style bold.
    if (c == 'T') s.background = TextColour::Indexed(3), s.attributes = TextStyle::Bold;
    return s;
}

// Each byte's style as a letter of StyleOf ('.' plain), and whether the runs
// are as StyleRuns promises: in order, inside, none repeating the one before.
QString StyleMask(const DisplayModel &m) {
    // A style that is neither S nor T shows as '?', and broken runs add a suffix to the mask. No
    // expected mask contains either, so both faults surface in the caller's plain string
    // comparison.
    QString mask;
    for (std::size_t i = 0; i < m.Size(); ++i) {
        const TextStyle s = m.StyleAt(i);
        mask += s.Plain() ? '.' : s == StyleOf('S') ? 'S' : s == StyleOf('T') ? 'T' : '?';
    }
    // Starting from plain means a first run that is itself plain counts as a repeat. "abCDef" with
    // CD in S therefore has two runs, S at 2 and plain at 4, and wholly plain content has none.
    TextStyle before;
    // Signed and below zero, so that a first run beginning at byte 0 passes the order check.
    qint64 last = -1;
    for (const DisplayModel::StyleRun &r : m.StyleRuns()) {
        if (r.begin >= m.Size() || qint64(r.begin) <= last || r.style == before) return mask + " (runs broken)";
        before = r.style;
        last = qint64(r.begin);
    }
    return mask;
}

// The bytes drawn in a style, in order.
QByteArray StyledBytes(const DisplayModel &m) {
    // Styled stretches are joined with nothing between them: two sends on separate lines come out
    // as "→ a→ b" when the line break between them is plain.
    QByteArray out;
    for (std::size_t i = 0; i < m.Size(); ++i)
        if (!m.StyleAt(i).Plain()) out += m.Bytes()[i];
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to get its rows. QFETCH finds a column by its name, so the names and types in both slots
// must agree.
class DisplayModelTest : public QObject {
    Q_OBJECT
private slots:
    // Input holding a 0x00 is given with its length, since QByteArray would otherwise stop at the
    // first zero byte.
    void formats_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QByteArray>("shown");
        // A line feed received is stored as CR LF, so three lines of input logic apply throughout:
        // "AB\nC" is four bytes in and five out.
        QTest::newRow("text: line feed starts a line") << int(SHOW_RAW) << QByteArray("AB\nC") << QByteArray("AB\r\nC");
        QTest::newRow("text: final line feed leaves an empty line")
            << int(SHOW_RAW) << QByteArray("A\nB\n") << QByteArray("A\r\nB\r\n");
        QTest::newRow("text: GBK pair") << int(SHOW_RAW) << QByteArray("\xD6\xD0") << GbkBytes("中");
        QTest::newRow("text: 0x80 is one character")
            << int(SHOW_RAW) << QByteArray("\x80\n", 2) << QByteArray("\x80\r\n");
        // The literal is split because a hex escape takes in every hex digit after it: "\x00A"
        // would be one byte, not 0x00 followed by 'A'. The zero ends the wait for a second byte
        // and then vanishes, leaving D6 41.
        QTest::newRow("text: lead byte then 0x00 leaves the lead alone") << int(SHOW_RAW)
                                                                         << QByteArray(
                                                                                "\xD6\x00"
                                                                                "A",
                                                                                3)
                                                                         << QByteArray(
                                                                                "\xD6"
                                                                                "A");
        // 0x0A cannot be the second byte of a GBK pair, so the waiting D6 is shown by itself and
        // the line feed still breaks the line.
        QTest::newRow("text: a line feed is no second byte")
            << int(SHOW_RAW) << QByteArray("\xD6\nA") << QByteArray("\xD6\r\nA");
        QTest::newRow("text: 0x00 appends nothing") << int(SHOW_RAW) << QByteArray("A\0B", 3) << QByteArray("AB");
        // The CR is kept and the line feed brings a CR of its own, so a received CR LF is shown as
        // CR CR LF.
        QTest::newRow("text: CR kept as a byte") << int(SHOW_RAW) << QByteArray("A\rB\r\n") << QByteArray("A\rB\r\r\n");
        QTest::newRow("text: 0xFF before a line feed stands alone")
            << int(SHOW_RAW) << QByteArray("\xFF\nA") << QByteArray("\xFF\r\nA");
        QTest::newRow("hex: upper case, two blanks each")
            << int(SHOW_HEX) << QByteArray("\x05\x0C\xFF") << QByteArray("05  0C  FF  ");
        // Only text format breaks lines at 0x0A; here it is written out as two digits like any
        // other byte.
        QTest::newRow("hex: 0x00 and line feed stay on the line")
            << int(SHOW_HEX) << QByteArray("\0\n", 2) << QByteArray("00  0A  ");
        QTest::newRow("dec: three digits, two blanks each")
            << int(SHOW_DEC) << QByteArray("\x05\xFF\x0C") << QByteArray("005  255  012  ");
    }
    void formats() {
        QFETCH(int, type);
        QFETCH(QByteArray, received);
        QFETCH(QByteArray, shown);
        ReceiveFormatter f;
        DisplayModel m;
        FeedEach(f, m, received, uint8_t(type), true);
        // Every row ends on a finished character. A lead still held back here would be missing
        // from the content compared next.
        QVERIFY(!f.LeadWaiting());
        QCOMPARE(Bytes(m), shown);
        // All bytes of one tick at once give what one tick per byte gives.
        ReceiveFormatter g;
        // Both objects are new, because the formatter and the model each keep state from the bytes
        // fed before.
        DisplayModel n;
        g.Feed(n, reinterpret_cast<const uint8_t *>(received.constData()), std::size_t(received.size()), uint8_t(type),
               true);
        QCOMPARE(Bytes(n), shown);
    }

    void leadByteWaits() {
        ReceiveFormatter f;
        DisplayModel m;
        FeedEach(f, m, "A\xD6", SHOW_RAW, true);
        QVERIFY(f.LeadWaiting());
        QCOMPARE(Bytes(m), QByteArray("A"));
        // The pair completes in whatever format is chosen by then.
        FeedEach(f, m, "\xD0", SHOW_HEX, true);
        // The D0 arrived under hex but belongs to a character begun as text, so it appears as the
        // raw second byte and not as "D0  ".
        QCOMPARE(Bytes(m), QByteArray("A\xD6\xD0"));
        FeedEach(f, m, "\xD6", SHOW_RAW, true);
        // Flushing shows the lone D6 without waiting for a partner, after which the line feed is
        // handled as an ordinary line break.
        f.FlushLead(m, true);
        QVERIFY(!f.LeadWaiting());
        FeedEach(f, m, "\n", SHOW_RAW, true);
        QCOMPARE(Bytes(m), QByteArray("A\xD6\xD0\xD6\r\n"));
    }

    void formatSwitchContinuesTheLine() {
        ReceiveFormatter f;
        DisplayModel m;
        FeedEach(f, m, "A", SHOW_RAW, true);
        FeedEach(f, m, "\n", SHOW_HEX, true);
        FeedEach(f, m, "\x0C", SHOW_DEC, true);
        FeedEach(f, m, "B", SHOW_RAW, true);
        // Switching formats adds no break: 'A', then the line feed as "0A  ", then 0x0C as "012
        // ", then 'B', all on one line.
        QCOMPARE(Bytes(m), QByteArray("A0A  012  B"));
    }

    // Units are fed, a byte at a time, until the display first clears; just
    // before, it counted exactly the limit, and the row that would have been
    // one more begins the display anew, whole: a word wrapped onto it is not cut.
    void autoClear_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("unit");
        QTest::newRow("text lines") << int(SHOW_RAW) << QByteArray("L\n");
        QTest::newRow("text wrapped into rows") << int(SHOW_RAW) << QByteArray("W");
        // The blank ends a word in each unit, so rows can break between units and a word pushed to
        // the next row has to move whole.
        QTest::newRow("words wrapped into rows") << int(SHOW_RAW) << QByteArray("t=23.5 ");
        QTest::newRow("chinese wrapped into rows") << int(SHOW_RAW) << GbkBytes("中");
        QTest::newRow("hex wrapped into rows") << int(SHOW_HEX) << QByteArray("\x5A");
        QTest::newRow("dec wrapped into rows") << int(SHOW_DEC) << QByteArray("\x07");
    }
    void autoClear() {
        QFETCH(int, type);
        QFETCH(QByteArray, unit);
        ReceiveFormatter f;
        DisplayModel m;
        m.SetWidths(&FontWidths());
        m.SetWrapWidth(517);
        std::string before;
        qsizetype sent = 0;
        // The bound only stops the loop if the display never clears; the check after the loop
        // tells that case from a clear.
        for (; sent < 1000000; ++sent) {
            before = m.Bytes();
            // The remainder walks through the unit over and over, one byte a call: for the seven
            // bytes of "t=23.5 ", call 8 sends 't' again.
            FeedEach(f, m, unit.mid(sent % unit.size(), 1), uint8_t(type), true);
            // Shrinking content is the sign of a clear. The first byte of a GBK pair, which is
            // held back, leaves the size unchanged and so does not end the loop.
            if (m.Size() < before.size()) break;
            QVERIFY2(m.LineCount() <= ReceiveFormatter::kAutoClearRows, qPrintable(QString::number(sent)));
        }
        QVERIFY(sent < 1000000);
        // The model has already been cleared, so the content from just before is laid out in a
        // second one, at the same widths, to count its rows.
        DisplayModel shown;
        shown.SetWidths(&FontWidths());
        shown.SetWrapWidth(517);
        shown.Assign(before);
        QCOMPARE(shown.LineCount(), ReceiveFormatter::kAutoClearRows);
        // What is left is a row of the same stream from a unit's start.
        DisplayModel one;
        // Only the bytes of this model are used, to learn how one unit looks in the format under
        // test; its layout does not matter, so no widths are set.
        f.Feed(one, reinterpret_cast<const uint8_t *>(unit.constData()), std::size_t(unit.size()), uint8_t(type), true);
        const QByteArray unitShown = Bytes(one);
        QVERIFY(!m.Empty());
        // The remainder must be the beginning of the repeated unit. "t=23" passes, while "3.5 "
        // would mean that the wrapped word was cut in two.
        QVERIFY2(unitShown.repeated(4).startsWith(Bytes(m)), Bytes(m).constData());
        QVERIFY(m.LineCount() == 1);
    }

    // Many bytes taken at once show exactly as the same bytes taken one at a
    // time: the same content, rows and clears, characters split anywhere.
    void takenTogetherAsOneByOne_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("autoClear");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("wrap");
        QByteArray text, random;
        for (int line = 0; text.size() < 300000; ++line)
            text += QByteArray::number(line) + GbkBytes(" 温度=23.5℃ status=OK 数据\t帧 ") + "\r\n";
        // A fixed seed gives the same bytes in every run, so a failure can be repeated.
        uint32_t x = 20261224;
        for (int i = 0; i < 300000; ++i) {
            // Unsigned arithmetic wraps at 32 bits as this kind of generator needs. The top byte
            // is taken because the low bits of such a sequence repeat after a short period.
            x = x * 1664525u + 1013904223u;
            random += char(x >> 24);
        }
        // The characters take one, three and four bytes in UTF-8, so a take can end at various
        // points inside one.
        const QByteArray utf8 = QStringLiteral("温度=23.5℃ ✅ 😀 abc\n").toUtf8().repeated(12000);
        for (const bool autoClear : {true, false}) {
            const char *clear = autoClear ? ", auto-clear" : ", the notice";
            QTest::addRow("GBK text%s", clear) << int(SHOW_RAW) << autoClear << false << text << 517.0;
            QTest::addRow("random bytes as text%s", clear) << int(SHOW_RAW) << autoClear << false << random << 517.0;
            QTest::addRow("random bytes as UTF-8%s", clear) << int(SHOW_RAW) << autoClear << true << random << 517.0;
            QTest::addRow("UTF-8 text%s", clear) << int(SHOW_RAW) << autoClear << true << utf8 << 517.0;
            // In hex each byte becomes four characters and in decimal five, so 120000 bytes are
            // written out as 480000 and 600000.
            QTest::addRow("hex%s", clear) << int(SHOW_HEX) << autoClear << false << random.left(120000) << 517.0;
            QTest::addRow("dec%s", clear) << int(SHOW_DEC) << autoClear << false << random.left(120000) << 517.0;
            // Every character a row: limits crossed all the time.
            QTest::addRow("random bytes as text, a character a row%s", clear)
                << int(SHOW_RAW) << autoClear << false << random.left(120000) << 1.0;
        }
    }
    void takenTogetherAsOneByOne() {
        QFETCH(int, type);
        QFETCH(bool, autoClear);
        QFETCH(bool, utf8);
        QFETCH(QByteArray, bytes);
        QFETCH(double, wrap);
        ReceiveFormatter together, oneByOne;
        DisplayModel a, b;
        // Both models must have the same widths, wrap width and codec, or their rows and clears
        // would differ for reasons other than how the bytes were fed.
        for (DisplayModel *m : {&a, &b}) {
            m->SetWidths(&FontWidths());
            m->SetWrapWidth(wrap);
            if (utf8) m->SetCodec(Utf8Codec());
        }
        // In takes of uneven sizes, as a flood comes.
        for (qsizetype at = 0, n = 1; at < bytes.size(); at += n, n = n * 7 % 9001 + 1) {
            const QByteArray take = bytes.mid(at, n);
            together.Feed(a, reinterpret_cast<const uint8_t *>(take.constData()), std::size_t(take.size()),
                          uint8_t(type), autoClear);
            FeedEach(oneByOne, b, take, uint8_t(type), autoClear);
            // Comparing after every take, and naming the position, shows roughly where the two
            // part; at the end alone, a later clear could have wiped out the difference.
            QVERIFY2(a.Bytes() == b.Bytes(), qPrintable(QStringLiteral("after %1 bytes").arg(at + take.size())));
        }
        if (!autoClear) QVERIFY(a.Bytes().starts_with(together.Notice(a.Codec())));  // the notice was reached
        // The data may stop inside a character, so both formatters give up what they hold before
        // the last comparison.
        together.FlushLead(a, autoClear);
        oneByOne.FlushLead(b, autoClear);
        QVERIFY(a.Bytes() == b.Bytes());
        // Equal bytes do not prove equal rows, since the layout is kept up to date as content
        // arrives, so the row starts are compared as well.
        QCOMPARE(a.RowCount(), b.RowCount());
        for (int r = 0; r < a.RowCount(); ++r) QCOMPARE(a.RowBegin(r), b.RowBegin(r));
    }

    void notice_data() {
        // "crossing" is what stands after the notice when it first appears, and "continued" is
        // what "A\n" adds to that. In hex the line feed adds "0A  " and breaks nothing.
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<QByteArray>("crossing");  // the row that would be the 4097th
        QTest::addColumn<QByteArray>("continued");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("text lines") << int(SHOW_RAW) << QByteArray("L\n") << QByteArray("L") << QByteArray("A\r\n")
                                    << false;
        QTest::newRow("hex wrapped into rows")
            << int(SHOW_HEX) << QByteArray("\x41") << QByteArray("41  ") << QByteArray("41  0A  ") << false;
        QTest::newRow("text lines, UTF-8 chosen")
            << int(SHOW_RAW) << QByteArray("L\n") << QByteArray("L") << QByteArray("A\r\n") << true;
    }
    void notice() {
        QFETCH(int, type);
        QFETCH(QByteArray, unit);
        QFETCH(QByteArray, crossing);
        QFETCH(QByteArray, continued);
        QFETCH(bool, utf8);
        ReceiveFormatter f;
        DisplayModel m;
        m.SetWidths(&FontWidths());
        m.SetWrapWidth(517);
        if (utf8) m.SetCodec(Utf8Codec());
        // The notice reads right in the encoding chosen.
        const QString text = QStringLiteral("Serovik提醒您,数据太长,自动清空!");
        const QByteArray notice = utf8 ? text.toUtf8() : GbkBytes("Serovik提醒您,数据太长,自动清空!");
        QCOMPARE(QByteArray::fromStdString(f.Notice(m.Codec())), notice);
        int lines = 0;
        // There is no bound on the count here: if the notice never came, the row check inside
        // would fail and leave the loop.
        for (qsizetype sent = 0; !Bytes(m).startsWith(notice); ++sent) {
            // Taken before each byte is fed, so after the loop it holds the count from just before
            // the notice replaced the content.
            lines = m.LineCount();
            FeedEach(f, m, unit.mid(sent % unit.size(), 1), uint8_t(type), false);
            QVERIFY(m.LineCount() <= ReceiveFormatter::kNoticeRows);
        }
        QCOMPARE(lines, ReceiveFormatter::kNoticeRows);
        QCOMPARE(Bytes(m), notice + crossing);
        // Text received after the notice continues its line.
        FeedEach(f, m, "A\n", uint8_t(type), false);
        QCOMPARE(Bytes(m), notice + crossing + continued);
        // The notice ends in no line break, so it shares one row with what follows; the empty row
        // after "A\r\n" is not counted.
        QCOMPARE(m.LineCount(), 1);
    }

    // The rows kept as content grows and changes are the rows a fresh layout
    // gives, whatever the content and width.
    void rowsFollowTheContent_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("words") << QByteArray("the quick brown fox jumps over the lazy dog ").repeated(30);
        QTest::newRow("one long run") << QByteArray("0123456789ABCDEF").repeated(200);
        QTest::newRow("blanks longer than a row")
            << QByteArray("a") + QByteArray(500, ' ') + "b" + QByteArray(300, ' ');
        QTest::newRow("chinese and ascii") << GbkBytes("中文字符mixed与ASCII 混排,").repeated(40);
        QTest::newRow("tabs") << QByteArray("a\tbb\tccc\t\tdddd\t").repeated(50);
        QTest::newRow("stray bytes and 0x80") << QByteArray(
                                                     "\xD6\x20\x80\xFF\x01\x7F"
                                                     "x",
                                                     7)
                                                     .repeated(100);
        QTest::newRow("CR inside lines") << QByteArray("ab\rcd\r\r\nef\r").repeated(60);
        QTest::newRow("hex lines") << QByteArray("05  0C  FF  0A  ").repeated(100) + "\r\n" +
                                          QByteArray("7E  ").repeated(90);
        QTest::newRow("lead bytes split from trails") << GbkBytes("汉字测试").repeated(100);
        QTest::newRow("empty lines") << QByteArray("\r\n").repeated(20) + "x" + QByteArray("\r\n").repeated(3);
    }
    void rowsFollowTheContent() {
        QFETCH(QByteArray, content);
        DisplayModel m;
        m.SetWidths(&FontWidths());
        m.SetWrapWidth(300.5);
        // Appended in pieces of varying size, so lead bytes end some appends.
        for (qsizetype at = 0, step = 1; at < content.size(); at += step, step = step % 7 + 1) {
            const QByteArray piece = content.mid(at, step);
            m.Append(piece.constData(), std::size_t(piece.size()));
            // Only some appends are checked. As no step is longer than 7, the position cannot jump
            // over the seven places that qualify in each 97.
            if (at % 97 < 7) VERIFY_ROWS_MATCH_FRESH_LAYOUT(m);
        }
        QCOMPARE(Bytes(m), content);
        VERIFY_ROWS_MATCH_FRESH_LAYOUT(m);
        // Each change of width lays out the whole content again, from several characters a row
        // down to 1.0 and back up to 4000.
        for (double width : {517.0, 61.25, 1.0, 4000.0}) {
            m.SetWrapWidth(width);
            VERIFY_ROWS_MATCH_FRESH_LAYOUT(m);
        }
        m.SetWrapWidth(250);
        // Edits in the middle, at the start and at the end, including ones
        // that split or join a pair and remove a line break.
        const std::size_t mid = m.Size() / 2;
        // The range leaves out its end, so three bytes give way to seven. In the "empty lines"
        // row, 47 bytes long, it starts at byte 23, the LF of a CR LF, and so cuts that break in
        // half.
        m.Replace(mid, mid + 3, "\r\nXYZ \t");
        VERIFY_ROWS_MATCH_FRESH_LAYOUT(m);
        // An empty range inserts. The new lead byte may take the byte after it as its second,
        // which can change how the characters behind it pair up.
        m.Replace(1, 1, "\xD6");
        VERIFY_ROWS_MATCH_FRESH_LAYOUT(m);
        m.Replace(0, m.Size() / 3, "");
        VERIFY_ROWS_MATCH_FRESH_LAYOUT(m);
        m.Replace(m.Size(), m.Size(), "\xC4");
        VERIFY_ROWS_MATCH_FRESH_LAYOUT(m);
        // C4 was put at the end alone; E3 now completes the pair, so the last character changes
        // width although only one byte was appended.
        m.Append("\xE3", 1);
        VERIFY_ROWS_MATCH_FRESH_LAYOUT(m);
        m.SetWrapWidth(517);
        VERIFY_ROWS_MATCH_FRESH_LAYOUT(m);
    }

    // RowCount includes the empty row after a final line break and is 1 even for empty content,
    // while LineCount leaves that row out. A lone lead byte is content, so its row counts in both.
    void lineCountLeavesOutTheEmptyLastRow_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("rows");
        QTest::newRow("empty") << QByteArray() << 0 << 1;
        QTest::newRow("one character") << QByteArray("A") << 1 << 1;
        QTest::newRow("line break at the end") << QByteArray("A\r\n") << 1 << 2;
        QTest::newRow("only line breaks") << QByteArray("\r\n\r\n") << 2 << 3;
        QTest::newRow("lone lead byte at the end") << QByteArray("A\r\n\xD6") << 2 << 2;
    }
    void lineCountLeavesOutTheEmptyLastRow() {
        QFETCH(QByteArray, content);
        QFETCH(int, lines);
        QFETCH(int, rows);
        DisplayModel m;
        m.Assign(content.toStdString());
        QCOMPARE(m.LineCount(), lines);
        QCOMPARE(m.RowCount(), rows);
    }

    // Styles stay on their bytes through every change; "abCDef" with CD in S.
    void stylesFollowTheBytes_data() {
        // "op" picks the call, and each call uses only some of the columns: "drop" reads just
        // "from", "append" just the text and style. Positions are byte offsets into "abCDef", with
        // "to" left out of the range.
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<char>("style");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mask");
        // The run splits in two around the plain 'x': S at 2, plain at 3, S at 4, plain at 5.
        QTest::newRow("typed inside a run: plain, the run goes on after it")
            << "replace" << 3 << 3 << QByteArray("x") << '.' << QByteArray("abCxDef") << "..S.S..";
        // 'b' and 'C' go, so what is left of the run, 'D', moves from byte 3 to byte 1.
        QTest::newRow("deleted across a run's start")
            << "replace" << 1 << 3 << QByteArray() << '.' << QByteArray("aDef") << ".S..";
        QTest::newRow("the whole run deleted")
            << "replace" << 2 << 4 << QByteArray() << '.' << QByteArray("abef") << "....";
        QTest::newRow("replaced across a run's end")
            << "replace" << 3 << 5 << QByteArray("xy") << '.' << QByteArray("abCxyf") << "..S...";
        // Text inserted exactly where a run begins does not join it; the run moves on by one byte,
        // to 3.
        QTest::newRow("typed at a run's start") << "replace" << 2 << 2 << QByteArray("x") << '.'
                                                << QByteArray("abxCDef") << "...SS..";
        // The drop ends inside the run, so its rest must now begin at byte 0 and still be styled.
        QTest::newRow("front dropped into a run") << "drop" << 3 << 0 << QByteArray() << '.' << QByteArray("Def")
                                                  << "S..";
        QTest::newRow("appended in another style")
            << "append" << 0 << 0 << QByteArray("gh") << 'T' << QByteArray("abCDefgh") << "..SS..TT";
        QTest::newRow("appended plain") << "append" << 0 << 0 << QByteArray("g") << '.' << QByteArray("abCDefg")
                                        << "..SS...";
        // Bytes 4 and 5 take the style of the run before them, so the two must merge: a second S
        // run at 4 would be reported as broken.
        QTest::newRow("styled, joining the run") << "style" << 4 << 6 << QByteArray() << 'S' << QByteArray("abCDef")
                                                 << "..SSSS";
        QTest::newRow("styled inside a run") << "style" << 3 << 4 << QByteArray() << 'T' << QByteArray("abCDef")
                                             << "..ST..";
        QTest::newRow("styled plain again") << "style" << 0 << 6 << QByteArray() << '.' << QByteArray("abCDef")
                                            << "......";
        QTest::newRow("cleared") << "clear" << 0 << 0 << QByteArray() << '.' << QByteArray() << "";
        QTest::newRow("assigned: all plain")
            << "assign" << 0 << 0 << QByteArray("xyz") << '.' << QByteArray("xyz") << "...";
    }
    void stylesFollowTheBytes() {
        QFETCH(QString, op);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QByteArray, text);
        QFETCH(char, style);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mask);
        DisplayModel m;
        m.Append("ab", 2);
        m.Append("CD", 2, StyleOf('S'));
        m.Append("ef", 2);
        QCOMPARE(StyleMask(m), QStringLiteral("..SS.."));
        const std::string_view t(text.constData(), std::size_t(text.size()));
        // Replace is given no style, which is why the text it puts in is expected to be plain,
        // even in the middle of a run.
        if (op == "replace") m.Replace(std::size_t(from), std::size_t(to), t);
        else if (op == "drop") m.DropFront(std::size_t(from));
        else if (op == "append") m.Append(t.data(), t.size(), StyleOf(style));
        else if (op == "style") m.SetStyle(std::size_t(from), std::size_t(to), StyleOf(style));
        else if (op == "clear") m.Clear();
        else if (op == "assign") m.Assign(t);
        QCOMPARE(Bytes(m), bytes);
        QCOMPARE(StyleMask(m), mask);
        if (!mask.contains('S') && !mask.contains('T')) QVERIFY(m.StyleRuns().empty());
        VERIFY_ROWS_MATCH_FRESH_LAYOUT(m);
    }

    // Sends shown among received bytes ('>' a send, '}' a file's piece, '<'
    // bytes received, each 100 ms after the one before); stamps shown as [t].
    void echo_data() {
        // "→ " marks a send and "← " the first bytes received after one; bytes received before any
        // send, or after other received bytes, get no marker.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("stamps");
        QTest::addColumn<QByteArrayList>("events");
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QByteArray>("sent");  // what is in the sent bytes' colour
        QTest::newRow("text: send, answer, send")
            << int(SHOW_RAW) << false << QByteArrayList{">AT\r\n", "<OK\r\n", ">ATI\n"}
            << QByteArray("→ AT\r\r\n← OK\r\r\n→ ATI\r\n") << QByteArray("→ AT\r\r\n→ ATI\r\n");
        // The break that the display adds to end an unfinished line is not in the sent colour,
        // whereas a line feed within the send is, as the row above shows.
        QTest::newRow("text: a send without a line end ends its line")
            << int(SHOW_RAW) << false << QByteArrayList{">AT", "<OK"} << QByteArray("→ AT\r\n← OK")
            << QByteArray("→ AT");
        QTest::newRow("text: a send in the middle of a line")
            << int(SHOW_RAW) << false << QByteArrayList{"<boot", ">x", "<y\n", "<z"}
            << QByteArray("boot\r\n→ x\r\n← y\r\nz") << QByteArray("→ x");
        QTest::newRow("text: sends one after another each begin a line")
            << int(SHOW_RAW) << false << QByteArrayList{">a", ">b"} << QByteArray("→ a\r\n→ b") << QByteArray("→ a→ b");
        // E4 begins a three-byte UTF-8 character and is held back; the send forces it out first,
        // so the bytes stay in the order they came.
        QTest::newRow("text: a character begun is cut by the send")
            << int(SHOW_RAW) << false << QByteArrayList{"<\xE4", ">x"} << QByteArray("\xE4\r\n→ x")
            << QByteArray("→ x");
        // A piece goes on with the line of the piece before it, but once 'c' has come between, 'd'
        // needs a new line and marker.
        QTest::newRow("text: a file's pieces on one line")
            << int(SHOW_RAW) << false << QByteArrayList{"}a", "}b", "<c", "}d"}
            << QByteArray("→ ab\r\n← c\r\n→ d") << QByteArray("→ ab→ d");
        QTest::newRow("hex") << int(SHOW_HEX) << false << QByteArrayList{">\x01\x02", "<\xFF", "<\n"}
                             << QByteArray("→ 01  02  \r\n← FF  0A  ") << QByteArray("→ 01  02  ");
        QTest::newRow("dec") << int(SHOW_DEC) << false << QByteArrayList{"<\x07", ">\x01", "<\x02"}
                             << QByteArray("007  \r\n→ 001  \r\n← 002  ") << QByteArray("→ 001  ");
        QTest::newRow("stamped text: marker, then stamp, each line stamped")
            << int(SHOW_RAW) << true << QByteArrayList{">a\nb", "<c\nd"}
            << QByteArray("→ [t] a\r\n[t] b\r\n← [t] c\r\n[t] d") << QByteArray("→ [t] a\r\n[t] b");
        // With stamps on, events 100 ms apart each begin a line, so here the file's two pieces do
        // not share one and both get a marker.
        QTest::newRow("stamped hex: framed as received bytes are")
            << int(SHOW_HEX) << true << QByteArrayList{"<\x01", ">\x02\x03", "<\x04", "<\x05", "}\x06", "}\x07"}
            << QByteArray("[t] 01  \r\n→ [t] 02  03  \r\n← [t] 04  \r\n[t] 05  \r\n→ [t] 06  \r\n→ [t] 07  ")
            << QByteArray("→ [t] 02  03  → [t] 06  → [t] 07  ");
    }
    void echo() {
        QFETCH(int, type);
        QFETCH(bool, stamps);
        QFETCH(QByteArrayList, events);
        QFETCH(QByteArray, shown);
        QFETCH(QByteArray, sent);
        ReceiveFormatter f;
        f.SetStamps(stamps);
        DisplayModel m;
        // The arrows in the expected text are UTF-8 literals, so the model has to use that
        // encoding for the bytes to match.
        m.SetCodec(Utf8Codec());
        const TextStyle style = StyleOf('S');
        qint64 ns = 0;
        for (const QByteArray &e : events) {
            ns += 100'000'000;
            // The first byte of an event is its tag and not data, so the data begins one byte
            // further on and is one byte shorter.
            const auto *bytes = reinterpret_cast<const uint8_t *>(e.constData() + 1);
            const std::size_t n = std::size_t(e.size() - 1);
            if (e[0] == '<') f.Feed(m, bytes, n, uint8_t(type), false, {ns, 0});
            else f.Echo(m, bytes, n, uint8_t(type), false, {ns, 0}, style, e[0] == '}');
        }
        f.FlushLead(m, false);
        // Only the form of a stamp is checked, digits in brackets with a blank after; the time it
        // shows is replaced by "[t] ".
        static const QRegularExpression stamp(QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] "));
        // Latin-1 maps each byte to one character and back, so the UTF-8 bytes of the arrows come
        // through the replacement unchanged.
        const auto unstamped = [](QByteArray b) { return QString::fromLatin1(b).replace(stamp, "[t] ").toLatin1(); };
        QCOMPARE(unstamped(Bytes(m)), shown);
        QCOMPARE(unstamped(StyledBytes(m)), sent);
    }

    // The row that crosses a limit begins the display anew in its colour.
    void echoCrossingALimitKeepsItsStyle_data() {
        QTest::addColumn<bool>("autoClear");
        QTest::addColumn<int>("lines");
        QTest::newRow("auto-clear") << true << ReceiveFormatter::kAutoClearRows;
        QTest::newRow("notice") << false << ReceiveFormatter::kNoticeRows;
    }
    void echoCrossingALimitKeepsItsStyle() {
        QFETCH(bool, autoClear);
        QFETCH(int, lines);
        ReceiveFormatter f;
        DisplayModel m;
        m.SetCodec(Utf8Codec());
        // Exactly as many lines as the limit allows: the last line feed leaves an empty row that
        // is not yet counted, and the send that lands on it goes over.
        const QByteArray received = QByteArray("L\n").repeated(lines);
        f.Feed(m, reinterpret_cast<const uint8_t *>(received.constData()), std::size_t(received.size()), SHOW_RAW,
               autoClear);
        QCOMPARE(m.LineCount(), lines);
        f.Echo(m, reinterpret_cast<const uint8_t *>("S"), 1, SHOW_RAW, autoClear, {}, StyleOf('S'), false);
        QVERIFY(Bytes(m).endsWith("→ S"));
        // The notice and everything else the display puts in must stay plain, so the send and its
        // marker are all that is styled.
        QCOMPARE(StyledBytes(m), QByteArray("→ S"));
        // The arrow takes three bytes in UTF-8, and with the blank and 'S' that makes the five
        // styled bytes at the end.
        QCOMPARE(StyleMask(m), QString(qsizetype(m.Size() - 5), '.') + "SSSSS");
    }
};

// Creates the QApplication before any test runs, which the font widths depend on.
QTEST_MAIN(DisplayModelTest)
#include "tst_display_model.moc"
