// The page view (PDF pages drawn with poppler), the PDF window with its tool bar, and the Office
// window that turns documents into PDF with LibreOffice and shows them in the same view.
#pragma once

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "preview/ui/preview_base_frm.h"
#include "preview/view_job.h"
#include "uikit/ui/qt_executor.h"

class QPrinter;
namespace Poppler {
class Document;
}

namespace zt {

// All pages of a document one below the other, drawn when they come into sight.
class TPdfPageView : public QWidget {
    Q_OBJECT
public:
    explicit TPdfPageView(QWidget* parent = nullptr);
    ~TPdfPageView() override;
    // Takes the document's bytes (kept in memory); false when they are not a PDF.
    bool Load(const QByteArray& bytes);
    // Shows pictures as pages instead, each at its own size at 100 percent; false when there is none.
    bool LoadImages(std::vector<QImage> images);
    int PageCount() const;
    Poppler::Document* Document() const { return FDoc.get(); }
    // Zoom in percent of the page's natural size at 96 dpi.
    void SetZoom(double percent);
    double Zoom() const { return FZoom; }
    // Quarter turns clockwise, 0..3.
    void Rotate(int quarterTurns);
    int Rotation() const { return FRotation; }
    // Top of a page in view coordinates, and the page at a height.
    int PageTop(int page) const;
    int PageAt(int y) const;
    // The zoom at which the widest page fills width (or the tallest height) pixels.
    double ZoomForWidth(int width) const;
    double ZoomForHeight(int height) const;
    // Renders a page at the given resolution (used for printing and the benchmark).
    QImage RenderPage(int page, double dpi) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QSize PagePixels(int page) const;
    void Relayout();
    QImage RenderImage(int page, double dpi) const;
    std::unique_ptr<Poppler::Document> FDoc;
    QByteArray FBytes;
    std::vector<QImage> FImages;
    std::vector<QSizeF> FSizes;  // points, unrotated
    std::map<int, QImage> FCache;
    double FZoom = 100;
    int FRotation = 0;
};

class TPdfPreviewFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    TPdfPreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    ~TPdfPreviewFrm() override;

    bool CheckViewer() override { return true; }
    void ShowLocalFile(uint32_t code, const std::string& path) override;
    void CloseOleObject() override;
    void Print(const std::string& effCode) override;
    void PrintPreview() override {}
    // Shows a local PDF file (the file is read into memory and deleted).
    bool ShowEx2(const std::string& fileName);
    bool Check2() { return CheckViewer(); }

    TPdfPageView* PageView() const { return FView; }
    QScrollArea* Scroller() const { return FScroll; }
    int CurrentPage() const;
    void GoToPage(int page);
    // The page box's number and the page count beside it ("1" and " / 12").
    QString PageBoxText() const { return FPageBox->text() + FPageTotal->text(); }
    float FScale = 130;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool LoadPdfFile(const std::string& path);
    void SetToolBarTexts();
    QToolBar* FBar;
    QAction* tbPrint;
    QAction* tbPrintSep;
    QSlider* FSlider;
    QLineEdit* FPageBox;
    QLabel* FPageTotal;
    QScrollArea* FScroll;
    TPdfPageView* FView;
    enum class TFit { None, Width, Height } FFit = TFit::Width;
    bool FCloseAll = false;

    // Zooms to the chosen fit (width or height) after a load, a turn or a resize.
    void ApplyFit();

private:
    void SliderMoved(int pos);
    void ShowPageNumber(int page);
};

// Office documents (and Visio, RTF, WPS types) converted to PDF by LibreOffice.
class TOfficeFilePreviewFrm : public TPdfPreviewFrm {
    Q_OBJECT
public:
    TOfficeFilePreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    ~TOfficeFilePreviewFrm() override;
    bool CheckViewer() override;
    void ShowLocalFile(uint32_t code, const std::string& path) override;
    void CloseOleObject() override;
    // The type being shown (set before ShowHTML).
    uint32_t FFileType = 0;
    // The LibreOffice profile folder ("" the config folder's).
    std::string ProfileDir;
    // The text shown when the conversion fails.
    std::string FailureText() const;

private:
    void Finished(bool ok, const std::string& pdf, const std::string& error);
    std::string FOutDir;
    TQtOwnerExecutor FExecutor{this};
    TViewJob FJob{FExecutor};
};

}  // namespace zt
