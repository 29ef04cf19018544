// Draws the service's two tray pictures: a chip of droplet chambers lit in the instrument's
// channel colours, and the same chip greyed out with a bar across it for an instrument that is not
// usable. kelvo_draw_icons <folder> writes "icon.png" and "icon_disabled.png" there; the pictures
// in app/resources were made with it.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <array>
#include <iostream>

namespace {

constexpr int size = 64;

QColor grey(const QColor& colour) {
  const int level = qGray(colour.rgb());
  return QColor(level, level, level, colour.alpha());
}

QImage drawIcon(bool disabled) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto tone = [disabled](const QColor& colour) { return disabled ? grey(colour) : colour; };

  // The instrument's housing.
  QPainterPath housing;
  housing.addRoundedRect(QRectF(2, 2, size - 4, size - 4), 12, 12);
  painter.fillPath(housing, tone(QColor(18, 58, 82)));

  // The chip with its four chambers of droplets, each chamber in the colour of one channel.
  painter.setPen(QPen(tone(QColor(230, 236, 240)), 2.5));
  painter.setBrush(tone(QColor(32, 86, 112)));
  painter.drawRoundedRect(QRectF(10, 10, 44, 44), 5, 5);
  const std::array<QColor, 4> channels{QColor(40, 140, 255), QColor(60, 220, 120), QColor(255, 200, 40),
                                       QColor(255, 70, 60)};
  painter.setPen(Qt::NoPen);
  for (int chamber = 0; chamber < 4; ++chamber) {
    const double left = 15 + (chamber % 2) * 18.5;
    const double top = 15 + (chamber / 2) * 18.5;
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) {
        painter.setBrush(tone(channels[chamber]));
        painter.drawEllipse(QPointF(left + 2.5 + column * 5.5, top + 2.5 + row * 5.5), 2.2, 2.2);
      }
    }
  }

  if (disabled) {
    painter.setPen(QPen(QColor(200, 30, 30), 7, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(12, 52), QPointF(52, 12));
  }
  return image;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::cerr << "usage: kelvo_draw_icons <folder>\n";
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const bool written = drawIcon(false).save(folder + "/icon.png") && drawIcon(true).save(folder + "/icon_disabled.png");
  if (!written) std::cerr << "could not write the pictures into " << argv[1] << "\n";
  return written ? 0 : 1;
}
