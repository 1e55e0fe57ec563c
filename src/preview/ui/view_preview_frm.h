// The views beyond Office, PDF and mail: documents converted to pages (LibreOffice imports,
// PostScript through Ghostscript, CAJ through caj2pdf), pictures in the page view, plain text and
// source code, compiled help files, and the notice of a type nothing here shows, with its way out
// (a read-only copy opened by another program).
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

#include "preview/chm_reader.h"
#include "preview/ui/pdf_preview_frm.h"
#include "preview/ui/preview_open.h"
#include "preview/view_job.h"
#include "preview/viewer_table.h"
#include "uikit/ui/qt_executor.h"

namespace zt {

// A conversion under way: a busy bar with the seconds gone, and Cancel.
class TViewProgress : public QWidget {
    Q_OBJECT
public:
    TViewProgress(const TPreviewTexts& texts, QWidget* parent);
    void Begin();
    void End();
    QPushButton* CancelButton() const { return FCancel; }
signals:
    void CancelPressed();

private:
    QLabel* FLabel;
    QProgressBar* FBar;
    QPushButton* FCancel;
    QTimer FTick;
    int FSeconds = 0;
    std::string FText;
};

// The notice of a document no view shows: the notice, the document's name, size and version, and
// the way out, which opens a read-only copy with another program through the view-copy command.
class TNoticePanel : public QWidget {
    Q_OBJECT
public:
    TNoticePanel(TPreviewBaseFrm& owner, QWidget* parent);
    // Closing does not wait for the details: a late answer is dropped.
    ~TNoticePanel() override;
    // Fills the panel; the way out shows only when the document is not read-only.
    void Fill(const std::string& notice);
    QString NoticeText() const { return FNotice->text(); }
    QString DetailsText() const { return FDetails->text(); }
    QPushButton* WayOutButton() const { return FWayOut; }
    // The way out's view-copy command, a job; its copy is the desktop's by default (tests give
    // their own through MakeCopy).
    TViewCopyJobs& ViewCopies() { return FCopies; }
    // The document's details (the server's by default); called off the interface thread.
    std::function<TDocumentInfo(const TPreviewServer& server, int64_t fileKey)> InfoFetcher;
    void OpenCopy();
    // The details are asked of the server by a job; until it ends the name and version show.
    bool FetchingDetails() const { return FFetching; }
signals:
    void DetailsShown();

private:
    void ShowDetails(const TDocumentInfo& info);
    TPreviewBaseFrm& FOwner;
    QLabel* FNotice;
    QLabel* FDetails;
    QPushButton* FWayOut;
    bool FFetching = false;
    TQtOwnerExecutor FExecutor{this};
    TViewJob FJob{FExecutor};
    TViewCopyJobs FCopies;
};

// A type with no view here: no download, the notice panel only.
class TNoViewerFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    TNoViewerFrm(TPreviewServer server, Prompter& prompt, std::string notice, QWidget* parent = nullptr);
    bool CheckViewer() override;
    TNoticePanel* Panel() const { return FPanel; }

private:
    std::string FNoticeText;
    TNoticePanel* FPanel;
};

// Documents turned into PDF off the interface thread and shown in the page view.
class TConvertPreviewFrm : public TPdfPreviewFrm {
    Q_OBJECT
public:
    TConvertPreviewFrm(TPreviewServer server, Prompter& prompt, TViewFamily family, QWidget* parent = nullptr);
    ~TConvertPreviewFrm() override;
    bool CheckViewer() override;
    void ShowLocalFile(uint32_t code, const std::string& path) override;
    void CloseOleObject() override;
    // Stops the conversion; the window says so.
    void CancelConversion();
    TViewFamily Family() const { return FFamily; }
    TViewProgress* Progress() const { return FProgress; }
    TNoticePanel* Panel() const { return FPanel; }
    bool Converting() const { return FJob.Running(); }
    std::string ProfileDir;  // LibreOffice's profile ("" the config folder's)
    std::string Program;     // the converter ("" found on the PATH)

private:
    void ShowNotice(const std::string& notice);
    void Finished(const TViewResult& r);
    TViewFamily FFamily;
    uint32_t FCode = 0;
    std::string FOutDir;
    TViewProgress* FProgress;
    TNoticePanel* FPanel;
    TQtOwnerExecutor FExecutor{this};
    TViewJob FJob{FExecutor};
};

// Pictures (png, jpg, gif, bmp, tiff, webp; every frame a page) in the page view.
class TImagePreviewFrm : public TPdfPreviewFrm {
    Q_OBJECT
public:
    TImagePreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    ~TImagePreviewFrm() override;
    void ShowLocalFile(uint32_t code, const std::string& path) override;

private:
    TQtOwnerExecutor FExecutor{this};
    TViewJob FJob{FExecutor};
};

// Plain text and source code, read only, in the encoding the text editor detects.
class TTextPreviewFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    static constexpr size_t kMaxBytes = 32u << 20;  // larger files show their beginning
    TTextPreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    ~TTextPreviewFrm() override;
    bool CheckViewer() override { return true; }
    void ShowLocalFile(uint32_t code, const std::string& path) override;
    void CloseOleObject() override;
    void Print(const std::string& effCode) override;
    QPlainTextEdit* Editor() const { return FEdit; }

private:
    QToolBar* FBar;
    QAction* tbPrint;
    QPlainTextEdit* FEdit;
    TQtOwnerExecutor FExecutor{this};
    TViewJob FJob{FExecutor};
};

// The pages of a help file, asked of the reader as the browser needs them.
class TChmBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TChmBrowser(QWidget* parent = nullptr);
    void SetReader(std::shared_ptr<TChmReader> reader) { FReader = std::move(reader); }
    QVariant loadResource(int type, const QUrl& name) override;
    // Shows a page of the archive ("/a/b.htm"); false when it is not there.
    bool ShowPage(const std::string& path);
    std::string CurrentPage() const;

private:
    std::shared_ptr<TChmReader> FReader;
};

// Compiled help: the table of contents beside the page, no external program.
class TChmPreviewFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    TChmPreviewFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    ~TChmPreviewFrm() override;
    bool CheckViewer() override { return true; }
    void ShowLocalFile(uint32_t code, const std::string& path) override;
    void CloseOleObject() override;
    void Print(const std::string& effCode) override;
    TChmBrowser* Browser() const { return FBrowser; }
    QTreeWidget* ContentsTree() const { return FTree; }

private:
    QToolBar* FBar;
    QAction* tbPrint;
    QTreeWidget* FTree;
    TChmBrowser* FBrowser;
    std::shared_ptr<TChmReader> FReader;
    TQtOwnerExecutor FExecutor{this};
    TViewJob FJob{FExecutor};
};

}  // namespace zt
