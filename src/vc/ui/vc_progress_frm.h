// The progress of the transfers of one operation (check-out, check-in, latest versions) with a
// Cancel that stops the running transfer after its current block and skips the rest.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "common/language.h"
#include "vc/breakable_vc_server.h"

namespace zt {

class TVcProgressFrm : public QWidget {
    Q_OBJECT
public:
    // Hooks into server: shown when its first transfer starts; Cancel breaks it.
    TVcProgressFrm(TBreakableVcServer& server, THS_Language lang, const QString& caption, QWidget* parent = nullptr);
    ~TVcProgressFrm() override;

    QPushButton* CancelButton() const { return FCancel; }
    QProgressBar* Bar() const { return FBar; }

signals:
    // After the bar moved (tests act on it).
    void Progressed(qint64 all, qint64 done);

private:
    TBreakableVcServer& FServer;
    QLabel* FFile = nullptr;
    QProgressBar* FBar = nullptr;
    QPushButton* FCancel = nullptr;
};

}  // namespace zt
