#include "batch/batch_center.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/tagtext.h"
#include "common/strutil.h"
#include "common/unicode.h"

namespace zt {

namespace {

bool ParseI64(const std::string& text, int64_t& out) { return TryStrToInt64(TrimControl(text), out); }

int64_t I64Def(const std::string& s, int64_t def) {
    int64_t v;
    return ParseI64(s, v) ? v : def;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void TBatchMessageQueue::Post(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> l(m_);
        if (shut_) return;
        q_.push_back(Item{msg, wParam, lParam, false, nextSeq_++});
    }
    cv_.notify_all();
}

intptr_t TBatchMessageQueue::Send(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    return SendUnless(msg, wParam, lParam, nullptr);
}

intptr_t TBatchMessageQueue::SendUnless(uint32_t msg, intptr_t wParam, intptr_t lParam,
                                        const std::function<bool()>& cancel) {
    std::unique_lock<std::mutex> l(m_);
    if (shut_) return 0;
    uint64_t seq = nextSeq_++;
    q_.push_back(Item{msg, wParam, lParam, true, seq});
    cv_.notify_all();
    auto handled = [&] {
        return std::find(handledSent_.begin(), handledSent_.end(), seq) != handledSent_.end();
    };
    while (!shut_ && !handled()) {
        cv_.wait_for(l, std::chrono::milliseconds(100));
        if (cancel && !handled() && cancel()) {
            auto q = std::find_if(q_.begin(), q_.end(), [&](const Item& i) { return i.seq == seq; });
            if (q != q_.end()) {
                q_.erase(q);
                return 0;
            }
        }
    }
    auto it = std::find(handledSent_.begin(), handledSent_.end(), seq);
    if (it != handledSent_.end()) handledSent_.erase(it);
    return 0;
}

int TBatchMessageQueue::ProcessMessages(const std::function<intptr_t(uint32_t, intptr_t, intptr_t)>& handler,
                                        int timeoutMs) {
    int n = 0;
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return !q_.empty() || shut_; });
    while (!q_.empty()) {
        Item it = q_.front();
        q_.pop_front();
        l.unlock();
        if (handler) handler(it.msg, it.w, it.l);
        ++n;
        l.lock();
        if (it.sent) {
            handledSent_.push_back(it.seq);
            cv_.notify_all();
        }
    }
    return n;
}

void TBatchMessageQueue::Shutdown() {
    {
        std::lock_guard<std::mutex> l(m_);
        shut_ = true;
        q_.clear();
    }
    cv_.notify_all();
}

// ---------------------------------------------------------------------------------------------

TBatchCenter::TBatchCenter(TBatchCenterEnv env, MessageSink& sink) : FEnv(std::move(env)), FSink(sink) {
    PAllTaskInfo = FEnv.StoreFile.empty() ? std::make_unique<TBatchTranConfig>()
                                          : std::make_unique<TBatchTranConfig>(FEnv.StoreFile);
    const bool cn = FEnv.Language == HSL_CN;
    WLS_ReConn = cn ? "自动重新链接服务器...." : "Automatically re-link to the server ....";
    WLS_ErrData = cn ? "错误的任务数据！" : "Incorrect task data!";
    WLS_SelectFolder = cn ? "不能直接上传文件到组，选择组下面的目标文件夹再上传！"
                          : "Select the target folder, and then upload! ";
    WLS_ProhibitsBulkDownload = cn ? "系统服务器端禁止批量下载文件！" : "System prohibits bulk download!";
    WLS_TranComplete = cn ? "完成全部传输任务！" : "All transfer tasks completed!";
}

TBatchCenter::~TBatchCenter() { Shutdown(); }

void TBatchCenter::Shutdown(int waitMs) {
    if (FShutDown) return;
    FShutDown = true;
    std::vector<std::shared_ptr<TCustomBathFileDeal>> all;
    {
        std::lock_guard<std::mutex> l(FListLock);
        for (auto& w : PBatchThreadList) {
            PAllTaskInfo->SetTask(w->GetTaskInfo());
            w->StopEx();
        }
        all = PBatchThreadList;
        all.insert(all.end(), FStopped.begin(), FStopped.end());
        PBatchThreadList.clear();
        FStopped.clear();
    }
    PAllTaskInfo->Save();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (auto& w : all) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        w->WaitFinished(static_cast<int>(std::max<int64_t>(0, left.count())));
    }
}

void TBatchCenter::Show(const std::string& text) {
    if (FEnv.ShowMessage) FEnv.ShowMessage(text);
}

std::shared_ptr<TCustomBathFileDeal> TBatchCenter::FindWorker(int32_t id) const {
    std::lock_guard<std::mutex> l(FListLock);
    for (auto& w : PBatchThreadList)
        if (w->TaskId() == id) return w;
    return nullptr;
}

std::vector<std::shared_ptr<TCustomBathFileDeal>> TBatchCenter::Workers() const {
    std::lock_guard<std::mutex> l(FListLock);
    return PBatchThreadList;
}

