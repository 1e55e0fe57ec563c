// Whether a program still works on a file that the edit monitor watches. Several signs count: a
// process of this user (other than this one) holds it open, the kernel's lock table lists it, an
// editor's lock file lies beside it, or a window of another process shows its name in the title
// (X11 and XWayland; pure Wayland shows no titles to other programs).
#pragma once

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zt {

enum class TInUseSign { None, OpenFile, FileLock, LockFile, Window };
const char* InUseSignName(TInUseSign sign);

// True when the title shows the file: it contains the lower-cased file name, or the name without its
// extension, as a whole word (no ASCII letter or digit right before or after), so that a short name
// does not match every title.
bool TitleShowsFile(const std::string& title, const std::string& fileName);

// The editors' lock files of a file: ".~lock.NAME#", "~$NAME", ".NAME.swp", ".#NAME".
std::vector<std::string> EditorLockFiles(const std::string& path);

// Titles of the top-level windows of other processes.
class TWindowTitles {
public:
    virtual ~TWindowTitles() = default;
    virtual std::vector<std::string> Titles() = 0;
};

// X11 (and XWayland) through libxcb, loaded when first needed. Windows whose _NET_WM_PID is this
// process are left out. No display, no library: no titles.
class TXcbWindowTitles : public TWindowTitles {
public:
    TXcbWindowTitles();
    ~TXcbWindowTitles() override;
    std::vector<std::string> Titles() override;
    // The library and a display were found at the last call.
    bool Connected() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

class TInUseProbe {
public:
    virtual ~TInUseProbe() = default;
    // Called once before the files of one check round are asked.
    virtual void BeginRound() {}
    virtual TInUseSign InUse(const std::string& path, const std::string& fileName) = 0;
};

class TDesktopInUseProbe : public TInUseProbe {
public:
    // titles: null for the X11 titles of this session.
    explicit TDesktopInUseProbe(TWindowTitles* titles = nullptr);
    ~TDesktopInUseProbe() override;
    void BeginRound() override;
    TInUseSign InUse(const std::string& path, const std::string& fileName) override;

private:
    std::unique_ptr<TWindowTitles> FOwnTitles;
    TWindowTitles* FTitles;
    std::set<std::pair<dev_t, ino_t>> FOpen;    // files held open by this user's other processes
    std::set<std::pair<dev_t, ino_t>> FLocked;  // files in the kernel's lock table
    std::vector<std::string> FWindowTitles;
};

}  // namespace zt
