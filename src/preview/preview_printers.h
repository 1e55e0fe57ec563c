// Virtual printers: print queues that write files instead of paper. A read-only document is not
// printed while one is installed (unless the page turns the check off).
#pragma once

#include <string>
#include <vector>

namespace zt {

struct TPrinterInfo {
    std::string Name;
    std::string DeviceUri;  // "usb://...", "cups-pdf:/", "file:/tmp/out.prn", ...
    std::string Driver;     // make and model ("Generic CUPS-PDF Printer", "HP LaserJet ...")
    bool IsDefault = false;
};

// A queue is virtual when its device is "cups-pdf:" or "file:", or when it drives a PDF or XPS
// writer on a device that is not a physical port (USB, serial, parallel, network).
bool IsVirtualPrinter(const TPrinterInfo& printer);

// The queues of the local print system (CUPS); empty when it cannot be reached.
std::vector<TPrinterInfo> ListCupsPrinters();

// The checks of a preview window. Print-to-file of the print dialog is one more virtual printer
// whenever printing goes through that dialog.
struct TVirtualPrinterCheck {
    bool CheckVirtualPrint = true;
    std::vector<TPrinterInfo> Printers;
    bool DefaultPrinterIsVirtual() const;
    bool IsExistVirtualPrinter() const;
};

}  // namespace zt
