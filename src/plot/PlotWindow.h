// SPDX-License-Identifier: MIT
#pragma once

#include "plot/FrameReader.h"
#include "plot/PlotStoreSource.h"
#include "plot/SampleReader.h"
#include "plot/SampleStore.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class Options;
class PlotView;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class TextCodec;

// 波形图: what arrives read as samples in the chosen format and plotted, with
// the format's settings, the axes, pause, a status line and the exports.
// Its choices are remembered in the options; its points live as long as it.
class PlotWindow : public QWidget {
    Q_OBJECT
public:
    // codec: the encoding text lines' names are read in, asked again as they come.
    PlotWindow(Options &options, std::function<const TextCodec &()> codec, QWidget *parent = nullptr);
    ~PlotWindow() override;

    // Bytes as they were taken off the line; steadyNs: when, by a steady clock.
    void Feed(const QByteArray &bytes, qint64 steadyNs);
    // One sample handed over whole (a script's plot()), beside what the format reads.
    void AddSample(std::span<const double> values, qint64 steadyNs);

    const SampleStore &Store() const { return *store_; }
    const SampleReader &Reader() const { return *reader_; }
    PlotView &View() const { return *view_; }
    QString StatusText() const;
    // A channel's name as the legend shows it; empty where it has none.
    QString ChannelName(int channel) const { return source_.ChannelName(channel); }
    // What is wrong with a setting just typed; empty when nothing is.
    QString ProblemText() const;

    void ExportCsvClick();
    void ExportPngClick();
    // Every held sample: its receive time in ms, then each channel's value.
    std::string Csv() const;

    // The controls, as a user finds them.
    QComboBox *format;
    QLineEdit *frameHeader;
    QLineEdit *frameFields;
    QComboBox *frameOrder;
    QComboBox *frameCheck;
    QComboBox *xAxis;
    QLineEdit *windowWidth;
    QCheckBox *autoScale;
    QLineEdit *yLow;
    QLineEdit *yHigh;
    QPushButton *pause;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Build();
    QMenuBar *BuildMenus();
    QHBoxLayout *BuildControls();
    void BuildFrameRow();
    void ConnectControls();
    void ShowOptions();
    void MakeReader();
    FrameFormat FrameSettings() const;
    void FormatChosen();
    void FrameSettingsEdited();
    void AxisChosen();
    void WidthEdited();
    void AutoScaleClicked();
    void YRangeEdited();
    void YRangeDragged(double lo, double hi);
    void ShowWidth();
    void UpdateStatus();
    void FollowNames();
    void Problem(const QString &text);

    Options &options_;
    std::function<const TextCodec &()> codec_;
    const TextCodec *codecNow_ = nullptr;
    std::unique_ptr<SampleStore> store_;
    PlotStoreSource source_;
    std::unique_ptr<SampleReader> reader_;
    FrameFormat frames_;  // the frame settings in force
    quint64 namesVersion_ = 0;
    qint64 originNs_ = -1;  // receive times count from the first bytes
    PlotView *view_;
    QLabel *unit_;
    QLabel *status_;
    QLabel *problem_;
    QWidget *frameRow_;
    QTimer statusTick_;
    QElapsedTimer rateClock_;
    qint64 rateGood_ = 0;
    double rate_ = 0;
};
