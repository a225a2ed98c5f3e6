// The window's QApplication, made at the largest scale at which the window
// fits on its screen (app/window_fit.h). Qt takes its scale
// (QT_SCALE_FACTOR) once, when the application is made, so a scale that
// does not fit is found with a window that is never shown, and the
// application is then made anew at the scale that fits.
#ifndef PELORIN_APP_QT_FITTING_APPLICATION_H_
#define PELORIN_APP_QT_FITTING_APPLICATION_H_

#include <QApplication>
#include <memory>

namespace pelorin::app {

// The application, at the scale asked for (QT_SCALE_FACTOR, the screen's
// own ratio) where the window fits, else at the largest that fits; that
// change is said on standard error. QT_SCALE_FACTOR then holds the scale
// used. `argc` and `argv` must outlive the application, as for QApplication.
std::unique_ptr<QApplication> MakeFittingApplication(int& argc, char** argv);

}  // namespace pelorin::app

#endif  // PELORIN_APP_QT_FITTING_APPLICATION_H_
