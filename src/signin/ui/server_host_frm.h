// The server address dialog: address and port, a connection test, and saving them when the server
// answers. The SSL choice is the stored one. The test runs as a job: the dialog stays responsive,
// its test and save buttons wait meanwhile, and Cancel closes it (the answer is then dropped).
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <string>

#include "platform/interfaces.h"
#include "protocol/job.h"
#include "signin/session.h"
#include "uikit/ui/qt_executor.h"

namespace zt {

class TSetServerHostFrm : public QDialog {
    Q_OBJECT
public:
    TSetServerHostFrm(QWidget* owner, const TWindowServices& services, int language);

    // The address box trimmed (put back) and the port converted; a bad port shows WLS_PortError.
    bool ReadFields();

    // The connection test, run on the job's thread (TRobotTcpClient's by default; tests replace it).
    // job: its stop, and its way to ask on the dialog's thread.
    using TConnectionTest = std::function<bool(const std::string& ip, int port, bool ssl, TJobControl& job)>;
    TConnectionTest FTest;
    bool Testing() const { return FTestJob.Running(); }
    void reject() override;

    std::string Ip;
    int Port = 0;
    int FHS_Language;
    TServerAddressTexts T;

    QLineEdit* edtIp;
    QLineEdit* edtPort;
    QPushButton* bbtConnect;
    QPushButton* bbtSave;
    QPushButton* BitBtn1;

private:
    // Tests Ip:Port as a job; its end shows the outcome and, with save, stores the address and
    // closes the dialog.
    void StartTest(bool save);

    TWindowServices FServices;
    TQtOwnerExecutor FExecutor{this};
    TJob FTestJob{FExecutor};
};

}  // namespace zt
