// SPDX-License-Identifier: MIT
#include "script/ScriptWindow.h"

#include "base/ErrorReport.h"
#include "base/Options.h"
#include "base/OwnWindow.h"
#include "base/Prompts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

// A print loop must not keep the pane laying out: it takes what came every so often, and keeps so many lines.
constexpr int kShowMs = 50;
// Used twice: as the block limit of the output pane and as the number of lines Say keeps when it
// cuts the waiting text.
constexpr int kOutputLines = 10'000;

const QString kTitle = QStringLiteral("脚本");
const QString kFilter = QStringLiteral("Lua 脚本(*.lua)|*.lua");

QFont EditorFont() {
    QFont f;
    // Tried in this order; the style hint lets Qt pick another monospaced font when none is
    // installed.
    f.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Consolas"),
                   QStringLiteral("Courier New")});
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(13);
    return f;
}

// Has no drawing of its own. The editor paints it, because the block geometry it needs is
// protected in QPlainTextEdit.
class Margin : public QWidget {
public:
    explicit Margin(ScriptEditor *editor) : QWidget(editor), editor_(editor) {}
    QSize sizeHint() const override { return QSize(editor_->MarginWidth(), 0); }

protected:
    void paintEvent(QPaintEvent *event) override { editor_->PaintMargin(event); }

private:
    ScriptEditor *editor_;
};

template <class Handler>
void OnClick(QPushButton *b, QObject *context, Handler h) {
    // The handler is copied into the connection and runs inside Guarded. The connection ends with
    // context, so a handler that uses context is not called after it is gone.
    QObject::connect(b, &QPushButton::clicked, context, [h] { Guarded([&] { h(); }); });
}

}  // namespace

ScriptEditor::ScriptEditor(QWidget *parent) : QPlainTextEdit(parent), margin_(new Margin(this)) {
    setFont(EditorFont());
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Needs the font set above, as the tab is measured as four of its blanks.
    setTabStopDistance(QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')) * 4);
    // One more digit in the line count makes the margin wider, so the room for it is set again.
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { setViewportMargins(MarginWidth(), 0, 0, 0); });
    // A non-zero dy means the text scrolled, and the margin moves along; otherwise just the strip
    // beside the changed rectangle is repainted.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &rect, int dy) {
        if (dy) margin_->scroll(0, dy);
        else margin_->update(0, rect.y(), margin_->width(), rect.height());
    });
    // Sets the room for the first time, before any change in the number of blocks has been
    // signalled.
    setViewportMargins(MarginWidth(), 0, 0, 0);
}

int ScriptEditor::MarginWidth() const {
    // Room for at least three digits, so the text does not shift in short scripts: 7 and 999 lines
    // give the same width, 1000 lines one digit more.
    const int digits = QString::number(std::max(1, blockCount())).size();
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3);
}

// Resizes of the viewport arrive here as well, so the margin follows when its width changes. No
// layout manages it; it is placed by hand over the room left by setViewportMargins.
void ScriptEditor::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    margin_->setGeometry(QRect(r.left(), r.top(), MarginWidth(), r.height()));
}

