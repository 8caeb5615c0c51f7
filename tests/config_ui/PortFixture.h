#pragma once
// A fake machine with an application directory, for the port tests: devices
// are plugged in at a chosen COM number by entering them in ComPorts.ini
// under the identity discovery will give them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/SysfsFixture.h"
#include "common/TempDir.h"
#include "platform/ComPorts.h"
#include "settings/PortDiscovery.h"

namespace krt::testing {

struct PortFixture : ::testing::Test {
    TempDir dir;
    SysfsFixture machine{dir / "machine"};
    std::string appDir = (dir / "app").string();
    TzPortSource source{appDir, machine.Roots()};
    int nextSocket = 1;

    PortFixture() { std::filesystem::create_directories(appDir); }

    static std::string KernelName(int com) { return "ttyUSB" + std::to_string(com); }

    // A USB serial device with this driver, reserved as COM<com>.
    void PlugUsb(int com, const std::string& driver)
    {
        const std::string name = KernelName(com);
        const std::string byId = "usb-Vendor_" + driver + "_" + std::to_string(com) + "-if00-port0";
        machine.AddUsb(name, driver, std::to_string(com), byId, "1-" + std::to_string(nextSocket++));
        WriteComPortEntry(
            appDir, {com, machine.Roots().dev + "/" + name, machine.Roots().dev + "/serial/by-id/" + byId, driver});
    }
    void Unplug(int com) { machine.Remove(KernelName(com)); }
    // ttyS<com-1>, which discovery numbers COM<com> on first sight.
    void PlugUart(int com) { machine.AddUart(com - 1); }
};

// Processes events until pred holds or timeoutMs pass; blocks while no event
// is pending.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(std::max<qint64>(1, std::min<qint64>(50, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Answers the modal windows that open while it lives, one step per window
// in order: each step gets the window and closes it its own way.
class ModalAnswerer {
public:
    using Step = std::function<void(QWidget* modal)>;
    explicit ModalAnswerer(std::vector<Step> steps) : steps_(std::move(steps))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(20);
    }
    size_t Answered() const { return next_; }
    std::vector<std::string> ClassNames() const { return classNames_; }

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last_ || next_ >= steps_.size() || !modal->isVisible())
            return;
        last_ = modal;
        classNames_.push_back(modal->metaObject()->className());
        steps_[next_++](modal);
    }

    std::vector<Step> steps_;
    size_t next_ = 0;
    QWidget* last_ = nullptr;
    std::vector<std::string> classNames_;
    QTimer timer_;
};

} // namespace krt::testing
