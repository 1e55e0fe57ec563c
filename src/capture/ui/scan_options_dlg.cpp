/*
 * Shows a modal form with three drop-down lists, filled from the scanner's lists of sources, modes
 * and resolutions and each preset to the setting's current value. Settings then hands back the
 * incoming settings with only those three fields taken from the boxes, so every other field passes
 * through unchanged.
 */
#include "capture/ui/scan_options_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>

#include "uikit/ui/uikit.h"

namespace zt {

using uikit::Q;

namespace {

// When current is not in the list, findText gives -1 and the box shows no selection, so its text
// reads empty. An empty list leaves the box disabled and empty.
QComboBox* Choices(const std::vector<std::string>& list, const std::string& current) {
    auto* box = new QComboBox;
    for (const auto& s : list) box->addItem(Q(s));
    box->setCurrentIndex(box->findText(Q(current)));
    box->setEnabled(!list.empty());
    return box;
}

}  // namespace

TScanOptionsDlg::TScanOptionsDlg(THS_Language lang, const TScanSettings& settings, QWidget* parent)
    : QDialog(parent), FIn(settings) {
    const TCaptureTexts t(lang);
    setWindowTitle(Q(t.OptCaption));
    uikit::ApplyLanguageFont(this, lang);
    auto* form = new QFormLayout(this);
    cbSource = Choices(settings.Sources, settings.Source);
    cbMode = Choices(settings.Modes, settings.Mode);
    cbResolution = Choices(settings.Resolutions, settings.Resolution);
    form->addRow(Q(t.OptSource), cbSource);
    form->addRow(Q(t.OptMode), cbMode);
    form->addRow(Q(t.OptResolution), cbResolution);
    cbSource->setAccessibleName(Q(t.OptSource));
    cbMode->setAccessibleName(Q(t.OptMode));
    cbResolution->setAccessibleName(Q(t.OptResolution));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(Q(t.OptOk));
    buttons->button(QDialogButtonBox::Cancel)->setText(Q(t.OptCancel));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    setMinimumWidth(320);
    uikit::NameControls(this);
}

// Starts from FIn, so fields this dialog does not show keep their incoming values.
TScanSettings TScanOptionsDlg::Settings() const {
    TScanSettings s = FIn;
    s.Source = uikit::S(cbSource->currentText());
    s.Mode = uikit::S(cbMode->currentText());
    s.Resolution = uikit::S(cbResolution->currentText());
    return s;
}

}  // namespace zt
