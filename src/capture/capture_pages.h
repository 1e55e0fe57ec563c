// The pages of one capture: their files in a private temporary folder, the page shown, paging,
// turning and the watermark, and the hand-out of the pages to the upload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/image24.h"

namespace zt {

class TCapturePages {
public:
    // folder: where the page files go (with or without a trailing '/').
    explicit TCapturePages(std::string folder);
    // Removes the page files still listed.
    ~TCapturePages();
    TCapturePages(const TCapturePages&) = delete;
    TCapturePages& operator=(const TCapturePages&) = delete;

    // A new acquisition starts a fresh page set: the pages not uploaded are dropped with their files,
    // so the list never names one file twice.
    void StartAcquisition();
    // Writes "ztscan_<n>.bmp" and appends it; the first page of an acquisition becomes the shown one.
    // False when the file cannot be written.
    bool AddPage(const TImage24& page);
    // A camera still: the page list becomes exactly this one page.
    bool TakeStill(const TImage24& frame);

    size_t Count() const { return FNames.size(); }
    int Index() const { return FImgIndex; }
    const TImage24& Current() const { return FCurrent; }
    std::string PagePath(size_t i) const;
    const std::vector<std::string>& Names() const { return FNames; }

    // Paging; each returns false and changes nothing at the ends.
    bool CanUp() const { return FImgIndex > 0; }
    bool CanDown() const { return FImgIndex + 1 < static_cast<int>(FNames.size()); }
    bool Up();
    bool Down();

    // Turns the shown page and rewrites its file.
    void Turn(bool left);
    // Stamps the mark on the shown page (first press) or gives back the page as it was before the
    // stamp (second press). Returns true when the page now carries the mark.
    bool ToggleWatermark(const TImage24& mark);
    bool Marked() const { return FMarked; }

    // Empties the list and removes the page files.
    void Clear();

private:
    bool LoadPage(int i);
    bool SavePage(int i);

    std::string FFolder;
    std::vector<std::string> FNames;
    int FPageIndex = 0;
    int FImgIndex = 0;
    TImage24 FCurrent;
    TImage24 FUnmarked;
    bool FMarked = false;
};

// The name a page is uploaded under: the name without its first ".jpg" (any case), and for more
// than one page "_" + the page number zero-padded to Round(log10 count) + 1 digits.
std::string UploadBaseName(const std::string& name, size_t index, size_t count);

}  // namespace zt
