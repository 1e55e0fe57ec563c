/*
 * Decides whether this machine has a print queue that writes files instead of paper.
 * ListCupsPrinters copies the name, device URI, make-and-model and default flag of each CUPS
 * destination. IsVirtualPrinter judges one queue. TVirtualPrinterCheck applies that test to its
 * stored list unless CheckVirtualPrint is off.
 */
#include "preview/preview_printers.h"

#include <cups/cups.h>

#include "common/unicode.h"

namespace zt {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Devices that reach a real printer: a PDF-capable driver on one of them prints on paper.
bool IsPhysicalDevice(const std::string& uri) {
    for (const char* scheme : {"usb:", "serial:", "parallel:", "socket:", "ipp:", "ipps:", "lpd:", "http:", "https:",
                               "dnssd:", "smb:", "hp:", "hpfax:", "beh:"}) {
        if (StartsWith(uri, scheme)) return true;
    }
    return false;
}

}  // namespace

bool IsVirtualPrinter(const TPrinterInfo& printer) {
    std::string uri = AsciiLower(printer.DeviceUri);
    // The file-writing schemes are tested before the physical test. For example,
    // "file:/tmp/out.prn" is virtual whatever its driver is.
    if (StartsWith(uri, "cups-pdf:") || StartsWith(uri, "file:")) return true;
    if (IsPhysicalDevice(uri)) return false;
    // This is reached only for other schemes or an empty URI. A driver "Generic Pdf Writer"
    // upper-cases to contain "PDF", so the queue counts as virtual.
    std::string driver = AsciiUpper(printer.Driver);
    return driver.find("PDF") != std::string::npos || driver.find("XPS") != std::string::npos;
}

std::vector<TPrinterInfo> ListCupsPrinters() {
    std::vector<TPrinterInfo> out;
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < n; ++i) {
        const cups_dest_t& d = dests[i];
        // Instances of a queue share its device, so only the base destination is listed.
        if (d.instance) continue;
        TPrinterInfo p;
        p.Name = d.name ? d.name : "";
        const char* uri = cupsGetOption("device-uri", d.num_options, d.options);
        const char* model = cupsGetOption("printer-make-and-model", d.num_options, d.options);
        p.DeviceUri = uri ? uri : "";
        p.Driver = model ? model : "";
        p.IsDefault = d.is_default != 0;
        out.push_back(std::move(p));
    }
    cupsFreeDests(n, dests);
    return out;
}

bool TVirtualPrinterCheck::DefaultPrinterIsVirtual() const {
    if (!CheckVirtualPrint) return false;
    for (const TPrinterInfo& p : Printers) {
        // Only the first queue flagged default is judged. When no queue is flagged, the result is
        // false.
        if (p.IsDefault) return IsVirtualPrinter(p);
    }
    return false;
}

bool TVirtualPrinterCheck::IsExistVirtualPrinter() const {
    if (!CheckVirtualPrint) return false;
    for (const TPrinterInfo& p : Printers) {
        if (IsVirtualPrinter(p)) return true;
    }
    return false;
}

}  // namespace zt
