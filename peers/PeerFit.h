#pragma once
// What a queue makes of the settings it is asked for.
//
// Every queue adapter in this folder has the call shape of TkoRingBuffer:
//   constructed with the length (MoodyCamel also with the number of writers;
//     peers::Make hides the difference),
//   int32_t Insert(int32_t Value)   non-zero on success, 0 when full,
//   int32_t Remove(int32_t& Value)  non-zero on success, 0 when empty,
//   bool Empty()                    a snapshot "nothing left to remove"; exact
//                                   once every writer has finished, which is
//                                   what a reader's end test needs,
//   optionally InsertMany and RemoveMany in TkoRingBuffer's shape, where the
//                                   queue has batch calls of its own
//                                   (peers/Bulk.h loops over the single calls
//                                   for the others),
// and these static members:
//   Name              the name a runner selects it by (--queue NAME),
//   KeepsWriterOrder  whether each reader receives each writer's values in the
//                     order the writer inserted them,
//   FitFor(Length, Writers)  whether the queue can hold exactly Length values
//                     with that many writers, and if not, what it does instead.
//
// A queue that cannot do a setting says so through FitFor; it never changes a
// setting silently.

#include <cstdint>
#include <string>

#include "platform/Text.h"

namespace peers {

// A count in a note, grouped as every figure rbbench prints (the user's
// locale; "134,217,728" in the C locale).
inline std::string GroupedCount(int64_t N) { return platform::FormatCount(static_cast<long double>(N)); }

struct Fit {
    enum Kind {
        Exact,      // holds at most Length values, and Length when nobody is mid-operation
        Changed,    // strictly bounded, but by Holds instead of Length (e.g. rounded up)
        NotStrict,  // no hard bound at Length: may hold up to Holds, and may report
                    // full earlier
        Refused,    // cannot run with this setting at all
    };
    Kind What = Exact;
    int64_t Holds = 0;  // the most values held at once; 0 when refused
    std::string Note;   // empty when Exact; otherwise what differs, in one line

    bool Runs() const { return What != Refused; }

    static Fit ExactAt(int32_t Length) { return {Exact, Length, {}}; }
    static Fit RefusedBecause(std::string Why) { return {Refused, 0, std::move(Why)}; }
};

inline const char* KindName(Fit::Kind K) {
    switch (K) {
        case Fit::Exact: return "exact";
        case Fit::Changed: return "changed";
        case Fit::NotStrict: return "not strictly bounded";
        case Fit::Refused: return "refused";
    }
    return "?";
}

}  // namespace peers
