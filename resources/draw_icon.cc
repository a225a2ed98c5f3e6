// Writes the desktop icon, as the window draws it, at one size or as SVG;
// and the Start tab's board at a pixel ratio (for the Windows window, which
// loads it as a bitmap: scripts/draw-windows-pictures).
//   pelorin-draw-icon SIZE OUT.png
//   pelorin-draw-icon svg OUT.svg
//   pelorin-draw-icon board RATIO OUT.bmp
#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <QSvgGenerator>

#include <cstdlib>
#include <cstring>

#include "resources/pictures.h"

namespace {

using pelorin::resources::kIconGrid;

constexpr int kMinSize = 16;
constexpr int kMaxSize = 1024;

bool WriteSvg(const QString& path) {
  QSvgGenerator svg;
  svg.setFileName(path);
  svg.setSize(QSize(static_cast<int>(kIconGrid), static_cast<int>(kIconGrid)));
  svg.setViewBox(QRectF(0, 0, kIconGrid, kIconGrid));
  svg.setTitle("Pelorin");
  svg.setDescription("The Pelorin board seen from above");
  QPainter p;
  if (!p.begin(&svg)) return false;
  pelorin::resources::DrawIcon(p);
  return p.end();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "board") == 0) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const double ratio = std::atof(argv[2]);
    if (ratio < 1 || ratio > 4) return 2;
    return pelorin::resources::BoardImage(ratio)
                   .convertToFormat(QImage::Format_RGB888)
                   .save(QString::fromLocal8Bit(argv[3]), "BMP")
               ? 0
               : 1;
  }
  if (argc != 3) return 2;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[2]);
  if (std::strcmp(argv[1], "svg") == 0) return WriteSvg(out) ? 0 : 1;
  const int size = std::atoi(argv[1]);
  if (size < kMinSize || size > kMaxSize) return 2;
  return pelorin::resources::IconImage(size).save(out) ? 0 : 1;
}
