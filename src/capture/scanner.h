// Scanners through SANE, loaded at run time: without the library there are simply no scanners.
// Scanning blocks; callers run it on a worker thread and hand the pages over to their own thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/image24.h"

namespace zt {

struct TScannerDevice {
    std::string Name;   // the backend's device name (what Open takes)
    std::string Label;  // vendor and model, as shown in the source box
};

// The few options our "With Dialog" offers: each is a list of choices and the current one; an
// empty list means the scanner does not have the option.
struct TScanSettings {
    std::vector<std::string> Sources, Modes, Resolutions;
    std::string Source, Mode, Resolution;
};

class TScannerBackend {
public:
    virtual ~TScannerBackend() = default;
    virtual std::vector<TScannerDevice> Devices() = 0;
    // The device's settings as it reports them. False with error when it cannot be opened.
    virtual bool ReadSettings(const std::string& device, TScanSettings& out, std::string& error) = 0;
    // Scans with the chosen settings (empty values keep the device's own). A document feeder is read
    // until it has no more pages; a flat bed gives one page. onPage is called on the scanning
    // thread. Returns the number of pages; error is set when the scan ended on a failure.
    virtual int Scan(const std::string& device, const TScanSettings& settings,
                     const std::function<void(TImage24&&)>& onPage, const std::atomic<bool>& cancel,
                     std::string& error) = 0;
};

// The SANE implementation; null when the library cannot be loaded or initialised.
std::unique_ptr<TScannerBackend> OpenSaneBackend();

}  // namespace zt
