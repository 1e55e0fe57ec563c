// The pages that the main window's work area hosts. Each feature's window library supplies a maker;
// main.cpp hands the makers to the main window, so the main window does not depend on the features.
#pragma once

#include <QWidget>

#include <functional>

#include "platform/interfaces.h"

namespace zt {

enum class TWorkPage { FileManager, BatchManager };

// Builds the page as a child of parent. services outlives the page.
using TWorkPageMaker = std::function<QWidget*(QWidget* parent, const TWindowServices& services)>;

}  // namespace zt
