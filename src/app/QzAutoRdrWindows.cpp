/*
 * Builds the windowed hooks for RunKrtAutoReader (a QApplication, a warning box as start-up
 * reporter, RunWindowedReader as main loop) and runs the shared main procedure with them.
 */
#include "app/QzAutoRdrWindows.h"

#include "app/KrtAuGlb.h"
#include "app/KrtAuRd.h"
#include "app/QzAutoRdr.h"
#include "support/Language.h"

#include <QApplication>
#include <QMessageBox>

namespace krt {

int RunKrtAutoReaderWithWindows(int argc, char** argv)
{
    KrtArWindowedReader windowed;
    // argc goes by reference so QApplication can remove the toolkit options it consumes.
    windowed.CreateApplication = [](int& argcRef, char** argvRef) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QApplication>(argcRef, argvRef);
    };
    windowed.Report = [](const std::string& message) {
        QMessageBox::warning(nullptr, QString::fromStdString(Translate(kApplicationTitleText)),
                             QString::fromStdString(message));
    };
    windowed.Run = [](QCoreApplication& app, ControlMessageListener& listener, TerminationSignalWatcher& termination) {
        // CreateApplication made it, so it is a QApplication.
        return RunWindowedReader(static_cast<QApplication&>(app), listener, termination);
    };
    return RunKrtAutoReader(argc, argv, &windowed);
}

} // namespace krt
