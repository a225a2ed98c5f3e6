// Draws the program's icon for the desktop: the board seen from above (a
// green board, its microcontroller and USB connector), square, transparent
// around the board.
//   pelorin-draw-icon SIZE OUT.png
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "resources/board_palette.h"

#include <cstdlib>

namespace {

using namespace pelorin::resources;

// The drawing is laid out on a 256 x 256 grid and scaled to the size asked for.
constexpr double kGrid = 256;
constexpr int kMinSize = 16;
constexpr int kMaxSize = 1024;

void Draw(QPainter& p) {
  // The board, turned a little so that it reads as an object.
  p.translate(kGrid / 2, kGrid / 2);
  p.rotate(-8);
  p.translate(-kGrid / 2, -kGrid / 2);
  const QRectF board(34, 40, 196, 176);
  p.setPen(QPen(kBoardEdge, 6));
  p.setBrush(kBoard);
  p.drawRoundedRect(board, 18, 18);

  // Traces from the connector to the chip.
  p.setPen(QPen(kTrace, 6, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) p.drawLine(QPointF(60, 106 + i * 22), QPointF(104, 106 + i * 22));

  // USB connector over the left edge.
  p.setPen(QPen(QColor(120, 122, 126), 3));
  p.setBrush(kMetal);
  p.drawRect(QRectF(12, 96, 48, 64));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 60, 64));
  p.drawRect(QRectF(20, 110, 22, 36));

  // The microcontroller with pins on four sides.
  const QRectF chip(110, 76, 100, 100);
  p.setBrush(kCopper);
  constexpr int kPins = 5;
  const double pitch = chip.width() / (kPins + 1);
  for (int i = 1; i <= kPins; ++i) {
    const double at = i * pitch - 4;
    p.drawRect(QRectF(chip.left() + at, chip.top() - 12, 8, 12));
    p.drawRect(QRectF(chip.left() + at, chip.bottom(), 8, 12));
    p.drawRect(QRectF(chip.left() - 12, chip.top() + at, 12, 8));
    p.drawRect(QRectF(chip.right(), chip.top() + at, 12, 8));
  }
  p.setBrush(kChip);
  p.drawRoundedRect(chip, 6, 6);
  p.setBrush(QColor(80, 80, 88));
  p.drawEllipse(QPointF(chip.left() + 16, chip.top() + 16), 7, 7);

  // Power LED.
  p.setBrush(kLed);
  p.drawEllipse(QPointF(70, 192), 9, 9);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int size = std::atoi(argv[1]);
  if (size < kMinSize || size > kMaxSize) return 2;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / kGrid, size / kGrid);
  Draw(p);
  p.end();
  return image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