void ScriptEditor::PaintMargin(QPaintEvent *event) {
    QPainter p(margin_);
    p.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.setFont(font());
    QTextBlock block = firstVisibleBlock();
    // Block geometry is in document coordinates; contentOffset brings it to those of the viewport,
    // which the margin shares vertically.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    // Walks down from the first visible line and stops below the area to repaint, so the cost
    // depends on what is shown and not on the script's length.
    while (block.isValid() && top <= event->rect().bottom()) {
        const int height = qRound(blockBoundingRect(block).height());
        // Lines above the area are passed over but still add their height to top. Block numbers
        // start at 0, hence the + 1.
        if (block.isVisible() && top + height >= event->rect().top())
            p.drawText(0, top, margin_->width() - 4, fontMetrics().height(), Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
        block = block.next();
        top += height;
    }
}

ScriptWindow::ScriptWindow(ScriptEngine &engine, Options &options, QWidget *mainWindow)
    : QWidget(nullptr, Qt::Window), engine_(engine), options_(options), mainWindow_(mainWindow) {
    // An open script window must not keep the program running once the other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    const auto button = [&](const QString &caption) {
        auto *b = new QPushButton(caption, this);
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    openButton = button(QStringLiteral("打开(&O)..."));
    saveButton = button(QStringLiteral("保存(&S)"));
    saveAsButton = button(QStringLiteral("另存为(&A)..."));
    recentButton = button(QStringLiteral("最近的脚本(&E)"));
    auto *recent = new QMenu(recentButton);
    recentButton->setMenu(recent);
    // Filled at the moment it opens, so it shows the list as the options hold it then.
    connect(recent, &QMenu::aboutToShow, this, [this, recent] { FillRecent(recent); });
    row->addSpacing(16);
    runButton = button(QStringLiteral("运行(&R)"));
    runButton->setToolTip(QStringLiteral("F9"));
    stopButton = button(QStringLiteral("停止"));
    row->addStretch();
    layout->addLayout(row);

    auto *split = new QSplitter(Qt::Vertical, this);
    editor = new ScriptEditor(split);
    output = new QPlainTextEdit(split);
    output->setReadOnly(true);
    output->setFont(EditorFont());
    output->setMaximumBlockCount(kOutputLines);
    split->addWidget(editor);
    split->addWidget(output);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    layout->addWidget(split);
    status = new QLabel(this);
    layout->addWidget(status);

    OnClick(openButton, this, [this] { OpenClick(); });
    OnClick(saveButton, this, [this] { SaveClick(); });
    OnClick(saveAsButton, this, [this] { SaveAsClick(); });
    OnClick(runButton, this, [this] { RunClick(); });
    OnClick(stopButton, this, [this] { StopClick(); });
    auto *f9 = new QShortcut(QKeySequence(Qt::Key_F9), this);
    // F9 works wherever the focus is in this window, in the editor as well as in the output.
    f9->setContext(Qt::WindowShortcut);
    connect(f9, &QShortcut::activated, this, [this] { Guarded([this] { RunClick(); }); });
    connect(editor->document(), &QTextDocument::modificationChanged, this, [this] { ShowTitle(); });

    // Single shot: Say starts it for the first waiting line, and the lines that follow are shown
    // together with that one.
    show_.setSingleShot(true);
    show_.setInterval(kShowMs);
    connect(&show_, &QTimer::timeout, this, &ScriptWindow::ShowOutput);
    connect(&engine_, &ScriptEngine::started, this, &ScriptWindow::Started);
    connect(&engine_, &ScriptEngine::printed, this, &ScriptWindow::Say);
    connect(&engine_, &ScriptEngine::ended, this, &ScriptWindow::Ended);
    // Covers leaving the program with this window still open; a window closed earlier has stored
    // its geometry in closeEvent.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (isVisible()) options_.SetScriptWindowGeometry(saveGeometry());
    });
    setWindowTitle(kTitle);
    resize(640, 520);
    // Comes last, because ShowButtons uses stopButton, editor and status.
    ShowTitle();
    ShowButtons();
}

ScriptWindow::~ScriptWindow() = default;

void ScriptWindow::AddEntry(QMenu *menu) {
    connect(menu->addAction(QStringLiteral("脚本(&U)...")), &QAction::triggered, this,
            [this] { Guarded([this] { Open(); }); });
}

void ScriptWindow::Open() { ShowOwnWindow(*this, mainWindow_, options_.ScriptWindowGeometry(), placed_); }

void ScriptWindow::closeEvent(QCloseEvent *event) {
    options_.SetScriptWindowGeometry(saveGeometry());
    // Closing the window ends a running script too, with this text as the reason.
    engine_.Stop(QStringLiteral("窗口已关闭"));
    QWidget::closeEvent(event);
}

bool ScriptWindow::MayDiscard() {
    // An emptied editor counts as nothing to lose, even when it is marked as modified.
    if (!editor->document()->isModified() || editor->document()->isEmpty()) return true;
    return ActivePrompts().question(QStringLiteral("脚本的修改尚未保存, 放弃这些修改吗?"), kTitle);
}

void ScriptWindow::OpenClick() {
    if (!MayDiscard()) return;
    const std::optional<QString> path = ActivePrompts().openFile(FileRequest{kFilter, QString(), QStringLiteral("lua")});
    if (path) Load(*path);
}

