/*
 * Builds the mail settings test dialog and runs one send per button press as a background job, so
 * the window keeps responding while the server is contacted. ParamInti fills the fields from a
 * settings text through SmtpTestFieldsFromParams. SendTest gathers the fields into TSmtpTestFields
 * and hands them to RunSmtpTest on the job. The job's end handler shows the log, keeps the outcome
 * and emits TestEnded. TestMail opens the dialog modally and reports whether the last attempt
 * passed.
 */
#include "mail/ui/smtp_test_frm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <memory>

#include "common/clientconfig.h"
#include "signin/ui/server_trust_frm.h"
#include "uikit/ui/colours.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;
using uikit::S;

TSmtpTestFrm::TSmtpTestFrm(THS_Language lang, const TWindowServices& services, QWidget* parent)
    : QDialog(parent), FLang(lang), FServices(services), T(TSmtpTestFrmTexts::For(lang)) {
    uikit::ApplyLanguageFont(this, lang);
    setWindowTitle(Q(T.Caption));
    resize(781, 508);
    uikit::UseWhiteBackground(this);

    auto* gbSMTP = new QGroupBox(Q(T.SmtpGroup), this);
    auto* form = new QFormLayout(gbSMTP);
    edtHost = new QLineEdit(gbSMTP);
    edtPort = new QLineEdit(QStringLiteral("25"), gbSMTP);
    edtUserName = new QLineEdit(gbSMTP);
    edtPassword = new QLineEdit(gbSMTP);
    edtPassword->setEchoMode(QLineEdit::Password);
    cbAuthenticationType = new QComboBox(gbSMTP);
    for (const auto& c : T.AuthChoices) cbAuthenticationType->addItem(Q(c));
    // Index 1 is the second authentication choice, Default, which matches AuthChoice's default of
    // 1 in TSmtpTestFields.
    cbAuthenticationType->setCurrentIndex(1);
    form->addRow(Q(T.HostLabel), edtHost);
    form->addRow(Q(T.PortLabel), edtPort);
    form->addRow(Q(T.UserLabel), edtUserName);
    form->addRow(Q(T.PasswordLabel), edtPassword);
    form->addRow(Q(T.AuthLabel), cbAuthenticationType);
    edtHost->setAccessibleName(Q(T.HostLabel));
    edtPort->setAccessibleName(Q(T.PortLabel));
    edtUserName->setAccessibleName(Q(T.UserLabel));
    edtPassword->setAccessibleName(Q(T.PasswordLabel));
    cbAuthenticationType->setAccessibleName(Q(T.AuthLabel));

    auto* gbMailTest = new QGroupBox(Q(T.TestGroup), this);
    auto* tform = new QFormLayout(gbMailTest);
    edtRecipients = new QLineEdit(gbMailTest);
    edtSubject = new QLineEdit(gbMailTest);
    meBody = new QPlainTextEdit(gbMailTest);
    btMailTest = new QPushButton(Q(T.SendButton), gbMailTest);
    tform->addRow(Q(T.RecipientsLabel), edtRecipients);
    tform->addRow(Q(T.SubjectLabel), edtSubject);
    tform->addRow(Q(T.BodyLabel), meBody);
    auto* sendRow = new QHBoxLayout;
    sendRow->addStretch(1);
    sendRow->addWidget(btMailTest);
    tform->addRow(sendRow);
    edtRecipients->setAccessibleName(Q(T.RecipientsLabel));
    edtSubject->setAccessibleName(Q(T.SubjectLabel));
    meBody->setAccessibleName(Q(T.BodyLabel));

    auto* gbMemo = new QGroupBox(Q(T.LogGroup), this);
    auto* ml = new QVBoxLayout(gbMemo);
    meLog = new QPlainTextEdit(gbMemo);
    meLog->setReadOnly(true);
    meLog->setAccessibleName(Q(T.LogGroup));
    ml->addWidget(meLog);

    auto* left = new QVBoxLayout;
    left->addWidget(gbSMTP);
    left->addWidget(gbMailTest, 1);
    auto* lay = new QHBoxLayout(this);
    lay->addLayout(left, 1);
    lay->addWidget(gbMemo, 1);
    connect(btMailTest, &QPushButton::clicked, this, &TSmtpTestFrm::SendTest);
    FJob.Name = "mail test";
    uikit::NameControls(this);
}

