// Batch tasks: the task record, its text form, the state texts and the task file "btr.sys".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/clientconfig.h"
#include "common/datetime.h"
#include "common/filetype.h"
#include "common/vocabulary.h"

namespace zt {

// Direction, source kind and state codes of a task: common/vocabulary.h. The direction value 3
// (TS_DataImport, declared with the protocol client) is a data import and transfers nothing.

// One batch task. A value type.
struct TBatchTransport {
    int32_t Id = 0;
    TTranStyle TranStyle = TS_Default;
    uint8_t FF = 0;
    int32_t DestOwnerId = 0;
    int64_t DestFolderId = 0;
    std::string DestFolderName;
    int32_t SourceOwnerId = 0;
    int64_t SourceFolderId = 0;
    std::string SourceFolderName;
    bool IsIncludeSubFolder = true;
    bool IsGetSummary = false;
    bool KeepClientNewFile = true;
    std::string FilePrtParams;
    TDateTime FileStartDate = 0;
    TDateTime FileEndDate = 0;
    int64_t MinSize = 0;
    int64_t MaxSize = 0;
    TFileTypeArray Types;
    uint8_t St = ST_Completed;
    TDateTime TaskStartTime = 0;
    double TaskCyc = -1.0;
    TDateTime RunStartTime = 0;
    TDateTime RunEndTime = 0;
    bool IncludeRootPath = false;
    uint8_t SC = 0;
    std::string ExtInfo;
};

using TBatchTransportArray = std::vector<TBatchTransport>;

// Fills a new task with the defaults of a new upload folder task. The number comes from the current
// second; numbers handed out within the same second by this process differ (see the .cpp).
void InitBatchTransport(TBatchTransport& task);
void InitBatchTransport(TBatchTransport& task, TDateTime now);
// Whether a run time stands for "never": a new task carries a time 36500 days before its creation,
// so anything before 1970 is taken as no run at all.
bool RunTimeIsNever(TDateTime t);

std::string BatchTransportToText(const TBatchTransport& task);
TBatchTransport TextToBatchTransport(const std::string& text);
TBatchTransport TextToBatchTransport(const std::string& text, TDateTime now);

// The display text of a state code; false (text untouched) for codes outside the table.
bool TaskStateText(int code, THS_Language language, std::string& text);
std::string TaskStateText(int code, THS_Language language);

// The multi-line "transfer conditions" description of a task.
std::string TaskConditionsText(const TBatchTransport& task, THS_Language language);

// Time of day as "HH:MM:SS"; reading accepts "H:MM", "HH:MM:SS" and an AM/PM suffix.
std::string TimeOfDayText(TDateTime value);
bool TextToTimeOfDay(const std::string& text, TDateTime& out);

// The folder that holds the per-task index and log files: the configuration folder + "index/".
std::string BatchIndexFolder();

// The store of all tasks, the file "btr.sys" in the temporary folder.
class TBatchTranConfig {
public:
    TBatchTranConfig();                               // the file in GetTempFolder()
    explicit TBatchTranConfig(std::string fileName);  // an explicit file (tests, tools)

    // Writes the text to the file (atomically: temporary file, then rename). An empty text writes
    // nothing. Returns false when the file could not be written.
    bool Save();
    TBatchTransport GetTask(int32_t id) const;
    void SetTask(const TBatchTransport& task);
    // Adds a task. A number that is not positive or already in the store is replaced by a free one
    // (written back into task). Raises TaskCount.
    void AddTask(TBatchTransport& task);
    void DelTask(int32_t id);
    bool HasTask(int32_t id) const;
    TBatchTransportArray GetAllTask() const;
    void Optimize(const TBatchTransportArray& tasks);
    int GetTaskCount() const;
    void SetTaskCount(int n);

    // Deletes the task's four index files (".fln", ".std", ".ivd", ".log") in the index folder.
    static void DeleteIndexFiles(int32_t id, bool onlyWhenPathFileExists);

    std::string FConfigFileName;
    std::string FConfigStr;

private:
    void Load();
    void WriteElement(const std::string& name, const std::string& value);
};

}  // namespace zt
