/*
 * Online text editor window. Edit names a timestamped temp file after the document's extension and
 * starts the base class's download; Downloaded decodes the bytes, keeping the detected encoding,
 * into a plain-text QTextEdit and only then enables Save. Saving re-encodes the editor text in
 * that encoding, writes it atomically over the temp file and uploads it through RunTransfer,
 * deleting the file only after a successful upload. Cancel unlocks the document on the server
 * before closing. The font combo and size box follow the cursor's format and apply to the
 * selection, with FUpdating keeping the two directions apart.
 */
#include "preview/ui/text_file_edit_frm.h"

#include <unistd.h>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "common/datetime.h"
#include "common/folders.h"
#include "common/strutil.h"
#include "common/textfile.h"
#include "preview/preview_select.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

namespace {

// The editor's text as the file holds it: block and line separators become "\n", and nothing else
// changes (no-break spaces stay).
std::string EditorText(QTextEdit* e) {
    // toPlainText would turn no-break spaces into plain spaces; the raw text keeps them but
    // separates blocks with U+2029 and lines with U+2028, which the next two lines turn into "\n".
    QString raw = e->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return raw.toStdString();
}

}  // namespace

TTextFileEditFrm::TTextFileEditFrm(TPreviewServer server, Prompter& prompt, QWidget* parent)
    : TFileEditBaseFrm(server, prompt, parent) {
    LoadEditTexts();
    spbSave = AddToolButton(T.Save, "upload");
    spbCancel = AddToolButton(T.Cancel, "undo");
    // The cast relies on plToolbar having a QHBoxLayout; the stretch keeps Save and Cancel at its
    // left end.
    static_cast<QHBoxLayout*>(plToolbar->layout())->addStretch(1);

    StandardToolBar = new QToolBar(this);
    StandardToolBar->setAccessibleName(QStringLiteral("StandardToolBar"));
    Editor = new QTextEdit(this);
    Editor->setAcceptRichText(false);
    Editor->setLineWrapMode(QTextEdit::NoWrap);
    Editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Editor->document()->setDocumentMargin(6);
    CutButton = StandardToolBar->addAction(uikit::Icon("cut"), Q(T.Cut), Editor, &QTextEdit::cut);
    CopyButton = StandardToolBar->addAction(uikit::Icon("copy"), Q(T.Copy), Editor, &QTextEdit::copy);
    PasteButton = StandardToolBar->addAction(uikit::Icon("paste"), Q(T.Paste), Editor, &QTextEdit::paste);
    UndoButton = StandardToolBar->addAction(uikit::Icon("undo"), Q(T.Undo), Editor, &QTextEdit::undo);
    uikit::StyleToolBar(StandardToolBar);
    StandardToolBar->addSeparator();
    FontName = new QComboBox(StandardToolBar);
    QStringList families = QFontDatabase::families();
    // Sorted so the long family list can be scanned alphabetically.
    std::sort(families.begin(), families.end());
    FontName->addItems(families);
    FontName->setMaxVisibleItems(10);
    FontName->setMinimumContentsLength(14);
    FontName->setAccessibleName(Q(T.FontName));
    FontName->setToolTip(Q(T.FontName));
    FontSize = new QSpinBox(StandardToolBar);
    // The size box starts at 10, the same point size the editor font is given below.
    FontSize->setRange(1, 400);
    FontSize->setValue(10);
    FontSize->setAccessibleName(Q(T.FontSize));
    FontSize->setToolTip(Q(T.FontSize));
    StandardToolBar->addWidget(FontName);
    StandardToolBar->addWidget(FontSize);

    QFont f = Editor->font();
    f.setPointSize(10);
    Editor->setFont(f);
    // The combo shows the editor's real family from the start instead of the first family in the
    // list.
    FontName->setCurrentText(f.family());

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(plToolbar);
    lay->addWidget(StandardToolBar);
    lay->addWidget(Editor, 1);

    connect(spbSave, &QToolButton::clicked, this, &TTextFileEditFrm::spbSaveClick);
    connect(spbCancel, &QToolButton::clicked, this, &TTextFileEditFrm::spbCancelClick);
    // Moving the cursor or selection updates the font controls from the format found there.
    connect(Editor, &QTextEdit::currentCharFormatChanged, this, [this] { SelectionChanged(); });
    // Undo is enabled only while the editor's undo history holds something.
    connect(Editor, &QTextEdit::undoAvailable, UndoButton, &QAction::setEnabled);
    connect(FontName, &QComboBox::currentTextChanged, this, [this] { ApplyFont(); });
    // valueChanged fires on each step and each typed digit, so every value is applied at once.
    connect(FontSize, &QSpinBox::valueChanged, this, [this] { ApplyFont(); });
    UndoButton->setEnabled(false);
    // Save stays off until Downloaded succeeds, so an empty editor is never uploaded.
    spbSave->setEnabled(false);
    Editor->setAccessibleName(Q(T.EditorName));
    // Qt's overflow button of a crowded tool bar has no readable name of its own.
    for (QToolButton* more : StandardToolBar->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName(Q(T.More));
    uikit::NameControls(this);
}

TTextFileEditFrm::~TTextFileEditFrm() = default;

void TTextFileEditFrm::LoadEditTexts() { TFileEditBaseFrm::LoadEditTexts(); }

void TTextFileEditFrm::ApplyFont() {
    // SelectionChanged moves the combo and size box, whose signals would otherwise write the shown
    // format back onto the selection.
    if (FUpdating) return;
    QTextCharFormat fmt;
    fmt.setFontFamilies({FontName->currentText()});
    fmt.setFontPointSize(FontSize->value());
    // The selection when there is one, else what is typed next.
    Editor->mergeCurrentCharFormat(fmt);
}

void TTextFileEditFrm::SelectionChanged() {
    FUpdating = true;
    QTextCharFormat fmt = Editor->currentCharFormat();
    QStringList families = fmt.fontFamilies().toStringList();
    if (!families.isEmpty()) FontName->setCurrentText(families.first());
    // A point size of 0 means the format sets none; the box then keeps its last value.
    if (fmt.fontPointSize() > 0) FontSize->setValue(static_cast<int>(fmt.fontPointSize()));
    FUpdating = false;
}

int TTextFileEditFrm::Edit(int64_t fileKey, const std::string& fileName, const std::string& fileExt) {
    // Edit always returns 1; the download finishes later and ends in Downloaded.
    TFileEditBaseFrm::Edit(fileKey, fileName, fileExt);
    FFileId = fileKey;
    FEdit.FFileKey = fileKey;
    // For extension "txt" the name is the temp folder, a timestamp, then ".txt", so earlier edits
    // never collide with it.
    FEdit.FEditFileName = GetTempFolder() + PreviewTimestamp(NowDateTime()) + "." + fileExt;
    StartDownload();
    return 1;
}

void TTextFileEditFrm::Downloaded(bool ok) {
    if (!ok) {
        // Nothing to edit: saving an empty editor would replace the document with nothing.
        FPrompt.Error(T.WLS_Hint, FEdit.LogText());
        return;
    }
    std::string bytes;
    ReadFileBytes(FEdit.FEditFileName, bytes);
    FText = DecodeEditText(bytes, FHS_Language);
    FFileEncoding = FText.Encoding;
    Editor->setPlainText(QString::fromStdString(FText.Text));
    Editor->setFocus();
    // The freshly loaded text does not count as a change.
    Editor->document()->setModified(false);
    FLoaded = true;
    spbSave->setEnabled(true);
}

void TTextFileEditFrm::SaveAndUpload(TSaveDone done) {
    // Nothing was loaded, so failure is reported with an empty message and nothing is written.
    if (!FLoaded) return done(false, std::string());
    // The copy keeps the loaded file's encoding and line break; only the text is replaced.
    TEditText text = FText;
    text.Text = EditorText(Editor);
    std::string bytes, bad;
    // bad receives the text the file's encoding cannot hold; the message puts the encoding's name
    // in for "%1" and quotes that text on a new line.
    if (!EncodeEditText(text, FHS_Language, bytes, bad))
        return done(false, ReplaceText(T.EncodingRefused, "%1", EncodingName(text.Encoding, FHS_Language)) + "\n\"" +
                               bad + "\"");
    try {
        // A failed write is reported by the exception's text and no upload starts.
        WriteFileAtomic(FEdit.FEditFileName, bytes, 0644);
    } catch (const std::exception& e) {
        return done(false, e.what());
    }
    Editor->document()->setModified(false);
    FEdit.ClearLog();
    // Written by the transfer, read by its completion; shared so both lambdas reach the same flag.
    auto ok = std::make_shared<bool>(false);
    RunTransfer([this, ok] { *ok = FEdit.UploadEditedFile(FEdit.FEditFileName); },
                [this, ok, done = std::move(done)] {
                    // After a failed upload the temp file stays on disk.
                    if (*ok) ::unlink(FEdit.FEditFileName.c_str());
                    done(*ok, FEdit.LogText());
                });
}

void TTextFileEditFrm::spbSaveClick() {
    SaveAndUpload([this](bool ok, const std::string& error) {
        if (ok) {
            // Marked finished before close(); the success box is shown first.
            FEditOvered = true;
            FPrompt.Info(T.WLS_Hint, T.WLS_UpladeOver);
            close();
            return;
        }
        FPrompt.Error(T.WLS_Hint, error);
    });
}

void TTextFileEditFrm::CancelEdit() {
    // The lock is released off this thread; the window closes once the server has answered.
    RunTransfer([this] { FEdit.UnlockEditedFile(); }, [this] { close(); });
}

void TTextFileEditFrm::spbCancelClick() {
    // Ignored while a transfer runs, and when the user answers no.
    if (TransferRunning() || !FPrompt.YesNo(T.WLS_Hint, T.WLS_CancelEdit)) return;
    FEditOvered = true;
    CancelEdit();
}

// Every close is accepted, whatever state the edit is in.
void TTextFileEditFrm::closeEvent(QCloseEvent* e) {
    // Hidden as it is: no question, no upload, the lock stays (the copy and its record too).
    e->accept();
}

}  // namespace zt
