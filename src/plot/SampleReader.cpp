// SPDX-License-Identifier: MIT
#include "plot/SampleReader.h"

void SampleReader::SetName(int channel, const QString &name) {
    if (channel < 0 || channel >= Sample::kMaxChannels) return;
    if (channel < names_.size() && names_[channel] == name) return;
    while (names_.size() <= channel) names_.append(QString());
    names_[channel] = name;
    ++namesVersion_;
}