void TBatchCenter::RemoveWorker(int32_t id) {
    std::lock_guard<std::mutex> l(FListLock);
    for (auto it = PBatchThreadList.begin(); it != PBatchThreadList.end(); ++it)
        if ((*it)->TaskId() == id) {
            FStopped.push_back(*it);
            PBatchThreadList.erase(it);
            break;
        }
    FStopped.erase(std::remove_if(FStopped.begin(), FStopped.end(), [](auto& w) { return w->Finished(); }),
                   FStopped.end());
}

std::shared_ptr<TCustomBathFileDeal> TBatchCenter::CreateWorker(const TBatchTransport& task) {
    if (task.St == ST_Unknown || task.St == ST_Deleted) return nullptr;
    if (task.St == ST_Completed && !(task.TaskCyc > 0)) return nullptr;
    TBatchWorkerEnv we;
    we.Language = FEnv.Language;
    we.OnlyTimeCheck = FEnv.OnlyTimeCheck;
    we.Remote = FEnv.MakeRemote ? FEnv.MakeRemote() : nullptr;
    if (!we.Remote) return nullptr;
    we.clock = FEnv.clock;
    we.sink = &FSink;
    we.IndexFolder = FEnv.IndexFolder;
    we.EndDelaySteps = FEnv.EndDelaySteps;
    auto w = std::make_shared<TCustomBathFileDeal>(std::move(we));
    w->FDoStartDealFile = [this](TCustomBathFileDeal* s, const std::string& p) {
        if (OnStartDealFile) OnStartDealFile(s, p);
    };
    w->FDoShowLogInfo = [this](TCustomBathFileDeal* s, const std::string& p) {
        if (OnShowLogInfo) OnShowLogInfo(s, p);
    };
    w->FDoUploadWork = [this](TCustomBathFileDeal* s, int64_t a, int64_t b) {
        if (OnUploadWork) OnUploadWork(s, a, b);
    };
    w->FDoTaskPlan = [this](TCustomBathFileDeal* s, int64_t a, int64_t b) {
        if (OnTaskPlan) OnTaskPlan(s, a, b);
    };
    w->FIsLog = true;
    w->SetTaskInfo(task);
    {
        std::lock_guard<std::mutex> l(FListLock);
        PBatchThreadList.push_back(w);
    }
    if (task.St == ST_Init || task.St == ST_Processing || task.St == ST_Completed || task.St == ST_Waiting)
        w->StartEx();
    return w;
}

void TBatchCenter::SetTaskState(int32_t id, uint8_t s) {
    TBatchTransport t = PAllTaskInfo->GetTask(id);
    if (t.Id == 0) return;
    auto w = FindWorker(id);
    if (w) {
        // The worker's copy is the fresher one (run times).
        TBatchTransport wt = w->GetTaskInfo();
        if (wt.Id == id) t = wt;
    }
    t.St = s;
    if (s == ST_Unknown) {
        PAllTaskInfo->DelTask(id);
    } else {
        PAllTaskInfo->SetTask(t);
    }
    PAllTaskInfo->Save();
    if (w) {
        if (s == ST_Unknown || s == ST_Completed || s == ST_Deleted) {
            RemoveWorker(id);
            w->StopEx();
        } else if (s == ST_Init || s == ST_Processing || s == ST_Waiting) {
            w->StartEx();
        } else if (s == ST_Paused || s == ST_Error) {
            w->PauseEx();
            if (s == ST_Error) {
                TBatchTransport cur = w->GetTaskInfo();
                cur.St = ST_Error;
                w->SetTaskInfo(cur);
            }
        }
    } else if (s == ST_Init || s == ST_Processing || s == ST_Paused || s == ST_Waiting || s == ST_Error) {
        CreateWorker(t);
    }
}

void TBatchCenter::Restart(int32_t id) {
    if (auto w = FindWorker(id)) {
        RemoveWorker(id);
        w->StopEx();
        w->WaitFinished(10000);
    }
    TBatchTranConfig::DeleteIndexFiles(id, false);
    if (!FEnv.IndexFolder.empty()) {
        std::string base = FEnv.IndexFolder + (FEnv.IndexFolder.back() == '/' ? "" : "/") + std::to_string(id);
        for (const char* ext : {".fln", ".std", ".ivd", ".log"}) std::remove((base + ext).c_str());
    }
    SetTaskState(id, ST_Init);
}

void TBatchCenter::Delete(int32_t id) {
    TBatchTransport t = PAllTaskInfo->GetTask(id);
    if (t.Id == 0) return;
    SetTaskState(id, t.St == ST_Deleted ? ST_Unknown : ST_Deleted);
}

intptr_t TBatchCenter::HandleMessage(uint32_t msg, intptr_t wParam, intptr_t) {
    switch (msg) {
        case UM_RobotStartAll: UMRobotStartAll(); break;
        case UM_RobotOver: UMRobotOver(static_cast<int32_t>(wParam)); break;
        case UM_RobotError: UMRobotError(static_cast<int32_t>(wParam)); break;
        case UM_RobotProhibitsBulkDownload: UMRobotProhibitsBulkDownload(); break;
        default: break;
    }
    return 0;
}

