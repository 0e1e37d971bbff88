#include "cli/measure/freeze/FreezeRun.h"

#include "stress/FreezeInjector.h"

namespace rbbench {

// Two injectors, one over the writers and one over the readers, because an
// injector tells how many freezes began on its threads but not on which:
// the stall monitor needs the kind of the frozen thread. Their rates are the
// kinds' shares of RATE, so that every thread is frozen as often as under one
// injector picking among all of them.
struct TFreezeRun::TImpl {
    rbstress::FreezeInjector Writers, Readers;
    const bool FreezeWriters, FreezeReaders;

    static rbstress::FreezeOptions Options(const TFreezeSetting& S, double Share, uint64_t Seed) {
        rbstress::FreezeOptions O;
        O.MinFreezeMs = ShortestFreezeMs;
        O.MaxFreezeMs = S.MaxMs;
        O.MeanGapMs = 1000.0 / (S.Rate * Share);  // gaps uniform in [0, 2 * mean]
        O.Seed = Seed;
        return O;
    }

    // The kinds' shares of RATE: by their numbers, or all of it to the one
    // kind that is frozen (the other's injector never starts).
    static double Share(TFreezeWho Who, bool Writer, int32_t W, int32_t R) {
        if (Who == TFreezeWho::All) return static_cast<double>(Writer ? W : R) / (W + R);
        return 1;
    }

    TImpl(const TFreezeSetting& S, int32_t W, int32_t R, uint64_t Seed, TFreezeWho Who)
        : Writers(Options(S, Share(Who, true, W, R), 2 * Seed)),
          Readers(Options(S, Share(Who, false, W, R), 2 * Seed + 1)),
          FreezeWriters(Who != TFreezeWho::Readers),
          FreezeReaders(Who != TFreezeWho::Writers) {}
};

TFreezeRun::TFreezeRun(const TFreezeSetting& Setting, int32_t Writers, int32_t Readers, uint64_t Seed,
                       TFreezeWho Who)
    : FImpl(std::make_unique<TImpl>(Setting, Writers, Readers, Seed, Who)) {}

TFreezeRun::~TFreezeRun() = default;

void TFreezeRun::Start() {
    if (FImpl->FreezeWriters) FImpl->Writers.Start();
    if (FImpl->FreezeReaders) FImpl->Readers.Start();
}

void TFreezeRun::Stop() {
    FImpl->Writers.Stop();
    FImpl->Readers.Stop();
}

TStallMonitor::TFreezeCounts TFreezeRun::Counts() const {
    TStallMonitor::TFreezeCounts C;
    C.WriterFreezes = FImpl->Writers.FreezesInjected();
    C.ReaderFreezes = FImpl->Readers.FreezesInjected();
    C.WriterMicrosSent = FImpl->Writers.FrozenMicrosSent();
    C.ReaderMicrosSent = FImpl->Readers.FrozenMicrosSent();
    return C;
}

void TFreezeRun::LoopBegins(bool Writer) {
    if (Writer ? FImpl->FreezeWriters : FImpl->FreezeReaders)
        (Writer ? FImpl->Writers : FImpl->Readers).RegisterCurrentThread();
}

void TFreezeRun::LoopEnded(bool Writer) {
    if (Writer ? FImpl->FreezeWriters : FImpl->FreezeReaders)
        (Writer ? FImpl->Writers : FImpl->Readers).UnregisterCurrentThread();
}

}  // namespace rbbench
