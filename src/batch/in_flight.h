// How many files of a batch task are in flight at once, adapted to the link as TCP adapts its
// window: start at the setting; after each round (as many finished files as the limit, and at least
// kRoundMinMs) compare the round's rate of finished files with the best so far; while it grows by a
// tenth or more, double the limit, up to the cap. A round that brings no such gain returns to the
// limit that gave the best rate and growing stops; after kSteadyRounds rounds it is tried again.
// The first round after a change is not measured: it still carries the files of the old limit.
// Files finish in waves (all files started together finish about one round trip later), so a
// round's rate jumps by a wave more or less; the time a file took is steadier. While the files of a
// round took no longer than kLatencySlack times the quickest round's (more files in flight queued
// nowhere), growing goes on even when the rate missed its tenth.
// Signs of strain (a refused or reset connection, a connect or read timeout, a result code that
// says the server is overloaded) halve the limit, at most once per kCutGapMs (one event shows up in
// several files at once), and hold growth back for kSteadyRounds rounds.
//
// Not thread-safe: the owner serialises the calls. Times are the caller's milliseconds (an
// injectable clock).
#pragma once

#include <cstdint>

namespace zt {

class TInFlightControl {
public:
    static constexpr uint64_t kRoundMinMs = 50;
    static constexpr uint64_t kCutGapMs = 250;
    static constexpr int kSteadyRounds = 8;
    static constexpr double kLatencySlack = 1.3;

    // start is clamped to 1..max, max to at least 1.
    TInFlightControl(int start, int max);

    int Limit() const { return FLimit; }
    int Max() const { return FMax; }
    // A file finished well at nowMs, tookMs after it started (0: not known).
    void FileDone(uint64_t nowMs, uint64_t tookMs = 0);
    // A sign of strain at nowMs.
    void Strain(uint64_t nowMs);

private:
    void EndRound(uint64_t nowMs);
    void SetLimit(int limit);

    int FLimit;
    int FMax;
    bool FGrowing = true;
    int FSteady = 0;  // rounds since growing stopped
    bool FInRound = false;
    bool FSettling = false;  // the round under way follows a change: not measured
    uint64_t FRoundStart = 0;
    int FRoundFiles = 0;
    uint64_t FRoundTook = 0;  // sum of the times of the round's files that told theirs
    int FRoundTimed = 0;      // ... and their number
    double FQuickest = 0;     // the lowest mean time of a measured round (0: none yet)
    double FBestRate = 0;
    int FBestLimit = 0;
    bool FCut = false;
    uint64_t FLastCut = 0;
};

// The result codes of a file that tell of strain: a connection that failed or timed out, a
// connection failure right after the start, and a server that refuses more downloads.
bool IsStrainCode(int code);

}  // namespace zt
