/*
 * Measures an unshown window under a first QApplication and returns that application when its
 * scale fits. Otherwise it works out a new factor, destroys the first, and makes a second that
 * reads the factor from the environment. Callers create their widgets only after this returns.
 */
#include "app/qt/fitting_application.h"

#include <QScreen>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/qt/window.h"
#include "app/window_fit.h"

namespace pelorin::app {

std::unique_ptr<QApplication> MakeFittingApplication(int& argc, char** argv) {
  auto application = std::make_unique<QApplication>(argc, argv);
  double chosen = 0;
  double factor = 1;
  {
    // A window that is never shown, for its size and its screen.
    const qt::Window probe;
    const QScreen* screen = probe.screen();
    if (screen == nullptr) return application;
    const double ratio = screen->devicePixelRatio();
    const QRect room = screen->availableGeometry();
    const Extent room_pixels = {static_cast<int>(std::floor(room.width() * ratio)),
                                static_cast<int>(std::floor(room.height() * ratio))};
    chosen = ScaleThatFits(ratio, probe.SizeAtScaleOne(), kFrameAllowance, room_pixels);
    if (chosen == ratio) return application;
    std::fprintf(
        stderr, "pelorin: %s\n",
        ScaleChangeText(ratio, chosen, probe.SizeAtScaleOne(), kFrameAllowance, room_pixels)
            .c_str());
    // Qt's own factor times the screen's: only Qt's can change.
    if (const char* asked = std::getenv("QT_SCALE_FACTOR"); asked != nullptr) {
      const double value = std::atof(asked);
      if (value > 0) factor = value;
    }
    // With a factor of 1.5, a ratio of 3 and a chosen scale of 2, the screen's own share is 2 and
    // the new factor is 1.5 * 2 / 3 = 1.
    factor = factor * chosen / ratio;
  }
  // Only one QApplication may exist at a time, and its widgets must go first; the probe ended with
  // its block.
  application.reset();
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", factor);
  ::setenv("QT_SCALE_FACTOR", text, 1);
  return std::make_unique<QApplication>(argc, argv);
}

}  // namespace pelorin::app
