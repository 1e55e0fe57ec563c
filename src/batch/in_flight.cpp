#include "batch/in_flight.h"

#include <algorithm>

#include "common/vocabulary.h"

namespace zt {

namespace {
constexpr double kGain = 1.10;         // a rate this much above the best counts as growth
constexpr int kTooManyDownloads = 61;  // "the maximum number of downloaded files is exceeded"
}  // namespace

TInFlightControl::TInFlightControl(int start, int max) : FMax(std::max(1, max)) {
    FLimit = std::clamp(start, 1, FMax);
    FBestLimit = FLimit;
}

void TInFlightControl::FileDone(uint64_t nowMs, uint64_t tookMs) {
    if (!FInRound) {
        // The round starts with its first finished file: it counts the files after it.
        FInRound = true;
        FRoundStart = nowMs;
        FRoundFiles = 0;
        FRoundTook = 0;
        FRoundTimed = 0;
        return;
    }
    ++FRoundFiles;
    if (tookMs > 0) {
        FRoundTook += tookMs;
        ++FRoundTimed;
    }
    if (FRoundFiles >= FLimit && nowMs - FRoundStart >= kRoundMinMs) EndRound(nowMs);
}

void TInFlightControl::EndRound(uint64_t nowMs) {
    const double rate = static_cast<double>(FRoundFiles) * 1000.0 / static_cast<double>(nowMs - FRoundStart);
    // The mean time of the round's files, when most of them told it.
    const double took = FRoundTimed * 2 > FRoundFiles ? static_cast<double>(FRoundTook) / FRoundTimed : 0;
    FInRound = true;  // the next round starts here
    FRoundStart = nowMs;
    FRoundFiles = 0;
    FRoundTook = 0;
    FRoundTimed = 0;
    if (FSettling) {
        FSettling = false;
        return;
    }
    const bool unqueued = took > 0 && FQuickest > 0 && took <= FQuickest * kLatencySlack;
    if (took > 0 && (FQuickest == 0 || took < FQuickest)) FQuickest = took;
    if (FGrowing) {
        if (rate >= FBestRate * kGain || unqueued) {
            FBestRate = std::max(FBestRate, rate);
            FBestLimit = FLimit;
            SetLimit(std::min(FMax, FLimit * 2));
        } else {
            // More files in flight brought nothing: back to the last limit that did.
            FGrowing = false;
            FSteady = 0;
            SetLimit(FBestLimit);
        }
        return;
    }
    if (++FSteady >= kSteadyRounds) {
        // Try again from here: the link or the server may allow more now.
        FGrowing = true;
        FBestRate = rate;
        FBestLimit = FLimit;
        SetLimit(std::min(FMax, FLimit * 2));
    }
}

void TInFlightControl::SetLimit(int limit) {
    if (limit != FLimit) FSettling = true;
    FLimit = limit;
}

void TInFlightControl::Strain(uint64_t nowMs) {
    if (FCut && nowMs - FLastCut < kCutGapMs) return;
    FCut = true;
    FLastCut = nowMs;
    FLimit = std::max(1, FLimit / 2);
    FBestLimit = FLimit;
    FBestRate = 0;
    FQuickest = 0;
    FGrowing = false;
    FSteady = 0;
    FInRound = false;  // rates measured at the old limit say nothing about the new one
    FSettling = true;
}

bool IsStrainCode(int code) { return code == RC_NetError || code == RC_BatchQuickFail || code == kTooManyDownloads; }

}  // namespace zt
