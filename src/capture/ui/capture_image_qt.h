// Our 24-bit pictures as Qt images.
#pragma once

#include <QImage>

#include "capture/image24.h"

namespace zt {

inline QImage ToQImage(const TImage24& img) {
    if (img.Empty()) return {};
    return QImage(img.Pixels.data(), img.Width, img.Height, img.Width * 3, QImage::Format_RGB888).copy();
}

}  // namespace zt
