/*
 * Drives scanners through the SANE library, opened with dlopen at run time. OpenSaneBackend loads
 * the entry points into a TSaneApi table, calls sane_init and hands the table to TSaneBackend,
 * whose destructor calls sane_exit. Each backend method holds gSaneLock for its whole run and
 * opens and closes the device itself, so no handle outlives a call. A scan sets source, mode and
 * resolution, then reads each page frame by frame through ConvertFrame and passes it to onPage
 * with the lock still held, so onPage must not call back into the backend.
 */
#include "capture/scanner.h"

#include <dlfcn.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/unicode.h"

namespace zt {

namespace {

// The library's entry points, looked up once.
struct TSaneApi {
    void* Lib = nullptr;
    SANE_Status (*Init)(SANE_Int*, SANE_Auth_Callback) = nullptr;
    void (*Exit)() = nullptr;
    SANE_Status (*GetDevices)(const SANE_Device***, SANE_Bool) = nullptr;
    SANE_Status (*Open)(SANE_String_Const, SANE_Handle*) = nullptr;
    void (*Close)(SANE_Handle) = nullptr;
    const SANE_Option_Descriptor* (*Descriptor)(SANE_Handle, SANE_Int) = nullptr;
    SANE_Status (*Control)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
    SANE_Status (*Parameters)(SANE_Handle, SANE_Parameters*) = nullptr;
    SANE_Status (*Start)(SANE_Handle) = nullptr;
    SANE_Status (*Read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) = nullptr;
    void (*Cancel)(SANE_Handle) = nullptr;
    SANE_String_Const (*StrStatus)(SANE_Status) = nullptr;

    template <typename F>
    bool Get(F& f, const char* name) {
        // Casts the dlsym result to f's pointer type; f is null and false comes back when the
        // symbol is missing.
        f = reinterpret_cast<F>(dlsym(Lib, name));
        return f != nullptr;
    }
    bool Load() {
        for (const char* n : {"libsane.so.1", "libsane.so"}) {
            Lib = dlopen(n, RTLD_NOW | RTLD_LOCAL);
            if (Lib) break;
        }
        if (!Lib) return false;
        // The && chain stops at the first missing symbol and fails the whole load; Lib stays set
        // so the caller can close it.
        return Get(Init, "sane_init") && Get(Exit, "sane_exit") && Get(GetDevices, "sane_get_devices") &&
               Get(Open, "sane_open") && Get(Close, "sane_close") && Get(Descriptor, "sane_get_option_descriptor") &&
               Get(Control, "sane_control_option") && Get(Parameters, "sane_get_parameters") &&
               Get(Start, "sane_start") && Get(Read, "sane_read") && Get(Cancel, "sane_cancel") &&
               Get(StrStatus, "sane_strstatus");
    }
};

// One session of the library per process: SANE's init and exit are global.
std::mutex gSaneLock;

// Each public method makes its library calls one critical section, since SANE's state is
// process-wide.
class TSaneBackend : public TScannerBackend {
public:
    explicit TSaneBackend(TSaneApi api) : A(api) {}
    ~TSaneBackend() override {
        std::lock_guard lock(gSaneLock);
        A.Exit();
        // The library stays loaded: its backends may have registered exit handlers.
    }

    std::vector<TScannerDevice> Devices() override {
        std::lock_guard lock(gSaneLock);
        std::vector<TScannerDevice> out;
        const SANE_Device** list = nullptr;
        // SANE_TRUE asks for local devices only, so network scanners are not listed; any failure
        // gives an empty list.
        if (A.GetDevices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list) return out;
        for (int i = 0; list[i]; ++i) {
            const SANE_Device* d = list[i];
            // A missing vendor or model counts as empty; an empty cleaned label is replaced by the
            // device name.
            std::string label = std::string(d->vendor ? d->vendor : "") + " " + (d->model ? d->model : "");
            label = TrimControl(label);
            out.push_back({d->name ? d->name : "", label.empty() ? (d->name ? d->name : "") : label});
        }
        return out;
    }

