#pragma once
// Stand-ins for the world under the packet I/O device, for tests that must
// control time exactly: a byte port whose peer answers whole frames from a
// script, and an event pump that moves a manual clock instead of sleeping.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "link/DtuPort.h"
#include "link/Dtupackt.h"
#include "link/EventPump.h"
#include "platform/Clock.h"

namespace krt::testing {

// A pump over a manual clock: a wait jumps the clock to the earlier of its
// time-out and the next scheduled event, then runs what is due.
class ManualPump : public TzEventPump {
public:
    explicit ManualPump(TzManualClock& clock) : clock_(clock) {}

    // Runs event once the clock reaches atMs (relative to now).
    void After(uint32_t delayMs, std::function<void()> event)
    {
        events_.emplace(clock_.NowMs() + delayMs, std::move(event));
    }

    TzWaitResult WaitFor(int, short, uint32_t timeoutMs) override
    {
        ++waits;
        uint32_t step = timeoutMs;
        if (!events_.empty())
            step = std::min(step, events_.begin()->first - clock_.NowMs());
        clock_.AdvanceMs(step);
        return RunDue() ? TzWaitResult::Event : TzWaitResult::TimedOut;
    }
    void ProcessPendingEvents() override
    {
        ++turns;
        RunDue();
    }

    int waits = 0;
    int turns = 0; // calls of ProcessPendingEvents

private:
    bool RunDue()
    {
        bool ran = false;
        while (!events_.empty() && events_.begin()->first <= clock_.NowMs()) {
            auto event = std::move(events_.begin()->second);
            events_.erase(events_.begin());
            event();
            ran = true;
        }
        return ran;
    }

    TzManualClock& clock_;
    std::multimap<uint32_t, std::function<void()>> events_;
};

// A byte port with a scripted peer. Every complete smart-serial frame the
// host writes is handed to the peer, which may queue answer bytes.
class ScriptedPort : public TzDtuPort {
public:
    using Peer = std::function<void(const std::vector<uint8_t>& frame, ScriptedPort& port)>;

    ScriptedPort() : TzDtuPort(dtptUsbCom) {}

    uint16_t ComNumber() const override { return comNumber; }
    void SetComNumber(uint16_t Value) override { comNumber = Value; }
    bool Open() const override { return open; }
    void SetOpen(bool Value) override { open = Value; }
    uint16_t LineError() const override { return lineError; }
    uint16_t OutBuffFree() override { return outFree; }
    uint16_t OutBuffUsed() override
    {
        if (!drainSteps.empty()) {
            const uint16_t used = drainSteps.front();
            drainSteps.pop_front();
            return used;
        }
        return drainStuckAt;
    }
    void SetTapiMode(bool) override {}
    bool CharReady() override { return open && !rx.empty(); }
    uint8_t GetChar() override
    {
        if (rx.empty())
            return 0;
        const uint8_t b = rx.front();
        rx.pop_front();
        if (onGetChar)
            onGetChar();
        return b;
    }
    void PutChar(uint8_t AChar) override
    {
        written.push_back(AChar);
        frame_.AddByteToRecvData(AChar);
        if (!frame_.PacketComplete())
            return;
        std::vector<uint8_t> bytes(frame_.Packet().Bytes().begin(), frame_.Packet().Bytes().end());
        frames.push_back(bytes);
        frame_.Clear();
        if (peer)
            peer(bytes, *this);
    }
    void SetCommonOpenParms() override {}
    void FlushInBuffer() override
    {
        rx.clear();
        ++inFlushes;
    }
    void FlushOutBuffer() override {}
    int WaitHandle() const override { return -1; }

    void Queue(const std::vector<uint8_t>& bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }

    uint16_t comNumber = 0;
    bool open = true;
    uint16_t lineError = 4000;
    uint16_t outFree = 4096;
    std::deque<uint16_t> drainSteps; // successive OutBuffUsed answers, then drainStuckAt
    uint16_t drainStuckAt = 0;
    std::deque<uint8_t> rx;
    std::vector<uint8_t> written;
    std::vector<std::vector<uint8_t>> frames;
    int inFlushes = 0;
    Peer peer;
    std::function<void()> onGetChar; // after every byte taken (a line that takes time)

private:
    TzSSPRecvPacket frame_;
};

// A smart-serial frame around data (length, data, CRC).
inline std::vector<uint8_t> SspFrame(const std::vector<uint8_t>& data)
{
    TzSSPSendPacket pk;
    for (uint8_t b : data)
        pk.AddByteToSendData(b);
    pk.FormatToSend();
    return {pk.Packet().Bytes().begin(), pk.Packet().Bytes().end()};
}

} // namespace krt::testing
