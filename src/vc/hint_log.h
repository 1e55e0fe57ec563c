// The rows of the version-control activity monitor: one per file with its message and the time it
// was added. The monitor window shows them; rows accumulate for the life of the window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/interfaces.h"
#include "vc/vc_server.h"

namespace zt {

struct THintRow {
    std::string FileName;
    std::string HintInfo;
    std::string Time;  // "YYYY-MM-DD HH:MM:SS"
};

struct THintTexts {
    std::string Caption, Title, ListLabel, ColFile, ColHint, ColTime, Close;
    static THintTexts For(int language);
};

class THintLogModel : public TVcReporter {
public:
    // clock may be null: the system clock is used.
    explicit THintLogModel(Clock* clock = nullptr) : FClock(clock) {}

    void AddLog(const std::string& fileName, const std::string& hintInfo);
    const std::vector<THintRow>& Rows() const { return FRows; }

    // The window hooks in here: a row was added (paint it and scroll to it); show the monitor.
    std::function<void(const THintRow&)> OnRowAdded;
    std::function<void()> OnShow;

    void Report(const std::string& name, const std::string& text) override { AddLog(name, text); }
    void ShowMonitor() override {
        if (OnShow) OnShow();
    }

private:
    Clock* FClock;
    std::vector<THintRow> FRows;
};

}  // namespace zt