    bool ReadSettings(const std::string& device, TScanSettings& out, std::string& error) override {
        std::lock_guard lock(gSaneLock);
        SANE_Handle h = nullptr;
        if (!OpenDevice(device, h, error)) return false;
        // Reset first, so options the device lacks leave empty lists and empty current values.
        out = {};
        ReadStringOption(h, SANE_NAME_SCAN_SOURCE, out.Sources, out.Source);
        ReadStringOption(h, SANE_NAME_SCAN_MODE, out.Modes, out.Mode);
        ReadResolution(h, out.Resolutions, out.Resolution);
        A.Close(h);
        return true;
    }

    int Scan(const std::string& device, const TScanSettings& settings, const std::function<void(TImage24&&)>& onPage,
             const std::atomic<bool>& cancel, std::string& error) override {
        std::lock_guard lock(gSaneLock);
        SANE_Handle h = nullptr;
        if (!OpenDevice(device, h, error)) return 0;
        SetString(h, SANE_NAME_SCAN_SOURCE, settings.Source);
        SetString(h, SANE_NAME_SCAN_MODE, settings.Mode);
        // Without a choice the device's own resolution is kept, unless it is one the device does not
        // offer: then the one the options showed.
        std::string resolution = settings.Resolution;
        // ReadResolution corrects a current value the device does not offer, e.g. 0.5 dpi becomes
        // the nearest choice; the list itself is discarded.
        if (resolution.empty()) {
            std::vector<std::string> offered;
            ReadResolution(h, offered, resolution);
        }
        SetResolution(h, resolution);
        std::vector<std::string> sources;
        std::string source;
        // Read back after setting, so the feeder test follows what the device took: "ADF Duplex"
        // lowercases to "adf duplex" and counts, "Flatbed" does not.
        ReadStringOption(h, SANE_NAME_SCAN_SOURCE, sources, source);
        const std::string lower = AsciiLower(source);
        const bool feeder = lower.find("feeder") != std::string::npos || lower.find("adf") != std::string::npos;
        int pages = 0;
        // Ends on cancel between pages, an empty feeder, any failure, or after one flat-bed page.
        while (!cancel) {
            TImage24 page;
            const SANE_Status st = ReadPage(h, page, cancel, error);
            if (st == SANE_STATUS_NO_DOCS) {
                // An empty feeder ends the stack; with no page at all it is worth a word.
                if (pages == 0) error = A.StrStatus(st);
                break;
            }
            if (st != SANE_STATUS_GOOD) {
                // A message ReadPage already set is kept; a cancel during reading also ends here,
                // with the library's status text.
                if (error.empty()) error = A.StrStatus(st);
                break;
            }
            ++pages;
            onPage(std::move(page));
            if (!feeder) break;
        }
        // Runs on every path after a successful open, ending any batch the device still holds
        // before the handle goes.
        A.Cancel(h);
        A.Close(h);
        return pages;
    }

private:
    bool OpenDevice(const std::string& device, SANE_Handle& h, std::string& error) {
        const SANE_Status st = A.Open(device.c_str(), &h);
        if (st != SANE_STATUS_GOOD || !h) {
            error = A.StrStatus(st);
            return false;
        }
        return true;
    }

    int FindOption(SANE_Handle h, const char* name, const SANE_Option_Descriptor*& desc) {
        // Starts at 1 because SANE's option 0 is the option count; the walk ends when the
        // descriptor call gives null.
        for (SANE_Int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = A.Descriptor(h, i);
            if (!d) return -1;
            // Inactive options with the same name are passed over; desc is untouched when nothing
            // matches.
            if (d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap)) {
                desc = d;
                return i;
            }
        }
    }

