// SPDX-License-Identifier: MIT
#include "base/ErrorReport.h"

#include "base/Prompts.h"

void ReportFailures(void (*body)(void *), void *context) noexcept {
    try {
        try {
            body(context);
        } catch (const Abandoned &) {
        } catch (const Failure &f) {
            ShowError(f.Message());
        } catch (const std::exception &e) {
            ShowError(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            ShowError(QString());
        }
    } catch (...) {
        // The error box itself was abandoned (already on screen); nothing more to do.
    }
}
