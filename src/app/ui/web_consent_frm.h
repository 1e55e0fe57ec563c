// The dialog of a web command's question (app/web_consent.h): its text, the list of what would be
// done, an optional "don't ask again" box, Yes and No. No is the default; closing it answers No.
#pragma once

#include <QDialog>

#include "app/web_consent.h"
#include "common/language.h"

class QCheckBox;
class QListWidget;

namespace zt {

class TWebConsentFrm : public QDialog {
    Q_OBJECT
public:
    TWebConsentFrm(const TConsentQuestion& question, THS_Language lang, QWidget* owner = nullptr);
    bool DontAskAgain() const;
    QListWidget* List() const { return FList; }

private:
    QListWidget* FList = nullptr;
    QCheckBox* FRemember = nullptr;
};

// Shows the question modally; true for Yes.
bool AskWebConsent(QWidget* owner, const TConsentQuestion& question, THS_Language lang, bool& dontAskAgain);

}  // namespace zt
