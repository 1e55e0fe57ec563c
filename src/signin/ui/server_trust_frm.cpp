/*
 * Shows the certificate trust question as a modal dialog and makes the ask callbacks for
 * OfferServerTrust. One callback opens the dialog at once over its owner. The other posts the
 * question from a job's thread to the owner's thread and blocks the job until it is answered. Only
 * Trust, which accepts, counts as yes.
 */
#include "signin/ui/server_trust_frm.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

TServerTrustFrm::TServerTrustFrm(QWidget* owner, const TServerTrustQuestion& question, int language) : QDialog(owner) {
    const TServerTrustTexts t = TServerTrustTexts::For(language);
    setWindowTitle(Q(t.Caption));
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));

    lbQuestion = new QLabel(Q(question.Text(t)), this);
    lbQuestion->setWordWrap(true);
    edtFingerprint = new QLineEdit(Q(question.Pin), this);
    edtFingerprint->setReadOnly(true);
    edtFingerprint->setAccessibleName(Q(t.FingerprintLabel));
    // The box is made wide enough for the whole pin plus a margin, so the key can be compared
    // without scrolling.
    edtFingerprint->setMinimumWidth(edtFingerprint->fontMetrics().horizontalAdvance(Q(question.Pin)) + 16);
    auto* form = new QFormLayout;
    form->addRow(Q(t.FingerprintLabel), edtFingerprint);

    btTrust = new QPushButton(Q(t.TrustButton), this);
    btCancel = new QPushButton(Q(t.CancelButton), this);
    btCancel->setDefault(true);  // trusting takes a deliberate choice
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(lbQuestion);
    lay->addLayout(form);
    lay->addStretch(1);
    lay->addWidget(uikit::DialogButtons(
        this, {{btTrust, QDialogButtonBox::AcceptRole}, {btCancel, QDialogButtonBox::RejectRole}}));
    setMinimumWidth(460);

    connect(btTrust, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    uikit::NameControls(this);
}

std::function<bool(const TServerTrustQuestion&)> AskServerTrustIn(QWidget* owner, int language) {
    return [owner, language](const TServerTrustQuestion& q) {
        TServerTrustFrm dlg(owner, q, language);
        // exec runs a nested event loop. Closing the window rejects it, which is also a no.
        return dlg.exec() == QDialog::Accepted;
    };
}

std::function<bool(const TServerTrustQuestion&)> AskServerTrustFromJob(TJobControl& job, QWidget* owner, int language) {
    return [&job, owner, language](const TServerTrustQuestion& q) {
        // job is captured by reference, so this callback must not outlive the job control. q is
        // copied into the posted work because it lives on the job's thread.
        return job.Ask<bool>([owner, language, q] { return AskServerTrustIn(owner, language)(q); }, false);
    };
}

}  // namespace zt