// Replaces the text without asking, so callers go through MayDiscard first. If the file cannot be
// opened, the text and file_ stay as they were.
bool ScriptWindow::Load(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ShowError(QStringLiteral("不能打开 %1: %2").arg(QDir::toNativeSeparators(path), f.errorString()));
        return false;
    }
    editor->setPlainText(QString::fromUtf8(f.readAll()));
    editor->document()->setModified(false);
    file_ = path;
    Remember(path);
    ShowTitle();
    return true;
}

// False means not saved, be it a cancelled dialog or a failed write.
bool ScriptWindow::SaveClick() { return file_.isEmpty() ? SaveAsClick() : Save(file_); }

bool ScriptWindow::SaveAsClick() {
    const QString proposed = file_.isEmpty() ? QStringLiteral("script.lua") : QFileInfo(file_).fileName();
    const std::optional<QString> path = ActivePrompts().saveFile(FileRequest{kFilter, proposed, QStringLiteral("lua")});
    return path && Save(*path);
}

bool ScriptWindow::Save(const QString &path) {
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failed save
    // leaves the old script intact.
    QSaveFile f(path);
    const QByteArray bytes = editor->toPlainText().toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        ShowError(QStringLiteral("不能保存 %1: %2").arg(QDir::toNativeSeparators(path), f.errorString()));
        return false;
    }
    // Reached only after the commit, so the mark for unsaved changes survives a failure.
    editor->document()->setModified(false);
    file_ = path;
    Remember(path);
    ShowTitle();
    return true;
}

void ScriptWindow::Remember(const QString &path) {
    QStringList recent = options_.RecentScripts();
    // Absolute paths let removeAll find the same script again: saving c with the list a, b, c
    // gives c, a, b. The list is then cut to kRecent entries.
    const QString full = QFileInfo(path).absoluteFilePath();
    recent.removeAll(full);
    recent.prepend(full);
    options_.SetRecentScripts(recent.mid(0, kRecent));
}

void ScriptWindow::FillRecent(QMenu *menu) {
    menu->clear();
    const QStringList recent = options_.RecentScripts();
    if (recent.isEmpty()) menu->addAction(QStringLiteral("(无)"))->setEnabled(false);
    for (int i = 0; i < recent.size(); ++i) {
        const QString path = recent[i];
        // The & makes the number a key for the entry. The path goes in with the last arg, so a %
        // in it is not taken for a placeholder.
        const QString caption = QStringLiteral("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(path));
        // path is captured by value, since the list it comes from is gone when the entry is
        // chosen.
        connect(menu->addAction(caption), &QAction::triggered, this, [this, path] {
            Guarded([&] {
                if (MayDiscard()) Load(path);
            });
        });
    }
}

void ScriptWindow::RunClick() {
    if (engine_.Running()) {
        if (!ActivePrompts().question(QStringLiteral("脚本 %1 正在运行, 停止它吗?").arg(engine_.Name()), kTitle))
            return;
        // The old run is stopped before Start is called; declining the question leaves it running.
        engine_.Stop(QStringLiteral("重新运行"));
    }
    const QString name = file_.isEmpty() ? QStringLiteral("未命名.lua") : QFileInfo(file_).fileName();
    // Runs what is in the editor, saved or not; the file name serves as the name of the run.
    engine_.Start(editor->toPlainText().toUtf8(), name);
}

// Runs the file from disk and leaves the editor as it is. A failure to open goes to the output
// pane, not to a message box.
bool ScriptWindow::RunFile(const QString &path) {
    if (engine_.Running()) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        Say(QStringLiteral("不能打开脚本 %1: %2").arg(QDir::toNativeSeparators(path), f.errorString()));
        return false;
    }
    return engine_.Start(f.readAll(), QFileInfo(path).fileName());
}

void ScriptWindow::RunEntry(const QString &path) {
    // Shown first, so that the question and the output have their window.
    Open();
    if (engine_.Running()) {
        if (!ActivePrompts().question(QStringLiteral("脚本 %1 正在运行, 停止它吗?").arg(engine_.Name()), kTitle))
            return;
        // Needed because RunFile refuses while a script is running.
        engine_.Stop(QStringLiteral("重新运行"));
    }
    RunFile(path);
}

void ScriptWindow::StopClick() { engine_.Stop(); }

