// SPDX-License-Identifier: MIT
// The terminal state: byte streams as a far end sends them against the
// screen's text, colours and the lines scrolled off; keys and pastes against
// the bytes they send; the answers to the far end's queries.
#include "terminal/TermScreen.h"
#include "text/TextCodec.h"

#include <QTest>

namespace {

// Any name other than "GBK" gets the UTF-8 codec, so a misspelt encoding in a data row runs as
// UTF-8 and no error tells of it.
const TextCodec &CodecNamed(const QString &name) { return name == "GBK" ? GbkCodec() : Utf8Codec(); }

// A default colour is named by its kind and its rgb is not looked at, so "fg" in an expected style
// means the cell holds the default itself, not a colour that happens to equal it. QColor::name()
// gives "#rrggbb" in lower case, so expected colours must be written that way.
QString ColourName(const TermColor &c) {
    if (c.kind == TermColor::DefaultForeground) return "fg";
    if (c.kind == TermColor::DefaultBackground) return "bg";
    return QColor(c.rgb).name();
}

// "#e00000/bg" then the flags (B bold, F faint, I italic, U underline, S strike).
QString StyleName(const TermStyle &s) {
    QString out = ColourName(s.foreground) + '/' + ColourName(s.background);
    // The letters come out in the order of this table, whatever order the stream set the flags in:
    // "2;1m" is expected as "BF". Blink prints as K, since B is Bold's.
    const std::pair<TermStyle::Flag, char> letters[] = {{TermStyle::Bold, 'B'},      {TermStyle::Faint, 'F'},
                                                        {TermStyle::Italic, 'I'},    {TermStyle::Underline, 'U'},
                                                        {TermStyle::Strike, 'S'},    {TermStyle::Blink, 'K'}};
    QString flags;
    for (auto [flag, letter] : letters)
        if (s.Has(flag)) flags += QLatin1Char(letter);
    return flags.isEmpty() ? out : out + ' ' + flags;
}

// The style of the character that covers the column, or "-" past the line's end.
QString StyleAt(const TermLine &line, int column) {
    // A run covers the columns from column up to, not including, column + columns. Both halves of
    // a wide character therefore give the same style: 中 at column 39 answers for 39 and 40, and 41
    // is "-" if nothing follows.
    for (const TermLine::Run &run : line.runs)
        if (column >= run.column && column < run.column + run.columns) return StyleName(run.style);
    return "-";
}

// Everything the screen shows, to compare two screens.
QString Dump(const TermScreen &t, const QStringList &scrolled) {
    QStringList out = scrolled;
    // The separator keeps the scrolled lines apart from the rows, so two screens that differ only
    // in whether a line has scrolled off yet do not compare equal.
    out << "--";
    for (int r = 0; r < t.Rows(); ++r) {
        const TermLine line = t.Row(r);
        QString row = line.Text();
        // Runs go in with their column, width and style, so a difference in colour or in how cells
        // are grouped into runs fails the comparison even where the text agrees.
        for (const TermLine::Run &run : line.runs)
            row += QString(" [%1+%2 %3]").arg(run.column).arg(run.columns).arg(StyleName(run.style));
        out << row;
    }
    out << QString("cursor %1,%2 %3 %4")
               .arg(t.CursorRow())
               .arg(t.CursorColumn())
               .arg(t.CursorVisible())
               .arg(t.AlternateScreen());
    return out.join('\n');
}

// A screen with its callbacks wired to collect what it tells: the text of each line scrolled off,
// and the reply bytes run together in one array. The callbacks hold this, so a Fed must stay where
// it was built; a copy's callbacks would still write into the first one. A test that wants more
// assigns its own callback, which replaces the one set here.
struct Fed {
    explicit Fed(int rows, int columns, const TextCodec &codec) : screen(rows, columns, codec) {
        screen.onScrolledOff = [this](const TermLine &line) { scrolled << line.Text(); };
        // The bytes arrive as a view, so they are copied into replies at once.
        screen.onReply = [this](QByteArrayView bytes) { replies += bytes.toByteArray(); };
    }
    TermScreen screen;
    QStringList scrolled;
    QByteArray replies;
};

// An ESP-IDF log line of 80 columns: its level's colour, Latin and Chinese text.
QByteArray IdfLine(int n) {
    // The same n % 3 picks the colour and the level, so the two stay in step: 0 is a green I, 1 a
    // yellow W, 2 a red E.
    const char *colour[] = {"\x1b[0;32m", "\x1b[0;33m", "\x1b[0;31m"};
    const char level[] = {'I', 'W', 'E'};
    QByteArray text = QByteArray(colour[n % 3]) + level[n % 3] + " (" + QByteArray::number(1000 + n) +
                      ") wifi: 连接成功 channel " + QByteArray::number(n % 13);
    while (text.size() < 84) text += '.';
    // The colour is reset before the line end, so it does not run on into what follows.
    return text + "\x1b[0m\r\n";
}

}  // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data and runs it once for each
// row made there. The tests build their screens afresh inside the slot, so no modes, colours or
// scrolled lines pass from one row to the next.
class TermScreenTest : public QObject {
    Q_OBJECT

private slots:
    // rows: "row:text" for each row that is not empty; styles: "row:column=style".
    void streams_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QSize>("size");  // columns x rows
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("styles");
        QTest::addColumn<QStringList>("scrolled");
        QTest::addColumn<QString>("cursor");  // "row,column", "alternate" after it when on

