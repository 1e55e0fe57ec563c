// TPreViewHint: the small progress and error window that every preview window shares.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include <string>

#include "common/language.h"

namespace zt {

class TPreViewHint : public QWidget {
    Q_OBJECT
public:
    explicit TPreViewHint(THS_Language lang, QWidget* parent = nullptr);
    // Shows the text with picture 1 (errors) or picture 2 (progress, any other number), without
    // modality, on top, painted at once.
    void ShowHint(const std::string& text, int pictureNum);
    std::string Text() const;
    int Picture() const { return FPicture; }

private:
    QLabel* FImage;
    QPlainTextEdit* FMemo;
    int FPicture = 0;
};

}  // namespace zt
