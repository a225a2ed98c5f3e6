#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include "resources/board_palette.h"
#include "resources/pictures.h"

namespace pelorin::resources {
namespace {

// The colour of the tab page the picture lies on (Qt's default look: its
// button face 239 lightened by 4 %), so the board shows on the page itself
// and not on a rectangle of another shade.
const QColor kBackground(251, 251, 251);
const QColor kSilk(240, 240, 232);

void Chip(QPainter& p, QRectF body, int pins_per_side, const QString& label, bool four_sides) {
  p.setPen(Qt::NoPen);
  p.setBrush(kMetal);
  const double pitch_x = body.width() / (pins_per_side + 1);
  const double pitch_y = body.height() / (pins_per_side + 1);
  for (int i = 1; i <= pins_per_side; ++i) {
    p.drawRect(QRectF(body.left() + i * pitch_x - 1.5, body.top() - 6, 3, 6));
    p.drawRect(QRectF(body.left() + i * pitch_x - 1.5, body.bottom(), 3, 6));
    if (four_sides) {
      p.drawRect(QRectF(body.left() - 6, body.top() + i * pitch_y - 1.5, 6, 3));
      p.drawRect(QRectF(body.right(), body.top() + i * pitch_y - 1.5, 6, 3));
    }
  }
  p.setBrush(kChip);
  p.drawRect(body);
  p.setBrush(QColor(70, 70, 76));
  p.drawEllipse(QPointF(body.left() + 7, body.top() + 7), 2.5, 2.5);
  p.setPen(QColor(200, 200, 200));
  QFont font("Sans");
  font.setPixelSize(9);
  p.setFont(font);
  p.drawText(body, Qt::AlignCenter, label);
}

void PinHeader(QPainter& p, QPointF origin, int count, bool vertical) {
  for (int i = 0; i < count; ++i) {
    QPointF at = origin + (vertical ? QPointF(0, i * 12) : QPointF(i * 12, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20));
    p.drawRect(QRectF(at, QSizeF(12, 12)));
    p.setBrush(kCopper);
    p.drawRect(QRectF(at + QPointF(4, 4), QSizeF(4, 4)));
  }
}

}  // namespace

void DrawBoard(QPainter& p) {
  p.fillRect(QRectF(0, 0, kBoardWidth, kBoardHeight), kBackground);
  p.setRenderHint(QPainter::Antialiasing);

  // The board with its mounting holes.
  const QRectF board(18, 24, 352, 266);
  p.setPen(QPen(kBoardEdge, 3));
  p.setBrush(kBoard);
  p.drawRoundedRect(board, 10, 10);
  p.setPen(Qt::NoPen);
  for (QPointF hole :
       {board.topLeft() + QPointF(14, 14), board.topRight() + QPointF(-14, 14),
        board.bottomLeft() + QPointF(14, -14), board.bottomRight() + QPointF(-14, -14)}) {
    p.setBrush(kCopper);
    p.drawEllipse(hole, 7, 7);
    p.setBrush(kBackground);
    p.drawEllipse(hole, 4, 4);
  }

  // Traces from the adapter to the microcontroller: lines, not filled.
  p.setPen(QPen(kTrace, 2));
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < 4; ++i) {
    QPainterPath trace;
    trace.moveTo(138, 130 + i * 8);
    trace.lineTo(170, 130 + i * 8);
    trace.lineTo(190, 112 + i * 8);
    trace.lineTo(212, 112 + i * 8);
    p.drawPath(trace);
  }

  // USB connector at the left edge and the adapter chip beside it.
  p.setPen(QPen(QColor(120, 122, 126), 1));
  p.setBrush(kMetal);
  p.drawRect(QRectF(6, 120, 44, 40));
  p.setBrush(QColor(60, 60, 64));
  p.drawRect(QRectF(10, 130, 18, 20));
  Chip(p, QRectF(78, 122, 58, 40), 7, "USB\nadapter", false);

  // The microcontroller (44-pin package) and its crystal.
  Chip(p, QRectF(214, 84, 92, 92), 11, "AVR\n128K", true);
  p.setPen(QPen(QColor(150, 150, 150), 1));
  p.setBrush(kMetal);
  p.drawRoundedRect(QRectF(236, 204, 48, 18), 8, 8);
  p.setPen(QColor(60, 60, 60));
  QFont small("Sans");
  small.setPixelSize(8);
  p.setFont(small);
  p.drawText(QRectF(236, 204, 48, 18), Qt::AlignCenter, "16.000");

  // Headers, power LED and the reset button.
  PinHeader(p, QPointF(110, 240), 16, false);
  PinHeader(p, QPointF(336, 70), 10, true);
  p.setPen(Qt::NoPen);
  p.setBrush(kLed);
  p.drawEllipse(QPointF(72, 212), 5, 5);
  p.setBrush(QColor(60, 60, 60));
  p.drawRect(QRectF(62, 56, 26, 26));
  p.setBrush(QColor(200, 40, 40));
  p.drawEllipse(QPointF(75, 69), 8, 8);

  // Silk screen.
  p.setPen(kSilk);
  QFont title("Sans");
  title.setPixelSize(18);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRectF(110, 44, 200, 24), Qt::AlignLeft | Qt::AlignVCenter, "PELORIN");
  p.setFont(small);
  p.drawText(QRectF(56, 88, 40, 12), Qt::AlignCenter, "RESET");
  p.drawText(QRectF(80, 204, 40, 12), Qt::AlignLeft, "PWR");
  p.drawText(QRectF(110, 256, 200, 12), Qt::AlignLeft, "GND  VCC  PD0  PD1  PB0  PB1 ...");
}

QImage BoardImage(qreal ratio) {
  QImage image(qRound(kBoardWidth * ratio), qRound(kBoardHeight * ratio), QImage::Format_RGB888);
  image.setDevicePixelRatio(ratio);
  QPainter p(&image);
  DrawBoard(p);  // the painter works in the picture's own pixels
  p.end();
  return image;
}

void DrawIcon(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  // The board, turned a little so that it reads as an object.
  p.translate(kIconGrid / 2, kIconGrid / 2);
  p.rotate(-8);
  p.translate(-kIconGrid / 2, -kIconGrid / 2);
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

QImage IconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.scale(size / kIconGrid, size / kIconGrid);
  DrawIcon(p);
  p.end();
  return image;
}

}  // namespace pelorin::resources
