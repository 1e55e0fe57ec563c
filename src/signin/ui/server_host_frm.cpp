/*
 * Builds the server address dialog and runs its connection test as a job. The test and save
 * buttons both go through ReadFields first. StartTest then disables them and runs FTest on the
 * job's thread with the address and port just read and the stored SSL choice. Back on the dialog's
 * thread, the job's end re-enables the buttons and hands the known outcome to TestServerAddress or
 * SaveServerAddress. Cancel cancels the job, so a late answer is dropped.
 */
#include "signin/ui/server_host_frm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "common/clientconfig.h"
#include "protocol/job_request.h"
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
    // Ip and Port start from the stored configuration; only ReadFields replaces them.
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
    // The connection attempts are left at once when the job is cancelled (the dialog closing).
    FTest = [this, language](const std::string& ip, int port, bool ssl, TJobControl& job) {
        // attempt runs the blocking test through RequestUntilStopped, so a stop leaves it at once.
        // A stopped attempt gives no value, which counts as a failure.
        auto attempt = [&] {
            return RequestUntilStopped<bool>(
                       job.Stop(), [ip, port, ssl, language] { return ServerConnectionTest(ip, port, ssl, language); })
                .value_or(false);
        };
        if (attempt()) return true;
        // Only TLS gets a second try. After the first attempt fails, the certificate question is
        // asked on the dialog's thread, and the test runs again only if OfferServerTrust returns
        // true.
        if (!ssl || job.Cancelled()) return false;
        return OfferServerTrust(ip, port, AskServerTrustFromJob(job, this, language), job.Stop()) && attempt();
    };
    FTestJob.Name = "server address test";
    connect(bbtConnect, &QPushButton::clicked, this, [this] {
        if (ReadFields()) StartTest(false);
    });
    connect(bbtSave, &QPushButton::clicked, this, [this] {
        if (ReadFields()) StartTest(true);
    });
    connect(BitBtn1, &QPushButton::clicked, this, &TSetServerHostFrm::reject);
    uikit::NameControls(this);
}

void TSetServerHostFrm::StartTest(bool save) {
    // This is ignored while a test runs, although both buttons are disabled for that time as well.
    if (FTestJob.Running()) return;
    bbtConnect->setEnabled(false);
    bbtSave->setEnabled(false);
    // The worker writes the result into this shared bool, and OnEnd reads it after the job has
    // ended.
    auto ok = std::make_shared<bool>(false);
    FTestJob.OnEnd = [this, ok, save](const TJobEnd& end) {
        bbtConnect->setEnabled(true);
        bbtSave->setEnabled(true);
        if (end.Code == JR_Cancelled) return;
        // The outcome is known: the shared steps show it (and store the address when saving).
        auto known = [ok](const std::string&, int, bool) { return *ok; };
        if (!save) {
            TestServerAddress(Ip, Port, FHS_Language, *FServices.Prompt, known);
            return;
        }
        // A failed save closes through QDialog::reject rather than this class's override, so no
        // cancel is made on the finished job.
        SaveServerAddress(Ip, Port, FHS_Language, *FServices.Prompt, known) ? accept() : QDialog::reject();
    };
    // FTest, Ip, Port and the SSL choice are copied at start, so edits made during the test do not
    // change what is tested. A null FTest counts as a failure.
    FTestJob.Start([test = FTest, ok, ip = Ip, port = Port, ssl = ClientConfig().IsSSL()](TJobControl& job) {
        *ok = test && test(ip, port, ssl, job);
        return job.Cancelled() ? TJobEnd{JR_Cancelled, ""} : TJobEnd{};
    });
}

void TSetServerHostFrm::reject() {
    // A test on its way is given up: its answer is dropped.
    FTestJob.Cancel();
    QDialog::reject();
}

bool TSetServerHostFrm::ReadFields() {
    std::string ip;
    int port = 0;
    // The address comes back even when the port is bad: it is put into the box and kept in Ip,
    // while Port keeps its old value.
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
