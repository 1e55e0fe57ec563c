/*
 * Builds the always-on-top hint window: an icon label beside a read-only, frameless text box, 480
 * by 240, with caption and font chosen by the interface language. ShowHint records which picture
 * it shows, fills the text, brings the window forward and paints it at once.
 */
#include "preview/ui/preview_hint.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QStyle>

#include "preview/preview_texts.h"
#include "uikit/ui/uikit.h"

namespace zt {

TPreViewHint::TPreViewHint(THS_Language lang, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setWindowTitle(uikit::Q(TPreviewTexts::For(lang).HintCaption));
    // Chinese gets its own font at 12 points; every other language gets the English font at 10.
    QFont f = lang == HSL_CN ? uikit::LanguageFont(HSL_CN) : uikit::LanguageFont(HSL_ENG);
    f.setPointSize(lang == HSL_CN ? 12 : 10);
    setFont(f);
    auto* row = new QHBoxLayout(this);
    FImage = new QLabel(this);
    FImage->setFixedSize(40, 40);
    FImage->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    FMemo = new QPlainTextEdit(this);
    FMemo->setReadOnly(true);
    FMemo->setFrameShape(QFrame::NoFrame);
    FMemo->viewport()->setAutoFillBackground(false);
    row->addWidget(FImage, 0, Qt::AlignTop);
    row->addWidget(FMemo, 1);
    resize(480, 240);
    FMemo->setAccessibleName(windowTitle());
}

void TPreViewHint::ShowHint(const std::string& text, int pictureNum) {
    // Any number but 1 is stored as 2, so Picture() reports only 0 (never shown), 1 or 2.
    FPicture = pictureNum == 1 ? 1 : 2;
    FMemo->setPlainText(uikit::Q(text));
    FImage->setPixmap(uikit::Icon(FPicture == 1 ? "warning" : "info").pixmap(32, 32));
    show();
    raise();
    activateWindow();
    repaint();
}

std::string TPreViewHint::Text() const { return uikit::S(FMemo->toPlainText()); }

}  // namespace zt
