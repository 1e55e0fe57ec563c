// The capture window: pages from a scanner or a still from a camera, looked through, turned,
// stamped with the server's watermark, saved or uploaded.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "capture/capture_session.h"
#include "capture/capture_texts.h"
#include "capture/capture_upload.h"
#include "platform/interfaces.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QAction;

namespace zt {

class TTwainUploadFrm;

// What the window works with; the defaults are the desktop's (SANE, V4L2, the server).
struct TCaptureDeps {
    std::unique_ptr<TScannerBackend> Scanner;
    std::unique_ptr<TCameraSource> Camera;
    std::function<bool(TImage24&)> LoadMark;  // the watermark picture; false when there is none
    std::function<std::unique_ptr<TUploadRemote>()> MakeRemote;
    // Runs the upload dialog (modal by default); tests drive it themselves.
    std::function<void(TTwainUploadFrm&)> RunDialog;
    std::string Folder;  // where the page files go
    static TCaptureDeps Desktop();
};

class TTwainXeFrm : public QWidget {
    Q_OBJECT
public:
    TTwainXeFrm(TWindowServices services, THS_Language lang, TCaptureDeps deps, QWidget* owner = nullptr);
    ~TTwainXeFrm() override;

    int32_t UploadOwnerId = 0, UploadFolderId = 0, ArcId = 0;

    // The upload buttons, shown when a web command opens the window.
    void ShowUploadPanel() { plUpload->setVisible(true); }
    void VideoInit();  // refills the source list
    void Acquire();
    // Captures and uploads; the uploaded keys joined by ",", empty when nothing was uploaded.
    std::string Upload();

    TCaptureSession& Session() { return *FSession; }
    QComboBox* SourceBox() const { return cbTwainSource; }
    QToolButton* UpButton() const { return tbUp; }
    QToolButton* DownButton() const { return tbDown; }
    QToolButton* WatermarkButton() const { return tbAddWatemark; }
    QLabel* Picture() const { return Image1; }

protected:
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QToolButton* Tool(const QString& icon, const std::string& hint);
    void LoadTexts();
    void SourceChanged(int index);
    void PageAdded(size_t index);
    void ShowCurrent();
    void ShowLive(bool live);
    void DrawLiveFrame();
    void StopLiveView();
    void FitWidth();
    void FitHeight();
    void ActualSize();
    void SaveAs();
    void ToggleWatermark();
    void Turn(bool left);
    void PageUp();
    void PageDown();
    void UpdatePaging();
    std::string UploadPages();
    void SaveUploadClicked();

    TWindowServices FServices;
    THS_Language FLang;
    TCaptureTexts FTexts;
    TCaptureDeps FDeps;
    std::unique_ptr<OwnerExecutor> FExecutor;  // before the session, which posts through it
    std::unique_ptr<TCaptureSession> FSession;
    QComboBox* cbTwainSource;
    QCheckBox* chbShowUI;
    QAction* FSeparator1 = nullptr;
    QToolButton *tbVideoPause, *tbLeft, *tbRight, *ToolButton2, *tbWi, *tbHi, *tbUp, *tbDown, *tbAddWatemark, *tbSaveAs;
    QComboBox* cbVideoSize;
    QAction* FVideoSizeSeparator = nullptr;  // shown with the frame sizes only
    QAction* FVideoSizeAction = nullptr;
    QAction* FPauseAction = nullptr;
    QAction* FUpAction = nullptr;
    QAction* FDownAction = nullptr;
    QAction* FShowUIAction = nullptr;
    QAction* FMarkAction = nullptr;
    QAction* FSaveAsAction = nullptr;
    QWidget* plUpload;
    QPushButton *sptAcquire, *spbSaveUpload, *spbCancel;
    QScrollArea* FScroll;
    QLabel* Image1;
    QLabel* LabelVideo;
    QLabel* PPaintFrm;
    QTimer* FLiveTimer;
    QPoint FClickPos;
    QPoint FPicStart;
    bool FStretched = false;
};

}  // namespace zt
