/*
 * Joins a scanner backend, a camera and a page set, with every callback run on the owner's thread.
 * FillSources lists scanners and then cameras, and Select picks one, restarting the camera for a
 * video source. Acquire either ensures live video or runs a scan on a worker thread that posts
 * each page and the scan's end back through the owner executor. There the pages are added and
 * callbacks run. The destructor sets the shared FAlive flag to false before joining the worker, so
 * a task posted earlier that runs afterwards does nothing.
 */
#include "capture/capture_session.h"

namespace zt {

TCaptureSession::TCaptureSession(std::string folder, std::unique_ptr<TScannerBackend> scanner,
                                 std::unique_ptr<TCameraSource> camera, OwnerExecutor& owner)
    : FPages(std::move(folder)), FScanner(std::move(scanner)), FCamera(std::move(camera)), FOwner(owner) {}

TCaptureSession::~TCaptureSession() {
    // The order matters: abandon the watermark job, mark the session dead for posted tasks, ask
    // the scan to cancel, join the worker, then stop the camera.
    if (FMarkJob) FMarkJob->Abandon();
    *FAlive = false;
    FCancel = true;
    JoinScan();
    if (FCamera) FCamera->Stop();
}

void TCaptureSession::FetchWatermark(std::function<bool(TImage24&)> load) {
    if (FMarkJob) FMarkJob->Abandon();
    FMarkJob.reset();
    if (!load) return;
    struct TFetched {
        bool Ok = false;
        TImage24 Mark;
    };
    // The result is shared by the loading work and the end handler. FMark changes only when both
    // the job and load succeed.
    auto fetched = std::make_shared<TFetched>();
    FMarkJob = std::make_unique<TJob>(FOwner);
    FMarkJob->Name = "watermark";
    FMarkJob->OnEnd = [this, fetched](const TJobEnd& end) {
        if (!end.Ok() || !fetched->Ok) return;
        FMark = std::move(fetched->Mark);
        if (OnWatermark) OnWatermark();
    };
    FMarkJob->Start([fetched, load = std::move(load)](TJobControl&) {
        fetched->Ok = load(fetched->Mark);
        return TJobEnd{};
    });
}

void TCaptureSession::FillSources() {
    FSources.clear();
    FSelected = -1;
    // Scanners are shown by their label and addressed by name; cameras by card name and device
    // path.
    if (FScanner)
        for (const auto& d : FScanner->Devices()) FSources.push_back({d.Label, SK_Scanner, d.Name});
    if (FCamera)
        for (const auto& d : FCamera->Devices()) FSources.push_back({d.Name, SK_Camera, d.Path});
}

void TCaptureSession::Select(int index) {
    if (index < 0 || index >= static_cast<int>(FSources.size())) return;
    FSelected = index;
    if (IsVideo()) {
        FVideoActivated = false;
        // StartVideo opens a device only when none is running, so the camera is stopped first to
        // switch to the newly chosen device.
        if (FCamera) FCamera->Stop();
        FPaused = false;
        StartVideo();
        FVideoActivated = true;
    } else {
        if (FCamera) FCamera->Stop();
        FPaused = false;
        FVideoActivated = false;
        FSizes.clear();
        FSizeIndex = -1;
    }
}

TCaptureSession::TAcquire TCaptureSession::Acquire() {
    if (FScanning) return TAcquire::Busy;
    if (FSources.empty()) return TAcquire::NoSource;
    // With a single source, no explicit choice is needed.
    if (FSources.size() == 1 && FSelected < 0) Select(0);
    if (FSelected < 0) return TAcquire::NoSelection;
    // For a camera, Acquire only makes sure video is running; stills come from TogglePause or from
    // PagesForUpload.
    if (IsVideo()) {
        if (!FVideoActivated) {
            StartVideo();
            FVideoActivated = true;
        }
        return TAcquire::Camera;
    }
    FPages.StartAcquisition();
    // The previous worker has to be joined before FWorker is reassigned, because assigning to a
    // joinable std::thread terminates the program.
    JoinScan();
    FScanning = true;
    FCancel = false;
    // The worker gets copies of the device and settings rather than reading members the owner
    // thread may change.
    const std::string device = FSources[FSelected].Device;
    const TScanSettings settings = ScanSettings;
    auto alive = FAlive;
    FWorker = std::thread([this, device, settings, alive] {
        std::string error;
        const int pages = FScanner->Scan(
            device, settings,
            [this, alive](TImage24&& page) {
                // The page is moved into a shared_ptr so the posted task stays copyable.
                auto shared = std::make_shared<TImage24>(std::move(page));
                FOwner.Post([this, alive, shared] {
                    if (!*alive) return;
                    if (FPages.AddPage(*shared) && OnPageAdded) OnPageAdded(FPages.Count() - 1);
                });
            },
            FCancel, error);
        // FScanning is cleared on the owner thread, after all page tasks this worker posted.
        FOwner.Post([this, alive, pages, error] {
            if (!*alive) return;
            FScanning = false;
            if (OnScanEnded) OnScanEnded(pages, error);
        });
    });
    return TAcquire::Scanning;
}

bool TCaptureSession::ReadScanSettings(TScanSettings& out, std::string& error) {
    if (!FScanner || FSelected < 0 || IsVideo()) return false;
    return FScanner->ReadSettings(FSources[FSelected].Device, out, error);
}

void TCaptureSession::JoinScan() {
    if (FWorker.joinable()) FWorker.join();
}

bool TCaptureSession::StartVideo() {
    if (!FCamera || !IsVideo()) return false;
    if (!FCamera->Running()) {
        if (!FCamera->Start(FSources[FSelected].Device)) return false;
        FSizes = FCamera->FrameSizes();
        // On first start, the first size wider than 900 is chosen; -1 keeps the driver's size.
        FSizeIndex = PreferredFrameSize(FSizes);
        if (FSizeIndex >= 0) FCamera->SetFrameSize(FSizes[FSizeIndex]);
    }
    FPaused = false;
    return true;
}

void TCaptureSession::SetFrameSize(int index) {
    if (!FCamera || index < 0 || index >= static_cast<int>(FSizes.size())) return;
    FSizeIndex = index;
    FCamera->SetFrameSize(FSizes[index]);
}

bool TCaptureSession::LiveFrame(TImage24& out) { return Live() && FCamera->Frame(out); }

void TCaptureSession::TogglePause() {
    if (!FCamera || !IsVideo()) return;
    if (FPaused) {
        StartVideo();
        return;
    }
    TImage24 frame;
    // Pausing freezes the view: the current frame becomes the only page. Resuming goes through
    // StartVideo.
    if (FCamera->Frame(frame)) FPages.TakeStill(frame);
    FPaused = true;
}

void TCaptureSession::StopLiveView() {
    if (Live()) FPaused = true;
}

void TCaptureSession::WindowHidden() {
    // Remembers whether live view was on, so that showing the window again restarts it.
    FResumeOnShow = Live();
    if (FCamera && FCamera->Running()) FCamera->Stop();
}

void TCaptureSession::WindowShown() {
    if (FResumeOnShow && IsVideo()) StartVideo();
    FResumeOnShow = false;
}

std::vector<std::string> TCaptureSession::PagesForUpload(bool& nothingScanned) {
    nothingScanned = false;
    std::vector<std::string> out;
    // A camera that was selected but never activated yields an empty list with nothingScanned left
    // false.
    if (IsVideo() && !FVideoActivated) return out;
    FLiveBeforeUpload = Live();
    if (FLiveBeforeUpload) {
        TImage24 frame;
        // Live video is captured first: the current frame replaces any pages.
        if (FCamera->Frame(frame)) FPages.TakeStill(frame);
    }
    if (FPages.Count() == 0) {
        nothingScanned = true;
        return out;
    }
    for (size_t i = 0; i < FPages.Count(); ++i) out.push_back(FPages.PagePath(i));
    return out;
}

void TCaptureSession::UploadEnded() {
    FPages.Clear();
    FLiveBeforeUpload = false;
}

}  // namespace zt
