// SPDX-License-Identifier: MIT
#include "plot/PlotWindow.h"

#include "base/ErrorReport.h"
#include "base/Options.h"
#include "base/Prompts.h"
#include "log/SaveDisplay.h"
#include "plot/FrameSettings.h"
#include "plot/JustFloatReader.h"
#include "plot/PlotView.h"
#include "plot/TextLineReader.h"
#include "text/TextCodec.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace {

constexpr int kStatusMs = 500;

QString Number(double v) { return QString::number(v, 'g', 10); }

std::optional<double> ReadNumber(const QString &text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

void AppendNumber(std::string &out, double v) {
    if (std::isnan(v)) return;  // no value: an empty field
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
    if (error == std::errc()) out.append(buffer, end);
}

// A name with a comma, a quote or a line break in it is quoted, its quotes doubled.
void AppendField(std::string &out, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n') && !utf8.contains('\r')) {
        out.append(utf8.constData(), std::size_t(utf8.size()));
        return;
    }
    out += '"';
    for (char c : utf8) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

PlotWindow::PlotWindow(Options &options, std::function<const TextCodec &()> codec, QWidget *parent)
    : QWidget(parent), options_(options), codec_(std::move(codec)), store_(std::make_unique<SampleStore>()),
      source_(*store_) {
    setWindowTitle(QStringLiteral("波形图"));
    setAttribute(Qt::WA_DeleteOnClose);
    Build();
    ShowOptions();
    MakeReader();
    if (!restoreGeometry(options_.PlotGeometry())) resize(900, 560);
    statusTick_.setInterval(kStatusMs);
    connect(&statusTick_, &QTimer::timeout, this, [this] { Guarded([&] { UpdateStatus(); }); });
    statusTick_.start();
    rateClock_.start();
    UpdateStatus();
}

PlotWindow::~PlotWindow() = default;

void PlotWindow::Build() {
    QMenuBar *menus = BuildMenus();
    QHBoxLayout *row = BuildControls();
    BuildFrameRow();

    const auto label = [this](const char *text) { return new QLabel(QString::fromUtf8(text), this); };
    view_ = new PlotView(this);
    view_->SetSource(&source_);
    status_ = label("");
    problem_ = label("");
    problem_->setStyleSheet(QStringLiteral("color: #c00000"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(problem_);

    auto *layout = new QVBoxLayout(this);
    layout->setMenuBar(menus);
    layout->addLayout(row);
    layout->addWidget(frameRow_);
    layout->addWidget(view_, 1);
    layout->addLayout(bottom);
    ConnectControls();
}

QMenuBar *PlotWindow::BuildMenus() {
    auto *menus = new QMenuBar(this);
    QMenu *file = menus->addMenu(QStringLiteral("文件(&F)"));
    connect(file->addAction(QStringLiteral("导出CSV(&C)...")), &QAction::triggered, this,
            [this] { Guarded([&] { ExportCsvClick(); }); });
    connect(file->addAction(QStringLiteral("导出图片(&P)...")), &QAction::triggered, this,
            [this] { Guarded([&] { ExportPngClick(); }); });
    file->addSeparator();
    connect(file->addAction(QStringLiteral("关闭(&X)")), &QAction::triggered, this, &QWidget::close);
    return menus;
}

// The row of the format, the axes and the pause.
QHBoxLayout *PlotWindow::BuildControls() {
    const auto label = [this](const char *text) { return new QLabel(QString::fromUtf8(text), this); };
    auto *row = new QHBoxLayout;
    format = new QComboBox(this);
    format->addItems({QStringLiteral("文本行"), QStringLiteral("二进制帧"), QStringLiteral("JustFloat")});
    xAxis = new QComboBox(this);
    xAxis->addItems({QStringLiteral("样本序号"), QStringLiteral("接收时间 (秒)")});
    windowWidth = new QLineEdit(this);
    windowWidth->setMaximumWidth(90);
    unit_ = label("");
    autoScale = new QCheckBox(QStringLiteral("自动"), this);
    yLow = new QLineEdit(this);
    yHigh = new QLineEdit(this);
    yLow->setMaximumWidth(90);
    yHigh->setMaximumWidth(90);
    pause = new QPushButton(QStringLiteral("暂停"), this);
    pause->setCheckable(true);
    row->addWidget(label("格式:"));
    row->addWidget(format);
    row->addSpacing(12);
    row->addWidget(label("X轴:"));
    row->addWidget(xAxis);
    row->addWidget(label("宽度:"));
    row->addWidget(windowWidth);
    row->addWidget(unit_);
    row->addSpacing(12);
    row->addWidget(label("Y轴:"));
    row->addWidget(autoScale);
    row->addWidget(yLow);
    row->addWidget(label("至"));
    row->addWidget(yHigh);
    row->addStretch();
    row->addWidget(pause);
    return row;
}

// The binary frames' settings, shown for that format alone.
void PlotWindow::BuildFrameRow() {
    frameRow_ = new QWidget(this);
    auto *frames = new QHBoxLayout(frameRow_);
    frames->setContentsMargins(0, 0, 0, 0);
    frameHeader = new QLineEdit(frameRow_);
    frameHeader->setPlaceholderText(QStringLiteral("如 AA 55"));
    frameHeader->setMaximumWidth(120);
    frameFields = new QLineEdit(frameRow_);
    frameFields->setPlaceholderText(QStringLiteral("如 float32*8 或 int16, uint8"));
    frameOrder = new QComboBox(frameRow_);
    frameOrder->addItems({QStringLiteral("小端"), QStringLiteral("大端")});
    frameCheck = new QComboBox(frameRow_);
    frameCheck->addItems({QStringLiteral("无校验"), QStringLiteral("SUM8"), QStringLiteral("XOR8"),
                          QStringLiteral("CRC-16/MODBUS")});
    frames->addWidget(new QLabel(QStringLiteral("帧头:"), frameRow_));
    frames->addWidget(frameHeader);
    frames->addWidget(new QLabel(QStringLiteral("字段:"), frameRow_));
    frames->addWidget(frameFields, 1);
    frames->addWidget(new QLabel(QStringLiteral("字节序:"), frameRow_));
    frames->addWidget(frameOrder);
    frames->addWidget(new QLabel(QStringLiteral("校验:"), frameRow_));
    frames->addWidget(frameCheck);
}

void PlotWindow::ConnectControls() {
    // User changes only: the window sets these itself from the options.
    const auto guarded = [this](void (PlotWindow::*handler)()) {
        return [this, handler] { Guarded([&] { (this->*handler)(); }); };
    };
    connect(format, &QComboBox::activated, this, guarded(&PlotWindow::FormatChosen));
    connect(frameHeader, &QLineEdit::editingFinished, this, guarded(&PlotWindow::FrameSettingsEdited));
    connect(frameFields, &QLineEdit::editingFinished, this, guarded(&PlotWindow::FrameSettingsEdited));
    connect(frameOrder, &QComboBox::activated, this, guarded(&PlotWindow::FrameSettingsEdited));
    connect(frameCheck, &QComboBox::activated, this, guarded(&PlotWindow::FrameSettingsEdited));
    connect(xAxis, &QComboBox::activated, this, guarded(&PlotWindow::AxisChosen));
    connect(windowWidth, &QLineEdit::editingFinished, this, guarded(&PlotWindow::WidthEdited));
    connect(autoScale, &QCheckBox::clicked, this, guarded(&PlotWindow::AutoScaleClicked));
    // A field the wheel or a drag filled in and the user left untouched is no
    // range typed in, though it finishes editing as it loses the focus.
    for (QLineEdit *field : {yLow, yHigh})
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            Guarded([&] {
                if (field->isModified()) YRangeEdited();
            });
        });
    connect(pause, &QPushButton::toggled, view_, &PlotView::SetPaused);
    connect(view_, &PlotView::YRangeChanged, this,
            [this](double lo, double hi) { Guarded([&] { YRangeDragged(lo, hi); }); });
}

void PlotWindow::ShowOptions() {
    format->setCurrentIndex(int(options_.PlotReads()));
    frameRow_->setVisible(options_.PlotReads() == Options::PlotFormat::Frames);
    frameHeader->setText(options_.PlotFrameHeader());
    frameFields->setText(options_.PlotFrameFields());
    frameOrder->setCurrentIndex(options_.PlotFrameBigEndian() ? 1 : 0);
    frameCheck->setCurrentIndex(int(options_.PlotFrameCheck()));
    const bool seconds = options_.PlotTimeAxis();
    xAxis->setCurrentIndex(seconds ? 1 : 0);
    view_->SetXAxis(seconds ? PlotView::XAxis::Seconds : PlotView::XAxis::Samples);
    view_->SetWindowWidth(options_.PlotWidth(seconds));
    ShowWidth();
    if (const auto range = options_.PlotYRange()) {
        view_->SetYRange(range->first, range->second);
        yLow->setText(Number(range->first));
        yHigh->setText(Number(range->second));
    }
    autoScale->setChecked(!options_.PlotYRange());
}

FrameFormat PlotWindow::FrameSettings() const {
    FrameFormat f;
    // Only settings that read well are stored; a file edited by hand falls back to the start values.
    f.header = ParseFrameHeader(options_.PlotFrameHeader()).value_or(QByteArray("\xAA\x55"));
    f.fields = ParseFrameFields(options_.PlotFrameFields()).value_or(std::vector{FrameFormat::Field::Float32});
    f.bigEndian = options_.PlotFrameBigEndian();
    f.check = FrameFormat::Check(options_.PlotFrameCheck());
    return f;
}

// A new reader starts the plot afresh: samples of another format mean nothing beside the new ones.
void PlotWindow::MakeReader() {
    codecNow_ = &codec_();
    switch (options_.PlotReads()) {
    case Options::PlotFormat::TextLines: reader_ = std::make_unique<TextLineReader>(*codecNow_); break;
    case Options::PlotFormat::Frames:
        frames_ = FrameSettings();
        reader_ = std::make_unique<FrameReader>(frames_);
        break;
    case Options::PlotFormat::JustFloat: reader_ = std::make_unique<JustFloatReader>(); break;
    }
    reader_->SetSink([store = store_.get()](const Sample &sample) { store->Append(sample); });
    store_->Clear();
    namesVersion_ = reader_->NamesVersion();
    source_.SetNames({});
    rateGood_ = 0;
    rateClock_.restart();
    view_->FollowNewest();
    view_->SamplesChanged();
    view_->update();
}

void PlotWindow::Feed(const QByteArray &bytes, qint64 steadyNs) {
    if (&codec_() != codecNow_) FollowNames();
    if (originNs_ < 0) originNs_ = steadyNs;
    const qint64 before = store_->End();
    reader_->Feed(bytes.constData(), std::size_t(bytes.size()), (steadyNs - originNs_) / 1'000'000);
    if (reader_->NamesVersion() != namesVersion_) FollowNames();
    if (store_->End() != before) view_->SamplesChanged();
}

void PlotWindow::AddSample(std::span<const double> values, qint64 steadyNs) {
    if (originNs_ < 0) originNs_ = steadyNs;
    const std::size_t channels = std::min<std::size_t>(values.size(), Sample::kMaxChannels);
    store_->Append(Sample{(steadyNs - originNs_) / 1'000'000, values.first(channels)});
    view_->SamplesChanged();
}

// The names as the reader knows them now, in the encoding the display reads.
void PlotWindow::FollowNames() {
    const TextCodec &codec = codec_();
    if (&codec != codecNow_) {
        codecNow_ = &codec;
        if (auto *text = dynamic_cast<TextLineReader *>(reader_.get())) text->SetCodec(codec);
    }
    namesVersion_ = reader_->NamesVersion();
    source_.SetNames(reader_->Names());
    view_->update();
}

void PlotWindow::FormatChosen() {
    const auto chosen = Options::PlotFormat(format->currentIndex());
    if (chosen == options_.PlotReads()) return;
    options_.SetPlotReads(chosen);
    frameRow_->setVisible(chosen == Options::PlotFormat::Frames);
    problem_->clear();
    MakeReader();
}

void PlotWindow::FrameSettingsEdited() {
    const std::optional<QByteArray> header = ParseFrameHeader(frameHeader->text());
    if (!header)
        return Problem(QStringLiteral("帧头应为十六进制字节, 如 AA 55; 仍按 %1 读取")
                           .arg(QString::fromLatin1(frames_.header.toHex(' ').toUpper())));
    const auto fields = ParseFrameFields(frameFields->text());
    if (!fields)
        return Problem(QStringLiteral("字段应为 int8, uint8, int16, uint16, int32, uint32 或 float32, 以逗号或空格分开, "
                                      "可写作 float32*8, 最多 32 个"));
    problem_->clear();
    options_.SetPlotFrameHeader(frameHeader->text().trimmed());
    options_.SetPlotFrameFields(frameFields->text().trimmed());
    options_.SetPlotFrameBigEndian(frameOrder->currentIndex() == 1);
    options_.SetPlotFrameCheck(Options::Checksum(frameCheck->currentIndex()));
    if (options_.PlotReads() != Options::PlotFormat::Frames) return;
    const FrameFormat now = FrameSettings();
    if (now.header == frames_.header && now.fields == frames_.fields && now.bigEndian == frames_.bigEndian &&
        now.check == frames_.check)
        return;  // focus left a field unchanged
    MakeReader();
}

void PlotWindow::AxisChosen() {
    const bool seconds = xAxis->currentIndex() == 1;
    options_.SetPlotTimeAxis(seconds);
    view_->SetXAxis(seconds ? PlotView::XAxis::Seconds : PlotView::XAxis::Samples);
    view_->SetWindowWidth(options_.PlotWidth(seconds));
    ShowWidth();
}

void PlotWindow::ShowWidth() {
    const bool seconds = options_.PlotTimeAxis();
    windowWidth->setText(Number(options_.PlotWidth(seconds)));
    unit_->setText(seconds ? QStringLiteral("秒") : QStringLiteral("个样本"));
}

void PlotWindow::WidthEdited() {
    const bool seconds = options_.PlotTimeAxis();
    const std::optional<double> typed = ReadNumber(windowWidth->text());
    if (!typed || *typed <= 0 || *typed > 1e9 || (!seconds && *typed < 2)) {
        ShowWidth();
        return Problem(seconds ? QStringLiteral("宽度应为大于 0 的秒数") : QStringLiteral("宽度应为至少 2 个样本"));
    }
    problem_->clear();
    const double w = seconds ? *typed : std::round(*typed);
    if (w == options_.PlotWidth(seconds) && view_->WindowWidth() == w) return;
    options_.SetPlotWidth(seconds, w);
    view_->SetWindowWidth(w);
    ShowWidth();
}

void PlotWindow::AutoScaleClicked() {
    if (autoScale->isChecked()) {
        options_.SetPlotYRange(std::nullopt);
        view_->SetAutoScale();
        problem_->clear();
    } else {
        // Unticked with nothing typed: the range shown now stays.
        if (!ReadNumber(yLow->text()) || !ReadNumber(yHigh->text())) {
            yLow->setText(Number(view_->YLow()));
            yHigh->setText(Number(view_->YHigh()));
        }
        YRangeEdited();
    }
}

void PlotWindow::YRangeEdited() {
    const std::optional<double> lo = ReadNumber(yLow->text()), hi = ReadNumber(yHigh->text());
    if (!lo && !hi && autoScale->isChecked()) return;  // nothing typed yet
    if (!lo || !hi || !(*lo < *hi)) {
        return Problem(QStringLiteral("Y轴范围应为两个数, 前者小于后者"));
    }
    problem_->clear();
    autoScale->setChecked(false);
    options_.SetPlotYRange(std::pair(*lo, *hi));
    view_->SetYRange(*lo, *hi);
}

// Ctrl+wheel or a vertical drag fixed the range: the fields follow, but only
// a range typed in is remembered, so the next run's data is never outside a
// range the user did not choose.
void PlotWindow::YRangeDragged(double lo, double hi) {
    yLow->setText(Number(lo));
    yHigh->setText(Number(hi));
    autoScale->setChecked(false);
    problem_->clear();
}

void PlotWindow::Problem(const QString &text) { problem_->setText(text); }

QString PlotWindow::ProblemText() const { return problem_->text(); }

QString PlotWindow::StatusText() const { return status_->text(); }

void PlotWindow::UpdateStatus() {
    if (&codec_() != codecNow_) FollowNames();
    const qint64 good = reader_->Good();
    const qint64 ms = rateClock_.restart();
    if (ms > 0) rate_ = double(good - rateGood_) * 1000 / double(ms);
    rateGood_ = good;
    const bool frames = options_.PlotReads() != Options::PlotFormat::TextLines;
    QString text = QStringLiteral("%1 样本/秒    %2: %3    已存 %4 点")
                       .arg(qRound64(rate_))
                       .arg(frames ? QStringLiteral("坏帧") : QStringLiteral("坏行"))
                       .arg(reader_->Bad())
                       .arg(store_->Points());
    if (store_->Dropped() > 0)
        text += QStringLiteral(" (每通道最多 %1 个样本, 已丢弃最早的 %2 个)").arg(store_->Capacity()).arg(store_->Dropped());
    if (reader_->LeftOut() > 0)
        text += QStringLiteral("    最多显示 %1 个通道, %2 个未绘制").arg(Sample::kMaxChannels).arg(reader_->LeftOut());
    status_->setText(text);
}

std::string PlotWindow::Csv() const {
    const int channels = store_->Channels();
    std::string out = "time_ms";
    for (int c = 0; c < channels; ++c) {
        out += ',';
        const QString name = source_.ChannelName(c);
        AppendField(out, name.isEmpty() ? QString::number(c + 1) : name);  // as the legend names it
    }
    out += "\r\n";
    out.reserve(out.size() + std::size_t(store_->Size()) * std::size_t(8 + 12 * channels));
    for (qint64 i = store_->First(); i < store_->End(); ++i) {
        char buffer[24];
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, store_->Time(i));
        if (error == std::errc()) out.append(buffer, end);
        for (int c = 0; c < channels; ++c) {
            out += ',';
            AppendNumber(out, store_->Value(c, i));
        }
        out += "\r\n";
    }
    return out;
}

void PlotWindow::ExportCsvClick() {
    const std::optional<QString> path =
        ActivePrompts().saveFile({QStringLiteral("CSV File(*.csv)|*.csv"), QStringLiteral("plot"), QStringLiteral("csv")});
    if (!path) return;
    WriteWholeFile(*path, Csv());
}

void PlotWindow::ExportPngClick() {
    const std::optional<QString> path =
        ActivePrompts().saveFile({QStringLiteral("PNG Image(*.png)|*.png"), QStringLiteral("plot"), QStringLiteral("png")});
    if (!path) return;
    const QByteArray png = view_->Png();
    WriteWholeFile(*path, std::string_view(png.constData(), std::size_t(png.size())));
}

void PlotWindow::closeEvent(QCloseEvent *event) {
    options_.SetPlotGeometry(saveGeometry());
    QWidget::closeEvent(event);
}