void TSmtpTestFrm::ParamInti(const std::string& txt) {
    const TSmtpTestFields f = SmtpTestFieldsFromParams(txt, FLang);
    edtHost->setText(Q(f.Host));
    edtPort->setText(Q(f.PortText));
    edtUserName->setText(Q(f.UserName));
    edtPassword->setText(Q(f.Password));
    // AuthChoice is used directly as the combo index, so its 0, 1 and 2 must keep the order of
    // T.AuthChoices.
    cbAuthenticationType->setCurrentIndex(f.AuthChoice);
    edtRecipients->setText(Q(f.Recipients));
    edtSubject->setText(Q(f.Subject));
    meBody->setPlainText(Q(f.Body));
    // A long value opens at its start, as typed, not scrolled to its end.
    for (QLineEdit* e : {edtHost, edtUserName, edtRecipients, edtSubject}) e->setCursorPosition(0);
}

void TSmtpTestFrm::SendTest() {
    FErrorInfo.clear();
    TSmtpTestFields f;
    f.Host = S(edtHost->text());
    f.PortText = S(edtPort->text());
    f.UserName = S(edtUserName->text());
    f.Password = S(edtPassword->text());
    const int choice = cbAuthenticationType->currentIndex();
    // currentIndex is -1 when nothing is selected; that case falls back to 1, the default
    // authentication.
    f.AuthChoice = choice < 0 ? 1 : choice;
    f.Recipients = S(edtRecipients->text());
    f.Subject = S(edtSubject->text());
    f.Body = S(meBody->toPlainText());
    // A press while a job still runs is ignored; the fields read above are then dropped.
    if (FJob.Running()) return;
    // The exchange with the mail server is a job: the window stays responsive, and closing it
    // stops the exchange.
    auto result = std::make_shared<TSmtpTestResult>();
    const THS_Language lang = FLang;
    btMailTest->setEnabled(false);
    // The job body fills result and this handler reads it; the shared pointer keeps it alive for
    // both lambdas, whichever runs last.
    FJob.OnEnd = [this, result](const TJobEnd&) {
        btMailTest->setEnabled(true);
        // On a port error only the hint box appears: the log and FIsOkay keep their previous
        // values, while FErrorInfo was already cleared at the start of SendTest.
        if (result->PortError) {
            FServices.Prompt->Error(T.WLS_Hint, T.WLS_Port);
            emit TestEnded();
            return;
        }
        FIsOkay = result->IsOk;
        FErrorInfo = result->ErrorInfo;
        meLog->setPlainText(Q(result->Log));
        emit TestEnded();
    };
    // A mail server whose certificate cannot be verified is asked about here, on this window's
    // thread, while the job waits.
    FJob.Start([this, f, lang, result](TJobControl& job) {
        *result = RunSmtpTest(f, lang, job.Stop(), AskServerTrustFromJob(job, this, lang));
        // The job's end reason mirrors the test: JR_Ok only when IsOk, with ErrorInfo as its text.
        return TJobEnd{result->IsOk ? JR_Ok : JR_Failed, result->ErrorInfo};
    });
}

namespace mailui {

// The dialog lives on the stack and exec blocks until it closes; IsOk then reports the last
// finished attempt, or false when none was made.
bool TestMail(QWidget* owner, const TWindowServices& services, const std::string& params) {
    TSmtpTestFrm frm(ClientConfig().SysLanguage(), services, owner);
    frm.ParamInti(params);
    frm.exec();
    return frm.IsOk();
}

}  // namespace mailui

}  // namespace zt
