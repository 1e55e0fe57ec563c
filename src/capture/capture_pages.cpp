/*
 * Holds the page files of one capture in a folder and keeps the shown page in memory. AddPage
 * writes each page to a numbered bmp and lists its name; paging loads a listed file into FCurrent.
 * Turn and ToggleWatermark change FCurrent and write it back over the same file, so each file
 * holds what was last shown for it. FPageIndex numbers the files and is reset only by Clear, while
 * FImgIndex is the shown page.
 */
#include "capture/capture_pages.h"

#include <cmath>
#include <cstdio>

#include "common/unicode.h"

namespace zt {

TCapturePages::TCapturePages(std::string folder) : FFolder(std::move(folder)) {
    // Adds the trailing '/' so that FFolder + name forms a path.
    if (!FFolder.empty() && FFolder.back() != '/') FFolder += '/';
}

TCapturePages::~TCapturePages() { Clear(); }

std::string TCapturePages::PagePath(size_t i) const { return i < FNames.size() ? FFolder + FNames[i] : ""; }

void TCapturePages::Clear() {
    // Errors from remove are ignored; the list and all page state are reset anyway.
    for (const auto& n : FNames) std::remove((FFolder + n).c_str());
    FNames.clear();
    FPageIndex = 0;
    FImgIndex = 0;
    FMarked = false;
    FCurrent = {};
    FUnmarked = {};
}

void TCapturePages::StartAcquisition() { Clear(); }

bool TCapturePages::AddPage(const TImage24& page) {
    // FPageIndex only grows until Clear, so names are unique within a page set.
    const std::string name = "ztscan_" + std::to_string(FPageIndex) + ".bmp";
    if (!SaveBmpFile(FFolder + name, page)) return false;
    FNames.push_back(name);
    // Only the first page is loaded for display; later pages stay on disk until paged to.
    if (FPageIndex == 0) {
        FCurrent = page;
        FImgIndex = 0;
        FMarked = false;
    }
    ++FPageIndex;
    return true;
}

bool TCapturePages::TakeStill(const TImage24& frame) {
    Clear();
    return AddPage(frame);
}

bool TCapturePages::LoadPage(int i) {
    if (i < 0 || i >= static_cast<int>(FNames.size())) return false;
    // A loaded page counts as unmarked, since any stamp was written into its file.
    FMarked = false;
    return LoadBmpFile(FFolder + FNames[i], FCurrent);
}

bool TCapturePages::SavePage(int i) {
    if (i < 0 || i >= static_cast<int>(FNames.size())) return false;
    return SaveBmpFile(FFolder + FNames[i], FCurrent);
}

bool TCapturePages::Up() {
    if (!CanUp()) return false;
    return LoadPage(--FImgIndex);
}

bool TCapturePages::Down() {
    if (!CanDown()) return false;
    return LoadPage(++FImgIndex);
}

void TCapturePages::Turn(bool left) {
    if (FCurrent.Empty()) return;
    FCurrent = left ? RotateLeft(FCurrent) : RotateRight(FCurrent);
    // The unmarked copy turns with the page, so removing the mark later gives back the turned
    // page.
    if (FMarked) FUnmarked = left ? RotateLeft(FUnmarked) : RotateRight(FUnmarked);
    SavePage(FImgIndex);
}

bool TCapturePages::ToggleWatermark(const TImage24& mark) {
    if (FCurrent.Empty()) return FMarked;
    if (!FMarked) {
        FUnmarked = FCurrent;
        StampPageWatermark(FCurrent, mark);
        FMarked = true;
    } else {
        FCurrent = std::move(FUnmarked);
        FUnmarked = {};
        FMarked = false;
    }
    SavePage(FImgIndex);
    return FMarked;
}

std::string UploadBaseName(const std::string& name, size_t index, size_t count) {
    std::string base = name;
    const std::string lower = AsciiLower(name);
    // The search runs on a lowercased copy, but the cut is made in the original name at the same
    // position.
    if (const size_t at = lower.find(".jpg"); at != std::string::npos) base = name.substr(0, at);
    if (count > 1) {
        // Example: count 5 gives log10 ≈ 0.70, rounded to 1, so 2 digits and index 0 becomes
        // "_01". Count 12 also gives 2 digits. A single page gets no suffix.
        const int digits = static_cast<int>(std::nearbyint(std::log10(static_cast<double>(count)))) + 1;
        std::string num = std::to_string(index + 1);
        if (static_cast<int>(num.size()) < digits) num.insert(0, digits - num.size(), '0');
        base += "_" + num;
    }
    return base;
}

}  // namespace zt
