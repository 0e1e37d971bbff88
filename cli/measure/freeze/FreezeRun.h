#pragma once
// TFreezeRun: --freeze RATE,MAX_MS for one run. Writers and readers register
// themselves when their loops begin and unregister when they end; while the
// run goes, random registered threads are frozen RATE times per second in
// all, each for 0.1 to MAX_MS ms, by a signal whose handler blocks (the
// freeze injector of stress/). Counts tells how many writer and reader
// freezes have begun and how much freeze time was sent, for the stall
// monitor.

#include <cstdint>
#include <memory>

#include "cli/measure/Board.h"
#include "cli/Options.h"
#include "cli/measure/freeze/StallMonitor.h"

namespace rbbench {

class TFreezeRun final : public IFreezeHooks {
public:
    // Who: whose threads are frozen (--freeze-who); the kind left out is
    // neither registered nor frozen, and the other gets the whole RATE.
    TFreezeRun(const TFreezeSetting& Setting, int32_t Writers, int32_t Readers, uint64_t Seed,
               TFreezeWho Who = TFreezeWho::All);
    ~TFreezeRun();

    void Start();  // starts freezing the registered threads
    void Stop();   // no further freezes; those under way run to their end
    TStallMonitor::TFreezeCounts Counts() const;

    // On the worker thread itself.
    void LoopBegins(bool Writer) override;
    void LoopEnded(bool Writer) override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace rbbench