        // QSize takes the width first, so this is 20 columns by 4 rows, while Fed, Resize and the
        // "row,column" strings put rows first.
        const QSize small(20, 4);
        // The 14 characters up to "boot: " put 启 at columns 14 and 15 and 动 at 16 and 17, so the
        // probe at 0:16 checks that the colour holds on the second wide character.
        QTest::newRow("ESP-IDF colour log")
            << "UTF-8" << small
            << QByteArray("\x1b[0;32mI (312) boot: 启动\x1b[0m\r\n\x1b[0;33mW (320) wifi\x1b[0m\r\n"
                          "\x1b[0;31mE (330) x\x1b[0m\r\nplain")
            << QStringList{"0:I (312) boot: 启动", "1:W (320) wifi", "2:E (330) x", "3:plain"}
            << QStringList{"0:0=#00e000/bg", "0:16=#00e000/bg", "1:0=#e0e000/bg", "2:0=#e00000/bg", "3:0=fg/bg"}
            << QStringList{} << "3,5";
        // 196 lies in the 6x6x6 cube: 196 - 16 = 180 = 5 * 36, full red with no green or blue. 244
        // is a grey: 8 + 10 * (244 - 232) = 128, #80. D sets its foreground in the colon form and
        // keeps C's background; 39 and 49 then put back one default each and leave the other
        // colour alone.
        QTest::newRow("bright, 256 colours, greys and true colour")
            << "UTF-8" << small
            << QByteArray("\x1b[91mA\x1b[0;38;5;196mB\x1b[48;5;244mC\x1b[38:2:1:2:3mD"
                          "\x1b[0;38;2;10;20;30;48;2;40;50;60mE\x1b[39mF\x1b[49mG\x1b[0;104mH")
            << QStringList{"0:ABCDEFGH"}
            << QStringList{"0:0=#ff4040/bg", "0:1=#ff0000/bg", "0:2=#ff0000/#808080", "0:3=#010203/#808080",
                           "0:4=#0a141e/#28323c", "0:5=fg/#28323c", "0:6=fg/bg", "0:7=fg/#4040ff"}
            << QStringList{} << "0,8";
        QTest::newRow("attributes, inverse swapped")
            << "UTF-8" << small
            << QByteArray("\x1b[1mB\x1b[0;2mF\x1b[22;3mI\x1b[0;4mU\x1b[0;9mS\x1b[0;7mR\x1b[31mr\x1b[0m"
                          "\x1b[38;5;2mg\x1b[0;2;22mn\x1b[2m\x1b[0mz\x1b[2;1m2\x1b[0m")
            << QStringList{"0:BFIUSRrgnz2"}
            << QStringList{"0:0=fg/bg B", "0:1=fg/bg F",      "0:2=fg/bg I", "0:3=fg/bg U",
                           "0:4=fg/bg S", "0:5=bg/fg",        "0:6=bg/#e00000", "0:7=#00e000/bg",
                           "0:8=fg/bg",   "0:9=fg/bg",        "0:10=fg/bg BF"}
            << QStringList{} << "0,11";
        QTest::newRow("CR overwrites a progress bar")
            << "UTF-8" << small << QByteArray("[##      ] 20%\r[#####   ] 60%\r[########] 100%\r\n")
            << QStringList{"0:[########] 100%"} << QStringList{} << QStringList{} << "1,0";
        // In the first row the erased cells have the default background and leave no text behind
        // "bye". In the second the cursor goes back from column 6 to 3 and erases under a blue
        // background, so columns 3 to 19 stay as 17 coloured blanks, which Text() keeps.
        QTest::newRow("erase to end of line, with a background")
            << "UTF-8" << small << QByteArray("hello world\r\x1b[Kbye\r\nabcdef\x1b[3D\x1b[44m\x1b[K\x1b[0m")
            << QStringList{"0:bye", "1:abc                 "}
            << QStringList{"1:2=fg/bg", "1:3=fg/#0000e0", "1:19=fg/#0000e0"} << QStringList{} << "1,3";
        // Addresses in the stream count from 1 and the expected ones from 0: ESC [ 12;40 H is row
        // 11, column 39. The inverse is reset before ESC [ K, so column 10 of row 2 has no run and
        // its probe gives "-".
        QByteArray redraw("\x1b[H\x1b[2J");
        redraw += "\x1b[1;1Htop - 10:00:01 up 3 days\x1b[3;1H\x1b[7m  PID USER\x1b[m\x1b[K";
        redraw += "\x1b[4;3H1\x1b[4;8Hroot\x1b[24;70Hlast line\x1b[12;40H\x1b[1m中\x1b[m\x1b[24;1H";
        QTest::newRow("cursor-addressed 80x24 redraw")
            << "UTF-8" << QSize(80, 24) << redraw
            << QStringList{"0:top - 10:00:01 up 3 days", "2:  PID USER", "3:  1    root",
                           "11:                                       中",
                           "23:                                                                     last line"}
            << QStringList{"2:0=bg/fg", "2:10=-", "11:39=fg/bg B", "11:40=fg/bg B", "11:41=-"} << QStringList{}
            << "23,0";
        // Going in saves the cursor at 1,0 and coming out restores it with the main screen's text.
        // Five lines on four rows push "full" off the alternate screen, yet no scrolled line is
        // told, as such lines must not get into the history.
        QTest::newRow("alternate screen in and out")
            << "UTF-8" << small << QByteArray("main\r\n\x1b[?1049h\x1b[H\x1b[2Jfull\r\n1\r\n2\r\n3\r\n4\x1b[?1049l")
            << QStringList{"0:main"} << QStringList{} << QStringList{} << "1,0";
        QTest::newRow("alternate screen on, nothing scrolls off")
            << "UTF-8" << small << QByteArray("main\x1b[?1049h\x1b[H\x1b[2Jfull\r\n1\r\n2\r\n3\r\n4")
            << QStringList{"0:1", "1:2", "2:3", "3:4"} << QStringList{} << QStringList{} << "3,1 alternate";
        // Five lines on three rows push off the first two. The styles column can only probe rows
        // still on the screen, so streams() checks the colours of the scrolled ones by this row's
        // name.
        QTest::newRow("lines scroll off in order, with their colours")
            << "UTF-8" << QSize(20, 3) << QByteArray("1\r\n\x1b[32m2\x1b[0m\r\n3\r\n4\r\n5")
            << QStringList{"0:3", "1:4", "2:5"} << QStringList{} << QStringList{"1", "2"} << "2,1";
        // The region is rows 1 to 3 counted from 0. The line feed on its bottom row moves only
        // those up, so "2" is dropped while "1" and "5" stay. A line lost from inside the screen
        // is not told as scrolled off.
        QTest::newRow("scroll region")
            << "UTF-8" << QSize(20, 5) << QByteArray("1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[4;1H\nX")
            << QStringList{"0:1", "1:3", "2:4", "3:X", "4:5"} << QStringList{} << QStringList{} << "3,1";
        QTest::newRow("long line wraps")
            << "UTF-8" << QSize(10, 3) << QByteArray("0123456789AB") << QStringList{"0:0123456789", "1:AB"}
            << QStringList{} << QStringList{} << "1,2";
        // Nine digits leave one free column, too narrow for 中. It moves to the next row as a whole
        // and the last column stays blank.
        QTest::newRow("wide character at the edge wraps whole")
            << "UTF-8" << QSize(10, 3) << QByteArray("012345678中") << QStringList{"0:012345678", "1:中"}
            << QStringList{} << QStringList{} << "1,2";
        // ESC ( 0 stays in force across the line end and across 中, which has no line-drawing form;
        // only ESC ( B ends it, so the same q and x come out first as lines and then as letters.
        QTest::newRow("DEC line drawing, after Chinese too")
            << "UTF-8" << small << QByteArray("\x1b(0lqk\r\n\xE4\xB8\xADqx\x1b(Bqx")
            << QStringList{"0:┌─┐", "1:中─│qx"} << QStringList{} << QStringList{} << "1,6";
        // A title ends at BEL or at ESC \, and both forms are here. The last BEL stands outside a
        // string and takes no column.
        QTest::newRow("OSC titles and BEL swallowed")
            << "UTF-8" << small << QByteArray("\x1b]0;my title\x07ok\x1b]2;标题\x1b\\!\x07")
            << QStringList{"0:ok!"} << QStringList{} << QStringList{} << "0,3";
        // Here BEL ends the PM string as it does a title, so the c after it shows. The literal is
        // broken after \x07 because a hex escape takes in all hex digits that follow: "\x07c"
        // would be one character, not two.
        QTest::newRow("APC, PM and SOS strings swallowed")
            << "UTF-8" << small << QByteArray("a\x1b_apc\x1b\\b\x1b^pm \xE4\xB8\xAD\x07" "c\x1bXsos\x1b\\d")
            << QStringList{"0:abcd"} << QStringList{} << QStringList{} << "0,4";
        // ESC [ > 4;2 m ends in m like a colour sequence but is a different one. Read as plain
        // attributes it would underline and dim the e, which the style probe rules out.
        QTest::newRow("unknown sequences swallowed")
            << "UTF-8" << small << QByteArray("a\x1b[999zb\x1b[?9999hc\x1bPqdata\x1b\\d\x1b[>4;2me")
            << QStringList{"0:abcde"} << QStringList{"0:4=fg/bg"} << QStringList{} << "0,5";
        // The line feed and the CR inside the strings must not move the cursor, nor the mark join
        // the a before them. The last string has no end of its own: the ESC [ cuts it short and
        // still works as a colour, so e is red.
        QTest::newRow("SOS, PM and APC strings swallowed, controls and marks too")
            << "UTF-8" << small
            << QByteArray("a\x1b_Gi=1;\n\xFE\xCC\x81\x1b\\b\x1b^pm\r\x07" "c\x1bXsos\x1b\\d\x1b_cut\x1b[31me")
            << QStringList{"0:abcde"} << QStringList{"0:4=#e00000/bg"} << QStringList{} << "0,5";
        // One 1, thirty semicolons and 31 make 31 parameters. The X must come out plain, so the 31
        // at the end does not take effect as red, and none of the sequence may show as text.
        QTest::newRow("more CSI parameters than libvterm keeps")
            << "UTF-8" << small << QByteArray("\x1b[1" + QByteArray(30, ';') + "31mX\x1b#\xC3\xA9[0" + QByteArray(20, ':') + "4mY\x1b[mZ")
            << QStringList{"0:XYZ"} << QStringList{"0:0=fg/bg", "0:1=fg/bg", "0:2=fg/bg"} << QStringList{} << "0,3";
        // The repeat takes the style in force now, not the one the character was first sent with:
        // the second 中 is red. In the third line 中 does not fit column 9 and wraps, and the two
        // repeats follow it there, the 9 being ignored. Moving the cursor does not forget the
        // character, so the last repeat writes 中 over columns 0 and 1 of "abbbb" and leaves "bbb".
        QTest::newRow("REP repeats the character before it, as if sent again")
            << "UTF-8" << QSize(10, 4)
            << QByteArray("ab\x1b[3b\r\n\xE4\xB8\xAD\x1b[31m\x1b[b\r\n012345678\xE4\xB8\xAD\x1b[2;9b\x1b[1;1H\x1b[b")
            << QStringList{"0:中bbb", "1:中中", "2:012345678", "3:中中中"} << QStringList{"1:2=#e00000/bg"} << QStringList{}
            << "0,2";
        // The x of a title is not a character shown, so it must not be what REP repeats; five of
        // them would turn up in row 0.
        QTest::newRow("REP with nothing of width to repeat")
            << "UTF-8" << small << QByteArray("\x1b[b\x1b]0;x\x07\x1b[5b\r\n \x1b[H\xCC\x80\x1b[bA\r\n\xE1\x85\xA0\x1b[bB")
            << QStringList{"0: \u0300A", "1:B"} << QStringList{} << QStringList{} << "1,1";
        // A lands on the left half of 中 and B, at column 3, on the right half of 文. The other half
        // of each becomes a blank, as half a wide character cannot be drawn.
        QTest::newRow("a wide character half overwritten goes whole")
            << "UTF-8" << small << QByteArray("中文\rA\x1b[1;4HB") << QStringList{"0:A  B"} << QStringList{}
            << QStringList{} << "0,4";
        QTest::newRow("a screen of one row scrolls its lines off")
            << "UTF-8" << QSize(20, 1) << QByteArray("1\r\n2\r\n3") << QStringList{"0:3"} << QStringList{}
            << QStringList{"1", "2"} << "0,1";
        // The line deleted at the top of the screen is told as scrolled off, so "  abcdef" reaches
        // the history. That leaves "345" in row 0; ESC M on the top row then moves everything down
        // one, which puts it in row 1.
        QTest::newRow("characters and lines inserted and deleted")
            << "UTF-8" << QSize(10, 5)
            << QByteArray("abcdef\r\x1b[2@\r\n12345\r\x1b[2P\r\nx\r\ny\x1b[3;1H\x1b[L\x1b[1;1H\x1b[M\x1bM")
            << QStringList{"1:345", "3:x", "4:y"} << QStringList{} << QStringList{"  abcdef"} << "0,0";
        // With margins at columns 1 and 2 only those cells move up: "bc" replaces "23" and leaves
        // a gap in "a  de". No whole line left the screen, so none is told as scrolled off.
        QTest::newRow("lines deleted between left and right margins")
            << "UTF-8" << small << QByteArray("12345\r\nabcde\x1b[?69h\x1b[2;3s\x1b[1;2H\x1b[M")
            << QStringList{"0:1bc45", "1:a  de"} << QStringList{} << QStringList{} << "0,1";
        // The cursor is saved at column 11, after "ab". Restored, y overwrites the c there and
        // stops at 12.
        QTest::newRow("SCO save and restore of the cursor")
            << "UTF-8" << QSize(20, 6) << QByteArray("\x1b[5;10Hab\x1b[scd\x1b[1;1Hx\x1b[uy")
            << QStringList{"0:x", "4:         abyd"} << QStringList{} << QStringList{} << "4,12";
        // With mode 69 on, the same ESC [ s sets the margins and homes the cursor instead of
        // saving it, so "cd" goes to the top left.
        QTest::newRow("ESC [ s sets margins while left and right margins are on")
            << "UTF-8" << QSize(20, 4) << QByteArray("\x1b[?69h\x1b[2;3Hab\x1b[scd")
            << QStringList{"0:cd", "1:  ab"} << QStringList{} << QStringList{} << "0,2";
        // Inverse of the whole screen is not written into the cells: once it is off, x has its
        // plain colours again and y keeps the swap it was sent with.
        QTest::newRow("inverse screen")
            << "UTF-8" << small << QByteArray("\x1b[?5hx\x1b[7my\x1b[?5l") << QStringList{"0:xy"}
            << QStringList{"0:0=fg/bg", "0:1=bg/fg"} << QStringList{} << "0,2";
        // After d the cursor stays in the last column with the wrap still to come. A mark must
        // join d there and not start the next row, even with a colour sequence in between, and it
        // leaves d's own style as it was.
        QTest::newRow("a mark after its base in the last column, past a sequence")
            << "UTF-8" << QSize(4, 2) << QByteArray("abcd\x1b[31m\xCC\x81\x1b[m\xCC\x82") << QStringList{"0:abcd\u0301\u0302"}
            << QStringList{"0:3=fg/bg"} << QStringList{} << "0,3";
        // The marks of the top cell outlive those of the cells rewritten below it.
        QByteArray rewritten;
        // Each round erases the second row and writes two more marks, 400 in all, while the o gets
        // its mark once, in round 5. The last round is 199, so the digit left is 199 % 10 = 9.
        for (int i = 0; i < 200; ++i) {
            if (i == 5) rewritten += "\x1b[1;1Ho\xCC\x88";
            rewritten += "\x1b[2;1H\x1b[2Ke\xCC\x81" + QByteArray::number(i % 10) + "\xCC\x80";
        }
        QTest::newRow("marks of cells rewritten many times")
            << "UTF-8" << QSize(4, 2) << rewritten << QStringList{"0:o\u0308", "1:e\u03019\u0300"} << QStringList{}
            << QStringList{} << "1,2";
        QTest::newRow("GBK Chinese, two columns each")
            << "GBK" << small << QByteArray("\xD6\xD0\xCE\xC4" "ab\r\n\xB0\xA1") << QStringList{"0:中文ab", "1:啊"}
            << QStringList{"0:1=fg/bg", "0:4=fg/bg"} << QStringList{} << "1,2";
        QTest::newRow("UTF-8 Chinese, two columns each")
            << "UTF-8" << small << QByteArray("\xE4\xB8\xAD\xE6\x96\x87" "ab") << QStringList{"0:中文ab"}
            << QStringList{} << QStringList{} << "0,6";
        // 0x81 starts a two-byte character, but neither ESC nor 0x7F can end one. The lone byte
        // turns into U+FFFD, and the ESC is still read as the start of its sequence, so x is red.
        QTest::newRow("GBK stray bytes")
            << "GBK" << small << QByteArray("a\x81\x1b[31mx\x81\x7F" "b") << QStringList{"0:a\uFFFDx\uFFFDb"}
            << QStringList{"0:2=#e00000/bg"} << QStringList{} << "0,5";
        // A lead byte with no continuation gives U+FFFD and keeps the "(" after it. C2 9B is the
        // encoded C1 form of ESC [; it is shown as U+FFFD and starts no sequence, so "1m" stays
        // text and nothing turns bold. ED A0 80 encodes a surrogate, which UTF-8 forbids, and
        // gives one U+FFFD for each of its three bytes.
        QTest::newRow("UTF-8 stray bytes and C1 controls")
            << "UTF-8" << small << QByteArray("a\xFF\xC3(b\xC2\x9B" "1mc\xED\xA0\x80")
            << QStringList{"0:a\uFFFD\uFFFD(b\uFFFD1mc\uFFFD\uFFFD\uFFFD"} << QStringList{"0:6=fg/bg"}
            << QStringList{} << "0,12";
    }
    void streams() {
        QFETCH(QString, encoding);
        QFETCH(QSize, size);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, styles);
        QFETCH(QStringList, scrolled);
        QFETCH(QString, cursor);
        Fed fed(size.height(), size.width(), CodecNamed(encoding));
        QStringList pushedStyles;
        // This replaces the callback Fed set, so it must fill scrolled itself as well as note the
        // style of each line's first column.
        fed.screen.onScrolledOff = [&](const TermLine &line) {
            fed.scrolled << line.Text();
            pushedStyles << StyleAt(line, 0);
        };
        fed.screen.Feed(bytes);

        // Listing each row that has text, and not just the expected ones, makes stray text in
        // another row fail too.
        QStringList shown;
        for (int r = 0; r < fed.screen.Rows(); ++r)
            if (const QString text = fed.screen.Row(r).Text(); !text.isEmpty()) shown << QString("%1:%2").arg(r).arg(text);
        QCOMPARE(shown, rows);
        // A probe such as "0:16=#00e000/bg" is cut into row 0 and column 16. The style found is
        // put behind the same "0:16=", so a failure prints both the place and the two styles.
        for (const QString &probe : styles) {
            const int colon = probe.indexOf(':'), equals = probe.indexOf('=');
            const int row = probe.left(colon).toInt(), column = probe.mid(colon + 1, equals - colon - 1).toInt();
            QCOMPARE(probe.left(equals + 1) + StyleAt(fed.screen.Row(row), column), probe);
        }
        QCOMPARE(fed.scrolled, scrolled);
        // The tag must match the row's name in streams_data() exactly, or this check no longer
        // runs.
        if (QTest::currentDataTag() == QLatin1String("lines scroll off in order, with their colours"))
            QCOMPARE(pushedStyles, (QStringList{"fg/bg", "#00e000/bg"}));
        QString at = QString("%1,%2").arg(fed.screen.CursorRow()).arg(fed.screen.CursorColumn());
        if (fed.screen.AlternateScreen()) at += " alternate";
        QCOMPARE(at, cursor);
        // None of the streams asks the far end's questions, so a reply here would be bytes typed
        // into the far end unasked.
        QVERIFY(fed.replies.isEmpty());
    }

    // Cut in two at each byte, and byte by byte, a stream makes the screen it
    // makes in one read.
    void splitAtEveryByte_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QByteArray log;
        // Each line is wider than the 40 columns and wraps, so six of them overflow the six rows.
        // The cuts thus also fall around wrapping and scrolling, and the scrolled lines are part
        // of the comparison.
        for (int n = 0; n < 6; ++n) log += IdfLine(n);
        QTest::newRow("ESP-IDF colour log, UTF-8") << "UTF-8" << log;
        QTest::newRow("GBK text with colours")
            << "GBK" << QByteArray("\x1b[1;32m\xD6\xD0\xCE\xC4\x1b[0m \x81\x1b[2mfaint\x1b[22m\r\n\xB0\xA1\x1b[K");
        // The second four-byte character is broken off by an ESC, and the stream ends inside a
        // three-byte one, so bytes held back between reads must be handled alike however they
        // arrived.
        QTest::newRow("UTF-8 four-byte and stray bytes")
            << "UTF-8" << QByteArray("\xF0\x9F\x98\x80 \xE4\xB8\xAD\xF0\x9F\x1b[31mx\xC3\xA9\xE2\x82");
        QTest::newRow("more CSI parameters than libvterm keeps")
            << "UTF-8" << QByteArray("\x1b[2" + QByteArray(20, ';') + "31mX\x1b\r[1" + QByteArray(20, ':') + "mY");
        QTest::newRow("DEC line drawing after characters past ASCII")
            << "UTF-8" << QByteArray("\x1b(0\xE4\xB8\xADqqx\xC3\xA9lqk\x1b(B\xE4\xB8\xADqq");
        // 39 x and the e fill the 40 columns exactly, so the marks arrive while the wrap is still
        // to come. A cut there must not make a mark lose its base.
        QTest::newRow("marks after a base in the last column")
            << "UTF-8" << QByteArray(39, 'x') + "e\xCC\x81\xE2\x80\x8D\xCC\x82y" + QByteArray(38, 'x') + "\xE4\xB8\xAD\xCC\x81" +
                   QByteArray(39, 'x') + "\xEF\xBF\xBD\xDB\x9E";
        // ESC # 6 halves the columns of its row to 20, so 19 x and one more character reach the
        // edge.
        QTest::newRow("a mark after a base in the last column of a double-width line")
            << "UTF-8" << QByteArray("\x1b#6" + QByteArray(19, 'x') + "s\xCC\xBF\r\n\x1b#6" + QByteArray(19, 'x') + "\xF8\xCC\x81y");
        QTest::newRow("an APC string holding a line feed, a stray byte and a mark past the last column")
            << "UTF-8" << QByteArray("ab\x1b_\n\xFE" + QByteArray(36, 'x') + "s\xD9\x8C\x1b\\c\x1b(0\xC3\xA9\x1b^z\x1b\\q\x1b(B");
        // A mark in a string that is never shown joins nothing.
        QTest::newRow("mark in an SOS string after the last column")
            << "UTF-8" << QByteArray(39, 'x') + "\x1bXo\xD6\xB3\x1b\\y";
        QTest::newRow("REP") << "UTF-8" << QByteArray("ab\x1b[3b\xE4\xB8\xAD\x1b[2;1b\xCC\x80\x1b[b");
        QTest::newRow("cursor addressing, titles, alternate screen")
            << "UTF-8"
            << QByteArray("ab\x1b]0;t\x07\x1b[2;3H\x1b[38;2;1;2;3mC\x1b[?25l\x1b[?1049h\x1b[Hx\x1b[?1049l\x1b[?25h\x1b[1;2r"
                          "\x1b[5;1H\x1b[@\x1b[2P\x1b[L\x1b[M\x1b" "7\x1b[3;3H\x1b" "8y");
    }
    void splitAtEveryByte() {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, bytes);
        const TextCodec &codec = CodecNamed(encoding);
        Fed whole(6, 40, codec);
        whole.screen.Feed(bytes);
        const QString expected = Dump(whole.screen, whole.scrolled);
        // The cut runs from 1 to size - 1, so neither part is empty. Each cut gets a new screen,
        // as one left over would carry the state of the cut before.
        for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
            Fed split(6, 40, codec);
            split.screen.Feed(bytes.left(cut));
            split.screen.Feed(bytes.mid(cut));
            QVERIFY2(Dump(split.screen, split.scrolled) == expected, qPrintable(QString("cut at %1").arg(cut)));
        }
        Fed bytewise(6, 40, codec);
        // The view points at the loop's own copy of the byte, which is gone after the call, so
        // Feed must take what it needs before it returns.
        for (char b : bytes) bytewise.screen.Feed(QByteArrayView(&b, 1));
        QCOMPARE(Dump(bytewise.screen, bytewise.scrolled), expected);
    }

    // One report a Feed, with the rows that changed.
    void damageCoalescedPerFeed() {
        TermScreen screen(6, 20, Utf8Codec());
        QList<TermDamage> reports;
        screen.onDamage = [&](const TermDamage &d) { reports << d; };
        // endRow is one past the last changed row: three lines in rows 0 to 2 give 0 and 3. The x
        // at ESC [ 5;4 H below changes row 4 alone, hence 4 and 5.
        screen.Feed("one\r\ntwo\r\nthree");
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].firstRow, 0);
        QCOMPARE(reports[0].endRow, 3);
        QVERIFY(reports[0].cursor);
        screen.Feed("\x1b[5;4Hx");
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[1].firstRow, 4);
        QCOMPARE(reports[1].endRow, 5);
        // A title changes neither cells nor cursor, so the count must stay at 2: a Feed with
        // nothing to redraw makes no report.
        screen.Feed("\x1b]0;title\x07");
        QCOMPARE(reports.size(), 2);
        screen.Feed("\x1b[?1049h");
        QCOMPARE(reports.size(), 3);
        QVERIFY(reports[2].screenSwitched);
    }

    void resizeKeepsContent() {
        Fed fed(4, 10, Utf8Codec());
        fed.screen.Feed("1\r\n2\r\n3中\r\n4567890123");
        // Added rows go in below, so the text keeps its row numbers and nothing is told as
        // scrolled off.
        fed.screen.Resize(6, 12);
        QCOMPARE(fed.screen.Row(2).Text(), "3中");
        QCOMPARE(fed.screen.Row(3).Text(), "4567890123");
        QVERIFY(fed.scrolled.isEmpty());
        // Fewer rows push the top ones off; fewer columns cut the rest.
        fed.screen.Resize(2, 5);
        QCOMPARE(fed.scrolled, (QStringList{"1", "2"}));
        QCOMPARE(fed.screen.Row(0).Text(), "3中");
        QCOMPARE(fed.screen.Row(1).Text(), "45678");
        QCOMPARE(fed.screen.CursorRow(), 1);
        // A scroll region past the new bottom becomes the whole screen.
        fed.screen.Resize(6, 10);
        // The region is rows 3 to 5 and the cursor is at 2,1. With two rows left neither the
        // region nor that row exists, so the cursor comes to the bottom row and keeps its column.
        fed.screen.Feed("\x1b[4;6r\x1b[3;2H");
        fed.screen.Resize(2, 10);
        QCOMPARE(fed.screen.CursorRow(), 1);
        QCOMPARE(fed.screen.CursorColumn(), 1);
        // The resize itself may have pushed lines off. They are cleared so that the count below is
        // that of the two line feeds alone, which scroll only if the old region is gone.
        fed.scrolled.clear();
        fed.screen.Feed("x\r\n\r\ny");
        QCOMPARE(fed.scrolled.size(), 2);
        QCOMPARE(fed.screen.Row(1).Text(), "y");
        // The cursor saved before is past the bottom: the saved one is where the cursor was left.
        fed.screen.Resize(6, 10);
        // The cursor is saved at 5,7 and left at 0,0. Three rows cannot hold the saved place, so
        // after the resize ESC 8 must go to 0,0, not to the 1,1 it was moved to since.
        fed.screen.Feed("\x1b[6;8H\x1b" "7\x1b[1;1H");
        fed.screen.Resize(3, 10);
        fed.screen.Feed("\x1b[2;2H\x1b" "8");
        QCOMPARE(fed.screen.CursorRow(), 0);
        QCOMPARE(fed.screen.CursorColumn(), 0);
        // A wide character must fit on the narrowest screen.
        fed.screen.Resize(1, 1);
        QCOMPARE(fed.screen.Columns(), 2);
        fed.screen.Feed("\r\n\xE4\xB8\xAD\xE4\xB8\xAD");
        QCOMPARE(fed.screen.Row(0).Text(), "中");
    }

    void replies_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("reply");
        // The x printed at column 5 moves the cursor on, so the report says 6. Reports count from
        // 1.
        QTest::newRow("cursor position report") << QByteArray("\x1b[3;5Hx\x1b[6n") << QByteArray("\x1b[3;6R");
        QTest::newRow("device attributes") << QByteArray("\x1b[c") << QByteArray("\x1b[?1;2c");
        // Nothing may be answered before the final n arrives; replies() sends it after this row.
        QTest::newRow("a query split across reads") << QByteArray("\x1b[6") << QByteArray();
        QTest::newRow("text asks nothing") << QByteArray("hello\r\n\x1b[31m\x07") << QByteArray();
        QTest::newRow("text area size in characters") << QByteArray("\x1b[18t") << QByteArray("\x1b[8;24;80t");
        QTest::newRow("XTVERSION") << QByteArray("\x1b[>0q") << QByteArray("\x1bP>|Serovik " SEROVIK_VERSION "\x1b\\");
        QTest::newRow("XTVERSION, no parameter") << QByteArray("\x1b[>q")
                                                 << QByteArray("\x1bP>|Serovik " SEROVIK_VERSION "\x1b\\");
        QTest::newRow("foreground colour, BEL")
            << QByteArray("\x1b]10;?\x07") << QByteArray("\x1b]10;rgb:1111/2222/3333\x1b\\");
        QTest::newRow("background colour, ST")
            << QByteArray("\x1b]11;?\x1b\\") << QByteArray("\x1b]11;rgb:fefe/fdfd/fcfc\x1b\\");
        // The second "?" asks for the next number up, 11, so one query brings two answers, and the
        // position report asked after it must come after both.
        QTest::newRow("both colours in one, in order with a position report")
            << QByteArray("\x1b]10;?;?\x07\x1b[6n")
            << QByteArray("\x1b]10;rgb:1111/2222/3333\x1b\\\x1b]11;rgb:fefe/fdfd/fcfc\x1b\\\x1b[1;1R");
        QTest::newRow("a colour set is no query") << QByteArray("\x1b]10;#ffffff\x07") << QByteArray();
    }
    void replies() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, reply);
        Fed fed(24, 80, Utf8Codec());
        // The colours are set before the query is fed, as the answers are made from them.
        fed.screen.SetDefaultColours(qRgb(0x11, 0x22, 0x33), qRgb(0xFE, 0xFD, 0xFC));
        fed.screen.Feed(bytes);
        QCOMPARE(fed.replies, reply);
        // This picks out the row with the split query, the one whose bytes end in 6 and expect
        // nothing yet.
        if (reply.isEmpty() && bytes.endsWith('6')) {
            fed.screen.Feed("n");
            QCOMPARE(fed.replies, QByteArray("\x1b[1;1R"));
        }
    }

    // A listener that answers at once, as a line looped back does, feeds the
    // screen while the query's Feed is still on the stack.
    void replyFedBackAtOnce() {
        Fed fed(4, 20, Utf8Codec());
        fed.screen.onReply = [&](QByteArrayView bytes) {
            fed.replies += bytes.toByteArray();
            fed.screen.Feed("<" + QByteArray::number(bytes.size()) + ">");
        };
        // The two answers are 6 and 7 bytes long, and "<13>" shows that they come in one call. It
        // stands after "abc", so the reply is handed over once the whole Feed has been taken in;
        // in the middle, the fed-back text would land between the letters.
        fed.screen.Feed("a\x1b[6nb\x1b[cc");
        QCOMPARE(fed.replies, QByteArray("\x1b[1;2R\x1b[?1;2c"));
        QCOMPARE(fed.screen.Row(0).Text(), "abc<13>");
    }

    void resetLeavesTheAlternateScreen() {
        Fed fed(2, 20, Utf8Codec());
        // The stream leaves all that a reset must undo: the alternate screen, a colour,
        // application cursor keys, a hidden cursor and the first two of the three bytes of 中.
        fed.screen.Feed("main\r\n\x1b[?1049h\x1b[31malt\x1b[?1h\x1b[?25l\xE4\xB8");
        fed.screen.Reset();
        QVERIFY(!fed.screen.AlternateScreen());
        QVERIFY(fed.screen.CursorVisible());
        // The two bytes held back are forgotten by the reset, so \xAD completes nothing and
        // becomes U+FFFD. Three lines on two rows then push the first off, which also shows that
        // the main screen tells its scrolled lines again.
        fed.screen.Feed("\xAD" "1\r\n2\r\n3");
        QCOMPARE(fed.screen.Row(0).Text(), "2");
        QCOMPARE(StyleAt(fed.screen.Row(1), 0), "fg/bg");
        QCOMPARE(fed.scrolled, (QStringList{"\uFFFD" "1"}));
        QCOMPARE(fed.screen.KeyBytes(Qt::Key_Up, {}), QByteArray("\x1b[A"));
    }

    // Another encoding chosen: both screens read their bytes again, each
    // character keeping the colours of the cell its first byte came from.
    void rereadInAnotherEncoding() {
        Fed fed(3, 12, GbkCodec());
        fed.screen.Feed("\x1b[31mab\xE4\xB8\xAD\x1b[0m|\xE6\x96\x87\r\n\x1b[2Kok\r\nx\xCC\x81\xFF!");
        // Makes sure the bytes were first read as GBK; otherwise the reread below would prove
        // nothing.
        QVERIFY(!fed.screen.Row(0).Text().contains(QStringLiteral("中")));
        fed.screen.Reread(Utf8Codec());
        QCOMPARE(fed.screen.Row(0).Text(), QStringLiteral("ab中|文"));
        QCOMPARE(StyleAt(fed.screen.Row(0), 2), "#e00000/bg");
        QCOMPARE(StyleAt(fed.screen.Row(0), 4), "fg/bg");
        QCOMPARE(fed.screen.Row(1).Text(), "ok");
        QCOMPARE(fed.screen.Row(2).Text(), QStringLiteral("x\u0301\uFFFD!"));
        // The mark has width 0 and belongs to the x, while the stray byte takes a column as
        // U+FFFD.
        QCOMPARE(fed.screen.Row(2).widths, (std::vector<uint8_t>{1, 0, 1, 1}));
        // Typed keys and what comes next are in the new encoding too; the
        // cursor stays where the far end put it.
        QCOMPARE(fed.screen.KeyBytes(0, {}, QStringLiteral("中")), QByteArray("\xE4\xB8\xAD"));
        // Read as GBK, the row took x, a two-column character, a stray byte and "!", so the cursor
        // was left at column 5. In UTF-8 the same bytes fill three columns, hence the two blanks
        // before 字.
        fed.screen.Feed("\xE5\xAD\x97");
        QCOMPARE(fed.screen.Row(2).Text(), QStringLiteral("x\u0301\uFFFD!  字"));
    }

    // ESC c from the far end is the full reset the menu's is: the main
    // screen again, inverse video off, the keys back to normal.
    void farEndResetLeavesTheAlternateScreen() {
        Fed fed(2, 20, Utf8Codec());
        fed.screen.Feed("main\r\n\x1b[?1049h\x1b[?5h\x1b[31malt\x1b[?1h\x1b[?25l\x1b" "c1\r\n2\r\n3");
        QVERIFY(!fed.screen.AlternateScreen());
        QVERIFY(fed.screen.CursorVisible());
        QCOMPARE(fed.screen.Row(0).Text(), "2");
        QCOMPARE(fed.screen.Row(1).Text(), "3");
        QCOMPARE(StyleAt(fed.screen.Row(1), 0), "fg/bg");
        QCOMPARE(fed.scrolled, (QStringList{"1"}));
        QCOMPARE(fed.screen.KeyBytes(Qt::Key_Up, {}), QByteArray("\x1b[A"));
    }

    // ESC [ 3 J is told in order among the lines scrolled off, so those
    // before it go and those after stay.
    void eraseSavedLinesInOrder() {
        Fed fed(2, 20, Utf8Codec());
        fed.screen.onClearScrolledOff = [&] { fed.scrolled << "<3J>"; };
        // The sequence is cut before its J, so the order must hold across two reads as well. The
        // lines "b" and "c" are erased from the screen, not scrolled, and so are not in the list.
        for (const QByteArray &piece : {QByteArray("a\r\nb\r\nc\x1b[H\x1b[2J\x1b[3"), QByteArray("Jd\r\ne\r\nf")})
            fed.screen.Feed(piece);
        QCOMPARE(fed.scrolled, (QStringList{"a", "<3J>", "d"}));
    }

    void keys_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("far");  // what the far end sent first
        QTest::addColumn<bool>("backspaceBs");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier, none = 0;
        const QByteArray appCursor("\x1b[?1h"), appKeypad("\x1b=");
        // A row gives what a key event would hold: key, modifiers and the text Qt made of them.
        // The far end's bytes, the encoding and the Backspace choice come last because few rows
        // need them.
        auto row = [&](const char *name, int key, int mods, const QString &text, const QByteArray &bytes,
                       const QByteArray &far = {}, const QString &encoding = "UTF-8", bool bs = false) {
            QTest::newRow(name) << encoding << far << bs << key << mods << text << bytes;
        };
        row("Ctrl+C", Qt::Key_C, ctrl, "\x03", "\x03");
        row("Ctrl+Shift+Z", Qt::Key_Z, ctrl | shift, "\x1a", "\x1a");
        row("Ctrl+[", Qt::Key_BracketLeft, ctrl, "\x1b", "\x1b");
        row("Ctrl+\\", Qt::Key_Backslash, ctrl, "\x1c", "\x1c");
        row("Ctrl+]", Qt::Key_BracketRight, ctrl, "\x1d", "\x1d");
        row("Ctrl+^", Qt::Key_AsciiCircum, ctrl | shift, "\x1e", "\x1e");
        row("Ctrl+_", Qt::Key_Underscore, ctrl | shift, "\x1f", "\x1f");
        // NUL needs QByteArray(1, '\0'), since a "\0" literal would convert to an empty array and
        // the row would expect no bytes at all.
        row("Ctrl+Space", Qt::Key_Space, ctrl, " ", QByteArray(1, '\0'));
        row("Enter", Qt::Key_Return, none, "\r", "\r");
        row("Enter in newline mode", Qt::Key_Return, none, "\r", "\r\n", "\x1b[20h");
        // The event's text is BS, yet DEL is sent: for Backspace the setting decides and the text
        // does not.
        row("Backspace as DEL", Qt::Key_Backspace, none, "\b", "\x7f");
        row("Backspace as BS", Qt::Key_Backspace, none, "\b", "\b", {}, "UTF-8", true);
        row("Tab", Qt::Key_Tab, none, "\t", "\t");
        row("Shift+Tab", Qt::Key_Backtab, shift, {}, "\x1b[Z");
        row("Escape", Qt::Key_Escape, none, "\x1b", "\x1b");
        row("Up", Qt::Key_Up, none, {}, "\x1b[A");
        row("Up, application cursor", Qt::Key_Up, none, {}, "\x1bOA", appCursor);
        row("Left, application cursor", Qt::Key_Left, none, {}, "\x1bOD", appCursor);
        row("Home, application cursor", Qt::Key_Home, none, {}, "\x1bOH", appCursor);
        row("Up, cursor mode back to normal", Qt::Key_Up, none, {}, "\x1b[A", appCursor + "\x1b[?1l");
        // The 5 is 1 plus 4 for Ctrl, the way xterm codes modifiers.
        row("Ctrl+Right", Qt::Key_Right, ctrl, {}, "\x1b[1;5C");
        row("Home", Qt::Key_Home, none, {}, "\x1b[H");
        row("End", Qt::Key_End, none, {}, "\x1b[F");
        row("Insert", Qt::Key_Insert, none, {}, "\x1b[2~");
        row("Delete", Qt::Key_Delete, none, {}, "\x1b[3~");
        row("Page Up", Qt::Key_PageUp, none, {}, "\x1b[5~");
        row("Page Down", Qt::Key_PageDown, none, {}, "\x1b[6~");
        row("F1", Qt::Key_F1, none, {}, "\x1bOP");
        row("F5", Qt::Key_F5, none, {}, "\x1b[15~");
        row("F12", Qt::Key_F12, none, {}, "\x1b[24~");
        row("keypad 5", Qt::Key_5, Qt::KeypadModifier, "5", "5");
        row("keypad 5, application keypad", Qt::Key_5, Qt::KeypadModifier, "5", "\x1bOu", appKeypad);
        row("letter", Qt::Key_A, none, "a", "a");
        row("Alt+b", Qt::Key_B, alt, "b", "\x1b" "b");
        // Ctrl+Alt together with a printable character is how AltGr arrives on some keyboards, so
        // the character goes out alone, without the ESC of Alt or the NUL that Ctrl+@ gives.
        row("AltGr character (Ctrl+Alt)", Qt::Key_At, ctrl | alt, "@", "@");
        // Key 0 stands for text that comes without a key, as from an input method; it is only
        // encoded.
        row("GBK character", 0, none, "中", "\xD6\xD0", {}, "GBK");
        row("UTF-8 character", 0, none, "中", "\xE4\xB8\xAD");
        row("input method text in GBK", 0, none, "中文", "\xD6\xD0\xCE\xC4", {}, "GBK");
        row("a key that types nothing", Qt::Key_Shift, shift, {}, {});
        row("keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r");
        row("keypad Enter in newline mode", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r\n", "\x1b[20h");
        row("keypad Enter, application keypad", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\x1bOM", appKeypad);
        // Here the text is the plain character, so the control byte has to be worked out from the
        // key or the character: 2 and @ give NUL, / gives 0x1F and ? gives DEL.
        row("Ctrl+2", Qt::Key_2, ctrl, "2", QByteArray(1, '\0'));
        row("Ctrl+@", Qt::Key_At, ctrl | shift, "@", QByteArray(1, '\0'));
        row("Ctrl+/", Qt::Key_Slash, ctrl, "/", "\x1f");
        row("Ctrl+?", Qt::Key_Question, ctrl | shift, "?", "\x7f");
    }
    void keys() {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, far);
        QFETCH(bool, backspaceBs);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        Fed fed(24, 80, CodecNamed(encoding));
        fed.screen.SetBackspaceSendsBs(backspaceBs);
        // The modes the far end sets, such as ESC [ ?1h, change what a key sends, so they must be
        // fed before the key is asked for.
        fed.screen.Feed(far);
        QCOMPARE(fed.screen.KeyBytes(key, Qt::KeyboardModifiers(modifiers), text), bytes);
        // KeyBytes hands its bytes back to the caller and must not send them through onReply too,
        // or a key would be typed twice.
        QVERIFY(fed.replies.isEmpty());
    }

    void paste_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("far");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // CR LF becomes one CR, not two, and a lone LF becomes CR as well, which is what the Enter
        // key sends.
        QTest::newRow("plain, line ends as CR") << "UTF-8" << QByteArray() << "ls\r\nrm\nx" << QByteArray("ls\rrm\rx");
        QTest::newRow("bracketed after 2004h")
            << "UTF-8" << QByteArray("\x1b[?2004h") << "a\nb" << QByteArray("\x1b[200~a\rb\x1b[201~");
        // The end mark inside the text is taken out whole, and a and b close up. Left in, it would
        // end the bracket early and the far end would take the rest as typed keys.
        QTest::newRow("bracket cannot be closed by the text")
            << "UTF-8" << QByteArray("\x1b[?2004h") << "a\x1b[201~b" << QByteArray("\x1b[200~ab\x1b[201~");
        QTest::newRow("plain again after 2004l")
            << "UTF-8" << QByteArray("\x1b[?2004h\x1b[?2004l") << "a" << QByteArray("a");
        QTest::newRow("GBK, bracketed") << "GBK" << QByteArray("\x1b[?2004h") << "中"
                                        << QByteArray("\x1b[200~\xD6\xD0\x1b[201~");
    }
    void paste() {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, far);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        Fed fed(24, 80, CodecNamed(encoding));
        fed.screen.Feed(far);
        QCOMPARE(fed.screen.PasteBytes(text), bytes);
    }
};

// Runs under QCoreApplication, so no display is needed; QColor and the key codes work without a
// GUI application. The moc file is included after the class because Q_OBJECT stands in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TermScreenTest)
#include "tst_term_screen.moc"
