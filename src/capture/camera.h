// Cameras behind a small interface: the list of devices, their frame sizes ("W*H"), start, stop and
// the newest frame. The desktop uses V4L2; tests use a fake source.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/image24.h"

namespace zt {

struct TCameraDevice {
    std::string Path;  // e.g. "/dev/video0"
    std::string Name;  // the card name shown in the source box
};

class TCameraSource {
public:
    virtual ~TCameraSource() = default;
    virtual std::vector<TCameraDevice> Devices() = 0;
    virtual bool Start(const std::string& path) = 0;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
    // The frame sizes the running camera offers, as "W*H".
    virtual std::vector<std::string> FrameSizes() = 0;
    virtual bool SetFrameSize(const std::string& size) = 0;
    // The newest frame; false when none has arrived yet.
    virtual bool Frame(TImage24& out) = 0;
};

std::unique_ptr<TCameraSource> MakeV4l2Camera();

// The first "W*H" size whose width is above 900, or -1 (a width that is not a number counts 0).
int PreferredFrameSize(const std::vector<std::string>& sizes);

// Where a live frame of w x h is drawn in a panel of pw x ph: unscaled at the top left when it
// fits, otherwise stretched to the panel's height or width keeping its proportions.
struct TDrawRect {
    int Width = 0, Height = 0;
};
TDrawRect LiveFrameRect(int w, int h, int pw, int ph);

}  // namespace zt
