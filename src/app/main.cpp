// SPDX-License-Identifier: MIT
#include "app/Application.h"
#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "extras/Unit2.h"

#include <memory>

int main(int argc, char *argv[]) {
    ResetTerminalState();
    TApplication app(argc, argv);
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    try {
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>();
    } catch (const Failure &f) {
        ActivePrompts().error(f.Message());
        return 1;
    } catch (const std::exception &e) {
        ActivePrompts().error(QString::fromLocal8Bit(e.what()));
        return 1;
    } catch (...) {
        ActivePrompts().error(QString());
        return 1;
    }
    form1->show();
    return app.exec();
}