    void ReadStringOption(SANE_Handle h, const char* name, std::vector<std::string>& choices, std::string& current) {
        const SANE_Option_Descriptor* d = nullptr;
        const int i = FindOption(h, name, d);
        // A missing, inactive or non-string option leaves choices and current as they were;
        // choices are appended, not replaced.
        if (i < 0 || d->type != SANE_TYPE_STRING || d->size <= 0) return;
        if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
            for (int k = 0; d->constraint.string_list[k]; ++k) choices.push_back(d->constraint.string_list[k]);
        // The extra byte keeps the value terminated even when it fills the whole option; current
        // changes only on a good read.
        std::string buf(static_cast<size_t>(d->size) + 1, '\0');
        if (A.Control(h, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD) current = buf.c_str();
    }

    // The resolutions the device offers and the current one. A current value the device does not
    // offer itself (some start at a fraction of a dot per inch) is replaced by the offered value
    // nearest to it, so that neither the options nor a scan ever use it.
    void ReadResolution(SANE_Handle h, std::vector<std::string>& choices, std::string& current) {
        const SANE_Option_Descriptor* d = nullptr;
        const int i = FindOption(h, SANE_NAME_SCAN_RESOLUTION, d);
        if (i < 0 || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)) return;
        const bool fixed = d->type == SANE_TYPE_FIXED;
        auto value = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : static_cast<double>(w); };
        auto text = [](double v) { return std::to_string(static_cast<long>(std::lround(v))); };
        std::vector<double> offered;
        double lo = 0, hi = 0;
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            for (int k = 1; k <= d->constraint.word_list[0]; ++k) offered.push_back(value(d->constraint.word_list[k]));
        } else if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
            lo = value(d->constraint.range->min);
            hi = value(d->constraint.range->max);
            // A range offers only the standard steps inside it: 50 to 600 gives 75, 100, 150, 200,
            // 300, 600; 10 to 50 gives just 50.
            for (double v : {75.0, 100.0, 150.0, 200.0, 300.0, 600.0, 1200.0})
                if (v >= lo && v <= hi) offered.push_back(v);
            if (offered.empty() && hi >= lo && hi >= 1) offered.push_back(hi);  // a range below 75 dpi
        }
        // Values below 1, possible with fixed-point options, are not shown; other constraint types
        // give no choices.
        for (double v : offered)
            if (v >= 1) choices.push_back(text(v));
        SANE_Word w = 0;
        if (d->size < static_cast<SANE_Int>(sizeof(SANE_Word)) ||
            A.Control(h, i, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD)
            return;
        const double now = value(w);
        // Usable means at least 1, rounding to at least 1, and inside the range, in the word list,
        // or anything when unconstrained.
        const bool usable = now >= 1 && std::lround(now) >= 1 &&
                            (d->constraint_type == SANE_CONSTRAINT_RANGE
                                 ? now >= lo && now <= hi
                                 : d->constraint_type != SANE_CONSTRAINT_WORD_LIST ||
                                       std::find(offered.begin(), offered.end(), now) != offered.end());
        if (usable) {
            current = text(now);
            // A usable value not listed is appended: range 75 to 1200 with 400 current adds "400"
            // after "1200".
            if (std::find(choices.begin(), choices.end(), current) == choices.end()) choices.push_back(current);
        } else if (!choices.empty()) {
            // Nearest choice, ties to the earlier: word list 100, 300 with 150 current gives 100
            // (50 away against 150); with no choices current stays.
            size_t best = 0;
            for (size_t k = 1; k < choices.size(); ++k)
                if (std::fabs(std::stod(choices[k]) - now) < std::fabs(std::stod(choices[best]) - now)) best = k;
            current = choices[best];
        }
    }

    void SetString(SANE_Handle h, const char* name, const std::string& v) {
        // An empty value keeps the device's own; the set's status is not checked, which is why
        // Scan reads the source back.
        if (v.empty()) return;
        const SANE_Option_Descriptor* d = nullptr;
        const int i = FindOption(h, name, d);
        if (i < 0 || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap)) return;
        std::string buf = v;
        // Zero-padded to at least the option size and one byte past the value, so a terminator is
        // always there.
        buf.resize(std::max<size_t>(static_cast<size_t>(d->size), v.size() + 1), '\0');
        A.Control(h, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr);
    }

    void SetResolution(SANE_Handle h, const std::string& v) {
        if (v.empty()) return;
        const SANE_Option_Descriptor* d = nullptr;
        const int i = FindOption(h, SANE_NAME_SCAN_RESOLUTION, d);
        if (i < 0 || !SANE_OPTION_IS_SETTABLE(d->cap)) return;
        char* end = nullptr;
        // "150.6" becomes 151 for an integer option and SANE_FIX(150.6) for a fixed one; no
        // number, or 0 or less, keeps the device's value.
        const double dpi = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || dpi <= 0) return;
        SANE_Word w = d->type == SANE_TYPE_FIXED ? SANE_FIX(dpi) : static_cast<SANE_Word>(std::lround(dpi));
        if (d->type == SANE_TYPE_FIXED || d->type == SANE_TYPE_INT) A.Control(h, i, SANE_ACTION_SET_VALUE, &w, nullptr);
    }

    // One page: one frame, or the red, green and blue frames of a three-pass scanner.
    SANE_Status ReadPage(SANE_Handle h, TImage24& page, const std::atomic<bool>& cancel, std::string& error) {
        for (;;) {
            // Each frame needs its own start; the parameters are asked for after it, when they
            // describe that frame.
            SANE_Status st = A.Start(h);
            if (st != SANE_STATUS_GOOD) return st;
            SANE_Parameters p{};
            st = A.Parameters(h, &p);
            if (st != SANE_STATUS_GOOD) return st;
            std::string data;
            std::vector<SANE_Byte> buf(65536);
            // Largest frame accepted: a damaged backend cannot make us read forever.
            constexpr size_t kMaxFrame = size_t{1} << 31;
            for (;;) {
                // Checked before every read, so a cancel takes effect within one 64 KiB chunk; the
                // device's own cancel is left to Scan.
                if (cancel) return SANE_STATUS_CANCELLED;
                SANE_Int n = 0;
                st = A.Read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &n);
                if (st == SANE_STATUS_EOF) break;
                if (st != SANE_STATUS_GOOD) return st;
                data.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(std::max(n, 0)));
                if (data.size() > kMaxFrame) return SANE_STATUS_NO_MEM;
            }
            TFrameFormat fmt;
            switch (p.format) {
                case SANE_FRAME_GRAY: fmt.Kind = TFrameKind::Gray; break;
                case SANE_FRAME_RGB: fmt.Kind = TFrameKind::Rgb; break;
                case SANE_FRAME_RED: fmt.Kind = TFrameKind::Red; break;
                case SANE_FRAME_GREEN: fmt.Kind = TFrameKind::Green; break;
                case SANE_FRAME_BLUE: fmt.Kind = TFrameKind::Blue; break;
                default: error = "unsupported frame format"; return SANE_STATUS_UNSUPPORTED;
            }
            fmt.Depth = p.depth;
            fmt.BytesPerLine = p.bytes_per_line;
            fmt.PixelsPerLine = p.pixels_per_line;
            fmt.Lines = p.lines;
            // All frames of a page fill the same image: a red, green or blue frame fills one
            // channel of it.
            if (!ConvertFrame(fmt, data, page)) {
                error = "unsupported frame format";
                return SANE_STATUS_UNSUPPORTED;
            }
            // Without last_frame the loop starts the next frame of the same page, as a three-pass
            // scanner needs.
            if (p.last_frame) return SANE_STATUS_GOOD;
        }
    }

    TSaneApi A;
};

}  // namespace

std::unique_ptr<TScannerBackend> OpenSaneBackend() {
    TSaneApi api;
    if (!api.Load()) {
        if (api.Lib) dlclose(api.Lib);
        return nullptr;
    }
    // sane_init is global, so it is paired under this lock with the destructor's sane_exit; the
    // reported version is unused and no authorisation callback is given.
    std::lock_guard lock(gSaneLock);
    SANE_Int version = 0;
    if (api.Init(&version, nullptr) != SANE_STATUS_GOOD) {
        dlclose(api.Lib);
        return nullptr;
    }
    return std::make_unique<TSaneBackend>(api);
}

}  // namespace zt
