#pragma once
// TzUserAbort: the one flag through which a running device operation is
// cancelled. The user interface sets it; every wait loop of the link polls
// it and ends with UserAbortError (2000). Nothing in the link clears it.

#include <atomic>

namespace krt {

class TzDtuTrace;

class TzUserAbort {
public:
    // Lowers the flag without a trace line.
    void Clear() { FAbortRequested = false; }

    bool Aborted() const { return FAbortRequested; }
    // Raising the flag writes "USER ABORT Requested" to the trace once.
    void SetAborted(bool Value);

    TzDtuTrace* DTUTrace() const { return FDTUTrace; }
    // Not owned; may be nullptr.
    void SetDTUTrace(TzDtuTrace* Trace) { FDTUTrace = Trace; }

private:
    // Atomic so that a signal handler or another thread may raise it safely.
    std::atomic<bool> FAbortRequested = false;
    TzDtuTrace* FDTUTrace = nullptr;
};

} // namespace krt
