// The server address dialog: address and port, a connection test, and saving them when the server
// answers. The SSL choice is the stored one.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <string>

#include "platform/interfaces.h"
#include "signin/session.h"

namespace zt {

class TSetServerHostFrm : public QDialog {
    Q_OBJECT
public:
    TSetServerHostFrm(QWidget* owner, const TWindowServices& services, int language);

    // The address box trimmed (put back) and the port converted; a bad port shows WLS_PortError.
    bool ReadFields();

    // The connection test (TRobotTcpClient's by default; tests replace it).
    std::function<bool(const std::string& ip, int port, bool ssl)> FTest;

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
    TWindowServices FServices;
};

}  // namespace zt
