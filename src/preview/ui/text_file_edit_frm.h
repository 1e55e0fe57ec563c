// TTextFileEditFrm: online edit of a plain-text document in a built-in editor. The text is read in
// the encoding the file has (UTF-8, UTF-16LE or the interface language's legacy code page) and
// written back in the same one before it is uploaded as the document's new version.
#pragma once

#include <QComboBox>
#include <QSpinBox>
#include <QTextEdit>
#include <QToolBar>

#include "preview/edit_text_codec.h"
#include "preview/ui/file_edit_base_frm.h"

namespace zt {

class TTextFileEditFrm : public TFileEditBaseFrm {
    Q_OBJECT
public:
    TTextFileEditFrm(TPreviewServer server, Prompter& prompt, QWidget* parent = nullptr);
    ~TTextFileEditFrm() override;

    void LoadEditTexts() override;
    int Edit(int64_t fileKey, const std::string& fileName, const std::string& fileExt) override;
    void SaveAndUpload(TSaveDone done) override;
    void CancelEdit() override;

    void spbSaveClick();
    void spbCancelClick();

    QTextEdit* Editor = nullptr;
    QToolBar* StandardToolBar = nullptr;
    QAction* CutButton = nullptr;
    QAction* CopyButton = nullptr;
    QAction* PasteButton = nullptr;
    QAction* UndoButton = nullptr;
    QComboBox* FontName = nullptr;
    QSpinBox* FontSize = nullptr;
    TTextEncoding FFileEncoding = TTextEncoding::Ansi;
    bool FUpdating = false;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The download's end: the text is shown for editing, or the failure reported.
    void Downloaded(bool ok) override;
    void SelectionChanged();
    void ApplyFont();
    TEditText FText;  // the encoding and line break of the loaded file
    bool FLoaded = false;
};

}  // namespace zt
