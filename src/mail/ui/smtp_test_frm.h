// The mail settings test window: the settings the administration page passed, editable, a send
// button and the log of the last attempt.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "common/language.h"
#include "mail/smtp_ex.h"
#include "mail/smtp_test_texts.h"
#include "platform/interfaces.h"
#include "protocol/job.h"
#include "uikit/ui/qt_executor.h"

namespace zt {

class TSmtpTestFrm : public QDialog {
    Q_OBJECT
public:
    TSmtpTestFrm(THS_Language lang, const TWindowServices& services, QWidget* parent = nullptr);

    void ParamInti(const std::string& txt);
    // The send button: the test runs as a job; TestEnded is emitted when it has ended.
    void SendTest();
    bool Running() const { return FJob.Running(); }
    bool IsOk() const { return FIsOkay; }
    const std::string& ErrorInfo() const { return FErrorInfo; }

    QLineEdit* edtHost = nullptr;
    QLineEdit* edtPort = nullptr;
    QLineEdit* edtUserName = nullptr;
    QLineEdit* edtPassword = nullptr;
    QComboBox* cbAuthenticationType = nullptr;
    QLineEdit* edtRecipients = nullptr;
    QLineEdit* edtSubject = nullptr;
    QPlainTextEdit* meBody = nullptr;
    QPushButton* btMailTest = nullptr;
    QPlainTextEdit* meLog = nullptr;

signals:
    void TestEnded();

private:
    THS_Language FLang;
    TWindowServices FServices;
    TSmtpTestFrmTexts T;
    bool FIsOkay = false;
    std::string FErrorInfo;
    TQtOwnerExecutor FExecutor{this};
    TJob FJob{FExecutor};
};

namespace mailui {
// Code 23: the window, modal; true when the last attempt passed.
bool TestMail(QWidget* owner, const TWindowServices& services, const std::string& params);
}  // namespace mailui

}  // namespace zt
