// "With Dialog": our own small dialog over the scanner's options (source, mode, resolution).
#pragma once

#include <QDialog>

#include "capture/capture_texts.h"
#include "capture/scanner.h"

class QComboBox;

namespace zt {

class TScanOptionsDlg : public QDialog {
    Q_OBJECT
public:
    TScanOptionsDlg(THS_Language lang, const TScanSettings& settings, QWidget* parent = nullptr);
    // The choices made; options the scanner lacks stay empty.
    TScanSettings Settings() const;

private:
    TScanSettings FIn;
    QComboBox *cbSource, *cbMode, *cbResolution;
};

}  // namespace zt