void TBatchCenter::UMRobotStartAll() {
    if (FIsAutoRun) return;
    FIsAutoRun = true;
    TBatchTransportArray all = PAllTaskInfo->GetAllTask();
    PAllTaskInfo->Optimize(all);
    for (const auto& t : all) CreateWorker(t);
}

void TBatchCenter::UMRobotOver(int32_t id) {
    auto w = FindWorker(id);
    if (!w) return;
    FErrorLogs[id] = w->GetErrorLog();
    TBatchTransport t = w->GetTaskInfo();
    if (t.TaskCyc > 0) {
        t.St = ST_Processing;
        PAllTaskInfo->SetTask(t);
        PAllTaskInfo->Save();
        w->StartEx();
    } else {
        t.St = ST_Completed;
        w->SetTaskInfo(t);
        PAllTaskInfo->SetTask(t);
        PAllTaskInfo->Save();
        RemoveWorker(id);
        w->StopEx();
    }
    if (OnTaskChanged) OnTaskChanged(id);
}

void TBatchCenter::UMRobotError(int32_t id) {
    auto w = FindWorker(id);
    if (!w) return;
    int last = w->FLastST.load();
    if ((last == 2 || last == 101 || last == 127) && w->FCrashErrorNum.load() < 3) {
        w->AppendLog(WLS_ReConn);
        w->StartEx();
    } else {
        w->PauseEx();
        TBatchTransport t = w->GetTaskInfo();
        t.St = ST_Error;
        w->SetTaskInfo(t);
        PAllTaskInfo->SetTask(t);
        PAllTaskInfo->Save();
    }
    if (OnTaskChanged) OnTaskChanged(id);
}

void TBatchCenter::UMRobotProhibitsBulkDownload() { Show(WLS_ProhibitsBulkDownload); }

int32_t TBatchCenter::AppendTask(TBatchTransport task) {
    if (FEnv.EditTask && !FEnv.EditTask(task)) return 0;
    if (task.Id <= 0) return 0;
    PAllTaskInfo->AddTask(task);
    PAllTaskInfo->Save();
    CreateWorker(task);
    return task.Id;
}

int32_t TBatchCenter::AppendTask(const std::string& text) {
    TBatchTransport t;
    InitBatchTransport(t);
    int64_t style = I64Def(GetTagValue(text, "TranStyle"), 1);
    int64_t ff = I64Def(GetTagValue(text, "FF"), 2);
    t.TranStyle = static_cast<TTranStyle>(style >= 0 && style <= 255 ? style : 1);
    t.FF = static_cast<uint8_t>(ff >= 0 && ff <= 255 ? ff : 2);
    t.IsIncludeSubFolder = true;
    t.IncludeRootPath = FEnv.IsIncludeRoot;
    int64_t owner = I64Def(GetTagValue(text, "OwnerId"), 0);
    if (owner < INT32_MIN || owner > INT32_MAX) owner = 0;
    int64_t source = I64Def(GetTagValue(text, "SourceId"), 0);
    std::string name = GetTagValue(text, "SourceName");
    if (t.TranStyle == TS_Upload) {
        t.DestOwnerId = static_cast<int32_t>(owner);
        t.DestFolderId = source;
        t.DestFolderName = name.empty() ? "..." : name;
    } else if (t.TranStyle == TS_Download) {
        t.SourceOwnerId = static_cast<int32_t>(owner);
        t.SourceFolderId = source;
        t.SourceFolderName = name;
    }
    if ((t.TranStyle == TS_Download && t.SourceOwnerId <= 0) || (t.TranStyle == TS_Upload && t.DestOwnerId <= 0)) {
        Show(WLS_ErrData);
        return 0;
    }
    if (t.TranStyle == TS_Upload && !t.IncludeRootPath && t.DestFolderId == 0) {
        Show(WLS_SelectFolder);
        return 0;
    }
    return AppendTask(t);
}

int TBatchCenter::GetUnOverTaskNum(bool runOnceOnly) const {
    std::lock_guard<std::mutex> l(FListLock);
    int n = 0;
    for (auto& w : PBatchThreadList) {
        TBatchTransport t = w->GetTaskInfo();
        if (runOnceOnly && t.TaskCyc > 0) continue;
        if (t.St == ST_Init || t.St == ST_Processing || t.St == ST_Waiting) ++n;
    }
    return n;
}

int TBatchCenter::ActiveRunOnceCount() const {
    std::lock_guard<std::mutex> l(FListLock);
    int n = 0;
    for (auto& w : PBatchThreadList) {
        TBatchTransport t = w->GetTaskInfo();
        if (t.TaskCyc > 0 || t.St == ST_Paused || t.St == ST_Error) continue;
        ++n;
    }
    return n;
}

std::string TBatchCenter::LastErrorLog(int32_t id) const {
    auto it = FErrorLogs.find(id);
    return it == FErrorLogs.end() ? std::string() : it->second;
}

}  // namespace zt
