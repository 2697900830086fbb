// SPDX-License-Identifier: MIT
#include "transmit/SendRefusal.h"

#include "base/Prompts.h"

namespace {
const QString kInputError = QStringLiteral("输入错误");
}  // namespace

void SayNotHex() { ShowMessage(QStringLiteral("请输入合法的十六进制数据!"), kInputError); }

void SayBadDecimal(DecimalEntry::Verdict verdict) {
    if (verdict == DecimalEntry::NotDigit) ShowMessage(QStringLiteral("请输入合法数字!"), kInputError);
    if (verdict == DecimalEntry::Overflow) ShowMessage(QStringLiteral("数值溢出!"), kInputError);
}
