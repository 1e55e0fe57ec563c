/*
 * Builds the consent dialog from a TConsentQuestion and runs it modally. The constructor lays out
 * the text, a read-only list of what would be done, the optional remember box, and Yes and No;
 * AskWebConsent reports the answer and the box's state.
 */
#include "app/ui/web_consent_frm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

TWebConsentFrm::TWebConsentFrm(const TConsentQuestion& q, THS_Language lang, QWidget* owner) : QDialog(owner) {
    setWindowTitle(Q(q.Caption));
    uikit::ApplyLanguageFont(this, lang);
    auto* root = new QVBoxLayout(this);
    auto* text = new QLabel(Q(q.Text));
    text->setWordWrap(true);
    root->addWidget(text);
    FList = new QListWidget;
    // Items appear in the question's order; an empty Items gives an empty list.
    for (const auto& item : q.Items) FList->addItem(Q(item));
    FList->setAccessibleName(Q(q.ListName));
    // With NoSelection the list can only be read, not picked from.
    FList->setSelectionMode(QAbstractItemView::NoSelection);
    root->addWidget(FList, 1);
    // The box exists only when RememberText is non-empty; otherwise FRemember stays null.
    if (!q.RememberText.empty()) {
        FRemember = new QCheckBox(Q(q.RememberText));
        root->addWidget(FRemember);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* yes = new QPushButton(Q(q.YesText));
    auto* no = new QPushButton(Q(q.NoText));
    yes->setAutoDefault(false);
    no->setDefault(true);  // Enter does not agree by accident
    buttons->addWidget(yes);
    buttons->addWidget(no);
    root->addLayout(buttons);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    resize(520, 320);
    uikit::NameControls(this);
}

// The null check makes a dialog without the box answer false.
bool TWebConsentFrm::DontAskAgain() const { return FRemember && FRemember->isChecked(); }

bool AskWebConsent(QWidget* owner, const TConsentQuestion& question, THS_Language lang, bool& dontAskAgain) {
    TWebConsentFrm frm(question, lang, owner);
    const bool yes = frm.exec() == QDialog::Accepted;
    // "Don't ask again" is reported only with Yes; a tick followed by No or Escape is dropped.
    dontAskAgain = yes && frm.DontAskAgain();
    return yes;
}

}  // namespace zt