void ScriptWindow::Started(const QString &name, const QDateTime &at) {
    Say(QStringLiteral("[%1] 开始运行 %2").arg(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), name));
    ShowButtons();
}

void ScriptWindow::Ended(ScriptEngine::End how, const QString &message, qint64 elapsedMs) {
    // Seconds with three decimals: 1234 ms is shown as "1.234 s".
    const QString took = QStringLiteral("%1 s").arg(double(elapsedMs) / 1000.0, 0, 'f', 3);
    switch (how) {
    case ScriptEngine::End::Finished: Say(QStringLiteral("[结束] 完成, 用时 %1").arg(took)); break;
    case ScriptEngine::End::Stopped:
        // Both values go into one arg call, so a % in the message is not taken for a placeholder.
        Say(message.isEmpty() ? QStringLiteral("[结束] 已停止, 用时 %1").arg(took)
                              : QStringLiteral("[结束] 已停止 (%1), 用时 %2").arg(message, took));
        break;
    case ScriptEngine::End::Failed: Say(QStringLiteral("[结束] 出错: %1").arg(message)); break;
    }
    // Shows the closing line at once instead of waiting for the timer.
    ShowOutput();
    ShowButtons();
}

// pending_ holds whole lines, each ended by a newline, and pendingLines_ is their number. A text
// with a newline inside counts as two: "a\nb" adds 2.
void ScriptWindow::Say(const QString &line) {
    pending_ += line;
    pending_ += QLatin1Char('\n');
    pendingLines_ += 1 + int(line.count(QLatin1Char('\n')));
    // The pane keeps kOutputLines: more than that between two showings is never seen.
    if (pendingLines_ > 2 * kOutputLines) {
        // Starts at the final newline and steps back one newline per line kept, ending on the one
        // before the last kOutputLines lines. With 2 to keep, "a\nb\nc\n" goes from 5 to 3 to 1,
        // and "b\nc\n" remains. Waiting for twice the limit means a cut comes once in about
        // kOutputLines lines, not with each new one.
        qsizetype at = pending_.size() - 1;
        for (int n = 0; n < kOutputLines && at > 0; ++n) at = pending_.lastIndexOf(QLatin1Char('\n'), at - 1);
        const QString kept = pending_.mid(at + 1);
        pending_ = QStringLiteral("……(输出过多, 较早的行已略去)\n") + kept;
        // The lines kept and the notice above them.
        pendingLines_ = kOutputLines + 1;
    }
    // A running timer is not started again; a steady stream of lines would otherwise put off the
    // showing for good.
    if (!show_.isActive()) show_.start();
}

void ScriptWindow::ShowOutput() {
    // Ended calls this directly, so the timer may still be running.
    show_.stop();
    if (pending_.isEmpty()) return;
    QString text = std::move(pending_);
    pending_.clear();
    pendingLines_ = 0;
    // appendPlainText starts a new paragraph itself; the last newline would add an empty line.
    text.chop(1);
    QScrollBar *bar = output->verticalScrollBar();
    // Has to be read before the append moves the maximum. A reader who has scrolled up is left
    // there.
    const bool atEnd = bar->value() == bar->maximum();
    output->appendPlainText(text);
    if (atEnd) bar->setValue(bar->maximum());
}

QString ScriptWindow::OutputText() const {
    QString shown = output->toPlainText();
    // Adds what the timer has not shown yet, joined just as ShowOutput would append it.
    if (!pending_.isEmpty()) {
        if (!shown.isEmpty()) shown += QLatin1Char('\n');
        shown += QStringView(pending_).chopped(1);
    }
    return shown;
}

void ScriptWindow::ShowTitle() { ShowButtons(); }

void ScriptWindow::ShowButtons() {
    // The run button stays enabled during a run, since RunClick offers to stop the old script.
    stopButton->setEnabled(engine_.Running());
    // The star marks unsaved changes, which is why modificationChanged leads here too.
    const QString name = (file_.isEmpty() ? QStringLiteral("未命名.lua") : QDir::toNativeSeparators(file_)) +
                         (editor->document()->isModified() ? QStringLiteral("*") : QString());
    status->setText(engine_.Running() ? QStringLiteral("%1    运行中: %2").arg(name, engine_.Name())
                                      : QStringLiteral("%1    就绪").arg(name));
}
