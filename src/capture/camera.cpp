/*
 * A V4L2 camera source opened through libv4l2, so the library converts each frame to RGB24, plus
 * two helpers that choose a frame size and fit a live frame into a panel. Devices probes
 * /dev/video* nodes and keeps those that report video capture. Start opens one node and keeps the
 * driver's current size; SetFrameSize reconfigures to a "W*H" entry taken from FrameSizes. Each
 * Configure sizes the read buffer from the negotiated format and clears the last frame. Frame
 * reads without blocking and keeps the last complete frame, so a read that brings nothing still
 * returns the previous image.
 */
#include "capture/camera.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/strutil.h"

namespace zt {

// The width is the text before '*'; a size with no '*' uses the whole string, since substr(0,
// npos) takes all of it. Example: {"640*480", "1280*720"} gives 1.
int PreferredFrameSize(const std::vector<std::string>& sizes) {
    for (size_t i = 0; i < sizes.size(); ++i) {
        const size_t star = sizes[i].find('*');
        const int w = StrToIntDef(sizes[i].substr(0, star), 0);
        if (w > 900) return static_cast<int>(i);
    }
    return -1;
}

TDrawRect LiveFrameRect(int w, int h, int pw, int ph) {
    // Both ratios add 1 to each side. Example: 1280x720 in a 640x480 panel gives rw = 1281/641 ≈
    // 2.0 and rh = 721/481 ≈ 1.5. Since rw is larger, the result is {640, round(720/2.0) = 360}. A
    // 320x240 frame has both ratios ≤ 1 and stays {320, 240}.
    const double rw = (w + 1.0) / (pw + 1.0), rh = (h + 1.0) / (ph + 1.0);
    if (rw <= 1 && rh <= 1) return {w, h};
    if (rh >= rw) return {static_cast<int>(std::nearbyint(w / rh)), ph};
    return {pw, static_cast<int>(std::nearbyint(h / rw))};
}

namespace {

// Retries while the call was interrupted by a signal (EINTR), so an interrupted driver call is not
// reported as a failure.
int Xioctl(int fd, unsigned long req, void* arg) {
    int r;
    do r = v4l2_ioctl(fd, req, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

class TV4l2Camera : public TCameraSource {
public:
    ~TV4l2Camera() override { Stop(); }

    std::vector<TCameraDevice> Devices() override {
        std::vector<TCameraDevice> out;
        std::error_code ec;
        std::vector<std::string> paths;
        // The error_code overload turns a missing or unreadable /dev into an empty listing rather
        // than an exception. Sorting the paths keeps the device order stable between calls.
        for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("video", 0) == 0) paths.push_back(e.path().string());
        }
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths) {
            // Non-blocking, so a busy node cannot hang the probe; the descriptor is closed again
            // whatever the answer.
            const int fd = ::open(p.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            v4l2_capability cap{};
            if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
                // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone rather than
                // the whole device. Nodes of the same camera that do not capture video are
                // therefore left out.
                const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
                if (caps & V4L2_CAP_VIDEO_CAPTURE) out.push_back({p, reinterpret_cast<const char*>(cap.card)});
            }
            ::close(fd);
        }
        return out;
    }

    bool Start(const std::string& path) override {
        // Closes any device already open, so at most one descriptor is held.
        Stop();
        FFd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (FFd < 0) return false;
        return Configure(0, 0);
    }

    void Stop() override {
        if (FFd >= 0) v4l2_close(FFd);
        FFd = -1;
        FBuffer.clear();
    }

    bool Running() const override { return FFd >= 0; }

    std::vector<std::string> FrameSizes() override {
        std::vector<std::string> out;
        if (FFd < 0) return out;
        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Walks every pixel format and, inside it, every frame size, dropping sizes already listed
        // by an earlier format.
        for (desc.index = 0; Xioctl(FFd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
            v4l2_frmsizeenum fs{};
            fs.pixel_format = desc.pixelformat;
            for (fs.index = 0; Xioctl(FFd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
                std::string s;
                if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE)
                    s = std::to_string(fs.discrete.width) + "*" + std::to_string(fs.discrete.height);
                else s = std::to_string(fs.stepwise.max_width) + "*" + std::to_string(fs.stepwise.max_height);
                if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
                // A stepwise or continuous entry reports only its maximum size, and the inner loop
                // stops after that first entry.
                if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
            }
        }
        return out;
    }

    bool SetFrameSize(const std::string& size) override {
        const size_t star = size.find('*');
        if (FFd < 0 || star == std::string::npos) return false;
        return Configure(StrToIntDef(size.substr(0, star), 0), StrToIntDef(size.substr(star + 1), 0));
    }

    // Returns false before Start or after Stop, because the buffer is empty then.
    bool Frame(TImage24& out) override {
        if (FFd < 0 || FBuffer.empty()) return false;
        const ssize_t n = v4l2_read(FFd, FBuffer.data(), FBuffer.size());
        // Only a read of at least W*H*3 bytes replaces the kept frame. A short read or a failed
        // one (n ≤ 0, such as no data yet) leaves FLast unchanged.
        if (n > 0 && static_cast<size_t>(n) >= static_cast<size_t>(FWidth) * FHeight * 3) {
            FLast = TImage24(FWidth, FHeight);
            // Rows are copied at the driver's stride, which strips any padding at the end of each
            // row.
            for (int y = 0; y < FHeight; ++y)
                std::memcpy(&FLast.Pixels[static_cast<size_t>(y) * FWidth * 3],
                            &FBuffer[static_cast<size_t>(y) * FStride], static_cast<size_t>(FWidth) * 3);
        }
        if (FLast.Empty()) return false;
        out = FLast;
        return true;
    }

private:
    // RGB24 through the library's conversion; 0 x 0 keeps the driver's current size.
    bool Configure(int w, int h) {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(FFd, VIDIOC_G_FMT, &fmt) != 0) return false;
        if (w > 0 && h > 0) {
            fmt.fmt.pix.width = static_cast<uint32_t>(w);
            fmt.fmt.pix.height = static_cast<uint32_t>(h);
        }
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        // Fails when the driver, even through the library's conversion, does not settle on RGB24.
        if (Xioctl(FFd, VIDIOC_S_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24) return false;
        FWidth = static_cast<int>(fmt.fmt.pix.width);
        FHeight = static_cast<int>(fmt.fmt.pix.height);
        // The stride is at least W*3, even when the driver reports a smaller bytesperline such as
        // 0.
        FStride = std::max<size_t>(fmt.fmt.pix.bytesperline, static_cast<size_t>(FWidth) * 3);
        if (FWidth <= 0 || FHeight <= 0 || FWidth > 16384 || FHeight > 16384) return false;
        // The buffer covers both the reported image size and stride × height, so a full frame
        // always fits.
        FBuffer.assign(std::max<size_t>(fmt.fmt.pix.sizeimage, FStride * FHeight), 0);
        // Drops the frame kept at the old size, so Frame returns nothing until a frame at the new
        // size arrives.
        FLast = {};
        return true;
    }

    int FFd = -1;
    int FWidth = 0, FHeight = 0;
    size_t FStride = 0;
    std::vector<uint8_t> FBuffer;
    TImage24 FLast;
};

}  // namespace

std::unique_ptr<TCameraSource> MakeV4l2Camera() { return std::make_unique<TV4l2Camera>(); }

}  // namespace zt
