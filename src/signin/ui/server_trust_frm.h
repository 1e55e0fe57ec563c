// The question whether to trust a server's certificate: what is wrong with it, the public key
// fingerprint to compare with the administrator's, and the Trust and Cancel buttons. The decision and
// its storing are TServerTrustQuestion / OfferServerTrust (signin/server_trust.h).
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>

#include "protocol/job.h"
#include "signin/server_trust.h"

namespace zt {

class TServerTrustFrm : public QDialog {
    Q_OBJECT
public:
    TServerTrustFrm(QWidget* owner, const TServerTrustQuestion& question, int language);

    QLabel* lbQuestion;
    QLineEdit* edtFingerprint;  // read-only, selectable: the key to compare
    QPushButton* btTrust;
    QPushButton* btCancel;
};

// The ask callback of OfferServerTrust for the dialogs: TServerTrustFrm, modal over owner.
std::function<bool(const TServerTrustQuestion&)> AskServerTrustIn(QWidget* owner, int language);
// The same, asked from a job whose owner's thread is owner's: the question shows there and the
// job waits for it; a cancelled job counts as a no.
std::function<bool(const TServerTrustQuestion&)> AskServerTrustFromJob(TJobControl& job, QWidget* owner, int language);

}  // namespace zt
