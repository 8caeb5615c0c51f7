// krtar-windows: the Quorzan KRT Auto Reader with its windows; krtar becomes
// it when windows are asked for.
#include "app/QzAutoRdr.h"
#include "app_ui/KrtAuRd.h"
#include "settings/KrtAuGlb.h"
#include "support/Language.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

namespace {

int RunWithWindows(int argc, char** argv)
{
    krt::KrtArWindowedReader windowed;
    windowed.CreateApplication = [](int& argcRef, char** argvRef) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QApplication>(argcRef, argvRef);
    };
    windowed.Report = [](const std::string& message) {
        QMessageBox::warning(nullptr, QString::fromStdString(krt::Translate(krt::kApplicationTitleText)),
                             QString::fromStdString(message));
    };
    windowed.Run = [](QCoreApplication& app, krt::TzAppContext& context, krt::ControlMessageListener& listener,
                      krt::TerminationSignalWatcher& termination) {
        // CreateApplication made it, so it is a QApplication.
        return krt::RunWindowedReader(static_cast<QApplication&>(app), context, listener, termination);
    };
    return krt::RunKrtAutoReader(argc, argv, &windowed);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return RunWithWindows(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krtar: %s\n", e.what());
        return 1;
    }
}
