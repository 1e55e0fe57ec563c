// The state and rules of the capture window: its source list (scanners first, then cameras), the
// acquisition, the live camera, the pages and the hand-out of the pages to the upload dialog.
// Scanning runs on a worker thread; its pages and its end are handed to the owner's thread through
// the owner executor, so every callback runs there.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/camera.h"
#include "capture/capture_pages.h"
#include "capture/capture_texts.h"
#include "capture/scanner.h"
#include "platform/owner_executor.h"
#include "protocol/job.h"

namespace zt {

enum TSourceKind { SK_Scanner = 1, SK_Camera = 2 };

struct TSourceEntry {
    std::string Name;  // shown in the source box
    TSourceKind Kind = SK_Scanner;
    std::string Device;  // SANE device name or camera path
};

class TCaptureSession {
public:
    // owner: the thread that owns the session; it must outlive the session.
    TCaptureSession(std::string folder, std::unique_ptr<TScannerBackend> scanner, std::unique_ptr<TCameraSource> camera,
                    OwnerExecutor& owner);
    ~TCaptureSession();

    // Refills the source list from the scanners and the cameras.
    void FillSources();
    const std::vector<TSourceEntry>& Sources() const { return FSources; }
    int Selected() const { return FSelected; }
    bool IsVideo() const { return FSelected >= 0 && FSources[FSelected].Kind == SK_Camera; }
    // Choosing an entry: a camera starts live; a scanner stops the camera.
    void Select(int index);

    enum class TAcquire { NoSource, NoSelection, Camera, Scanning, Busy };
    // The start button. With exactly one source listed it is selected first. A scanner entry starts
    // a scan on the worker thread with ScanSettings.
    TAcquire Acquire();
    TScanSettings ScanSettings;
    bool ReadScanSettings(TScanSettings& out, std::string& error);
    bool Scanning() const { return FScanning; }
    // Blocks until the worker has ended (its posted tasks may still wait on the owner's thread).
    void JoinScan();

    // ---- camera ----
    bool VideoActivated() const { return FVideoActivated; }
    bool Live() const { return FCamera && FCamera->Running() && !FPaused; }
    bool Paused() const { return FPaused; }
    // Starts (or resumes) the selected camera; false when it cannot be opened.
    bool StartVideo();
    const std::vector<std::string>& FrameSizes() const { return FSizes; }
    int FrameSizeIndex() const { return FSizeIndex; }
    void SetFrameSize(int index);
    // The newest live frame.
    bool LiveFrame(TImage24& out);
    // The pause button: pausing takes the frame of that moment as the one page; resuming goes live.
    void TogglePause();
    // Every tool button but pause: a live camera pauses without taking a frame.
    void StopLiveView();
    // The window was hidden or shown again: a hidden window never keeps the camera running.
    void WindowHidden();
    void WindowShown();

    // ---- pages ----
    TCapturePages& Pages() { return FPages; }
    void SetWatermark(TImage24 mark) { FMark = std::move(mark); }
    bool HasWatermark() const { return !FMark.Empty(); }
    const TImage24& Watermark() const { return FMark; }
    // Fetches the watermark as a job and returns at once: load gives the picture (false when there is
    // none) on the job's thread and must hold copies only. A picture that came becomes the watermark
    // and OnWatermark runs, on the owner's thread. A second fetch drops the first one's answer, and
    // ending the session drops a fetch still waiting on the server without waiting for it.
    void FetchWatermark(std::function<bool(TImage24&)> load);
    bool FetchingWatermark() const { return FMarkJob && FMarkJob->Running(); }

    // What the upload takes: with a camera selected nothing unless it was started; a live camera
    // gives the frame of this moment as the one page. Returns the page paths (empty: nothing to do
    // or nothing scanned, see NothingScanned).
    std::vector<std::string> PagesForUpload(bool& nothingScanned);
    // After the upload dialog: the page list is emptied (with its files) and a camera that was live
    // goes live again.
    void UploadEnded();

    // Owner-thread notifications.
    std::function<void(size_t pageIndex)> OnPageAdded;
    std::function<void(int pages, const std::string& error)> OnScanEnded;
    std::function<void()> OnWatermark;

private:
    TCapturePages FPages;
    std::unique_ptr<TScannerBackend> FScanner;
    std::unique_ptr<TCameraSource> FCamera;
    OwnerExecutor& FOwner;
    std::vector<TSourceEntry> FSources;
    int FSelected = -1;
    TImage24 FMark;
    bool FVideoActivated = false;
    bool FPaused = false;
    bool FResumeOnShow = false;
    bool FLiveBeforeUpload = false;
    std::vector<std::string> FSizes;
    int FSizeIndex = -1;
    std::thread FWorker;
    std::atomic<bool> FScanning{false};
    std::atomic<bool> FCancel{false};
    // Lives as long as the session; posted tasks check it before touching the session.
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<TJob> FMarkJob;
};

}  // namespace zt
