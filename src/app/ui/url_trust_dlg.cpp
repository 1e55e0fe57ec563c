/*
 * Builds the yes/no dialog for a URL's trust questions and connects TQtUrlQuestions to it. Each
 * question builds a dialog on the stack with the core's text, runs it modally with exec, and takes
 * Accepted as yes; the connection question also reads the "don't ask again" box. A refused token
 * opens no dialog and goes to the prompter as an error. All captions and button texts come from
 * TUrlTrustTexts for the language given at construction.
 */
#include "app/ui/url_trust_dlg.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

// With withDontAsk false, chbDontAsk stays null; only AskConnection reads it, and it always passes
// true.
TUrlTrustDlg::TUrlTrustDlg(QWidget* owner, int language, const std::string& text, bool withDontAsk) : QDialog(owner) {
    const TUrlTrustTexts t = TUrlTrustTexts::For(language);
    setObjectName("TUrlTrustDlg");
    setWindowTitle(Q(t.WLS_Caption));
    setAccessibleName(Q(t.WLS_Caption));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);  // the page's request comes while the client may be hidden
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));

    lbText = new QLabel(Q(text), this);
    lbText->setTextFormat(Qt::PlainText);  // a server's or a page's names are shown as they are
    lbText->setWordWrap(true);
    // The accessible name repeats the whole question, so a screen reader reads it when the label
    // is reached.
    lbText->setAccessibleName(lbText->text());
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(lbText);
    if (withDontAsk) {
        chbDontAsk = new QCheckBox(Q(t.WLS_DontAskAgain), this);
        chbDontAsk->setShortcut(QKeySequence(Qt::ALT | Qt::Key_D));
        lay->addWidget(chbDontAsk);
    }
    btnYes = new QPushButton(Q(t.WLS_Yes), this);
    btnNo = new QPushButton(Q(t.WLS_No), this);
    btnYes->setObjectName("btnYes");
    btnNo->setObjectName("btnNo");
    btnYes->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Y));
    btnNo->setShortcut(QKeySequence(Qt::ALT | Qt::Key_N));
    // Yes is not auto-default and No is the default, so Enter answers No even after focus moves to
    // Yes.
    btnYes->setAutoDefault(false);
    btnNo->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnYes);
    buttons->addWidget(btnNo);
    lay->addLayout(buttons);
    setMinimumWidth(380);
    connect(btnYes, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnNo, &QPushButton::clicked, this, &QDialog::reject);
    btnNo->setFocus();
    uikit::NameControls(this);
}

TQtUrlQuestions::TQtUrlQuestions(QWidget* owner, int language, Prompter& prompter)
    : FOwner(owner), FLanguage(language), FPrompter(prompter), T(TUrlTrustTexts::For(language)) {}

TUrlQuestions::TServerAnswer TQtUrlQuestions::AskConnection(const TServerId& from, const TServerId& to, int language) {
    // The dialog's captions use FLanguage; the language argument only goes into the question text.
    TUrlTrustDlg dlg(FOwner, FLanguage, ConnectionQuestionText(T, from, to, language), true);
    TServerAnswer a;
    a.Yes = dlg.exec() == QDialog::Accepted;
    // The box counts only with Yes: a ticked box followed by No or a closed dialog gives
    // DontAskAgain false.
    a.DontAskAgain = a.Yes && dlg.chbDontAsk->isChecked();
    return a;
}

bool TQtUrlQuestions::AskIdentity(const std::string& userName, const TServerId& server) {
    TUrlTrustDlg dlg(FOwner, FLanguage, IdentityQuestionText(T, userName, server), false);
    return dlg.exec() == QDialog::Accepted;
}

// The server argument is not used; every refusal shows the same caption and text.
void TQtUrlQuestions::TokenRefused(const TServerId&) { FPrompter.Error(T.WLS_Caption, T.WLS_TokenRefused); }

}  // namespace zt
