// A preview as a web page asks for one: the real client started with the page's command shows the
// stored PDF in its own window, captioned with the document's name.
#include <gtest/gtest.h>

#include <string>

#include "client_screen.h"
#include "xdg_sandbox.h"

namespace zt {
namespace {

using test::GuiClient;
using test::GuiRect;

// One page with a filled black box, small enough to write by hand.
const char* const kBoxPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>>endobj\n"
    "4 0 obj<</Length 22>>stream\n0 g 40 40 120 120 re f\nendstream endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

using PreviewGui = test::GuiTest;

TEST_F(PreviewGui, PdfPreviewFromAPageCommandIsCaptionedWithTheDocumentsName) {
    // The document: "plan.pdf" in the demo user's "Projects" folder.
    const int64_t key = test::UploadToProjects(gui, "plan.pdf", kBoxPdf);
    ASSERT_NE(key, 0);
    ASSERT_TRUE(gui.Launch({"ZtClient://-p%20[code]13[/code][cmd][filekey]" + std::to_string(key) +
                            "[/filekey][filever]-1[/filever][filename]plan.pdf[/filename]"
                            "[ctparams]Readonly=True,CanPrint=False[/ctparams][/cmd]"}))
        << gui.Error();
    const GuiClient::Window preview = gui.FindWindow("plan.pdf", 30000);
    test::Shot(gui, "preview_pdf");
    std::string titles;
    for (auto w : gui.ClientWindows()) titles += " \"" + gui.WindowTitle(w) + "\"";
    ASSERT_NE(preview, 0u) << "no window captioned plan.pdf; the client's windows:" << titles << "\n" << gui.Log();
    // The page is drawn: the black box shows inside the window.
    const GuiRect r = gui.WindowRect(preview);
    EXPECT_TRUE(GuiClient::WaitUntil([&] { return gui.Grab().CountDark(r, 40) > 2000; }, 10000));
}

}  // namespace
}  // namespace zt
