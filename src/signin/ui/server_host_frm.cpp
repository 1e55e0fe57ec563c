#include "signin/ui/server_host_frm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "signin/ui/server_trust_frm.h"
#include "uikit/ui/dialog_layout.h"
#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;
using uikit::S;

TSetServerHostFrm::TSetServerHostFrm(QWidget* owner, const TWindowServices& services, int language)
    : QDialog(owner), FHS_Language(language), T(ServerAddressTexts(language)), FServices(services) {
    setWindowTitle(Q(T.WLS_SetServerIp));
    uikit::ApplyLanguageFont(this, static_cast<THS_Language>(language));
    Ip = ClientConfig().ServerHost();
    Port = ClientConfig().ServerPort();

    auto* group = new QGroupBox(Q(T.WLS_SetServerInfo), this);
    edtIp = new QLineEdit(Q(Ip), group);
    edtPort = new QLineEdit(QString::number(Port), group);
    edtIp->setAccessibleName(Q(T.WLS_Address));
    edtPort->setAccessibleName(Q(T.WLS_Port));
    auto* note = new QLabel(Q(T.WLS_DefaltPort), group);
    note->setStyleSheet("color: grey;");
    note->setWordWrap(true);
    auto* form = new QFormLayout(group);
    form->addRow(Q(T.WLS_Address), edtIp);
    form->addRow(Q(T.WLS_Port), edtPort);
    form->addRow(note);

    bbtConnect = new QPushButton(Q(T.WLS_ConnectTest), this);
    bbtSave = new QPushButton(Q(T.WLS_SaveSetting), this);
    BitBtn1 = new QPushButton(Q(T.WLS_Cancel), this);
    bbtSave->setDefault(true);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(group);
    lay->addStretch(1);
    lay->addWidget(uikit::DialogButtons(this, {{bbtConnect, QDialogButtonBox::ActionRole},
                                               {bbtSave, QDialogButtonBox::AcceptRole},
                                               {BitBtn1, QDialogButtonBox::RejectRole}}));
    setMinimumWidth(360);

    // A TLS server whose certificate is not known yet: the user is asked once whether to trust it.
    FTest = [this, language](const std::string& ip, int port, bool ssl) {
        if (ServerConnectionTest(ip, port, ssl, language)) return true;
        return ssl && OfferServerTrust(ip, port, AskServerTrustIn(this, language)) &&
               ServerConnectionTest(ip, port, ssl, language);
    };
    connect(bbtConnect, &QPushButton::clicked, this, [this] {
        if (ReadFields()) TestServerAddress(Ip, Port, FHS_Language, *FServices.Prompt, FTest);
    });
    connect(bbtSave, &QPushButton::clicked, this, [this] {
        if (!ReadFields()) return;
        bool saved = SaveServerAddress(Ip, Port, FHS_Language, *FServices.Prompt, FTest);
        saved ? accept() : reject();
    });
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
    uikit::NameControls(this);
}

bool TSetServerHostFrm::ReadFields() {
    std::string ip;
    int port = 0;
    bool ok = ReadServerFields(S(edtIp->text()), S(edtPort->text()), ip, port);
    edtIp->setText(Q(ip));
    Ip = ip;
    if (!ok) {
        FServices.Prompt->Error(T.WLS_Hint, T.WLS_PortError);
        return false;
    }
    Port = port;
    return true;
}

}  // namespace zt
