// The questions a web page's URL needs answered (app/entry_trust.h): a new server or language, and
// another user's identity. A thin dialog: the texts and the decision come from the core. "No" is the
// default button; Alt+Y answers yes, Alt+N no, Alt+D ticks "Don't ask again for this server".
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <string>

#include "app/entry_trust.h"
#include "platform/interfaces.h"

namespace zt {

class TUrlTrustDlg : public QDialog {
    Q_OBJECT
public:
    // withDontAsk: the dialog offers "Don't ask again for this server".
    TUrlTrustDlg(QWidget* owner, int language, const std::string& text, bool withDontAsk);

    QLabel* lbText;
    QCheckBox* chbDontAsk = nullptr;
    QPushButton* btnYes;
    QPushButton* btnNo;
};

// The questions asked with TUrlTrustDlg; a refused token is reported through the prompter.
class TQtUrlQuestions : public TUrlQuestions {
public:
    TQtUrlQuestions(QWidget* owner, int language, Prompter& prompter);
    TServerAnswer AskConnection(const TServerId& from, const TServerId& to, int language) override;
    bool AskIdentity(const std::string& userName, const TServerId& server) override;
    void TokenRefused(const TServerId& server) override;

private:
    QWidget* FOwner;
    int FLanguage;
    Prompter& FPrompter;
    TUrlTrustTexts T;
};

}  // namespace zt
