/*
 * Builds the monitor window's texts for a language and appends time-stamped rows to the log. Each
 * new row is handed to the window's hook.
 */
#include "vc/hint_log.h"

#include "common/datetime.h"

namespace zt {

THintTexts THintTexts::For(int language) {
    THintTexts t;
    // Language 2 gets the Chinese table; any other value gets English.
    if (language == 2) {
        t.Caption = "版本控制状态监控";
        t.Title = "版本控制操作记录";
        t.ListLabel = "版本控制操作记录：";
        t.ColFile = "文件名";
        t.ColHint = "提示信息";
        t.ColTime = "时间";
        t.Close = "关闭";
    } else {
        t.Caption = "Version control status monitoring";
        t.Title = "Operation records of version control";
        t.ListLabel = "Operation records of version control:";
        t.ColFile = "Filename";
        t.ColHint = "Hint";
        t.ColTime = "Datetime";
        t.Close = "Close";
    }
    return t;
}

void THintLogModel::AddLog(const std::string& fileName, const std::string& hintInfo) {
    // A supplied clock replaces the system clock, so the stamp is whatever time that clock
    // reports.
    const TDateTime now = FClock ? FClock->Now() : NowDateTime();
    FRows.push_back(THintRow{fileName, hintInfo, DateTimeToText(now)});
    // The hook gets a reference into FRows, which the next push_back may move.
    if (OnRowAdded) OnRowAdded(FRows.back());
}

}  // namespace zt
