// Draws the installation's pictures and tray animation icons:
//   dist/QZ1.Jpg, dist/QZ4.Jpg, dist/KRT.Jpg           (title panel pictures)
//   dist/icons/detect_0.png .. detect_6.png            (7 frames, 32 x 32)
//   dist/icons/download_0.png .. download_7.png        (8 frames, 32 x 32)
// Built and run by scripts/make_artwork.sh; everything is drawn here.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

constexpr int kPictureWidth = 160;
constexpr int kPictureHeight = 120;
const QColor kNavy(20, 45, 95);
const QColor kSteel(90, 120, 160);
const QColor kAmber(245, 170, 30);

QImage NewPicture(const QColor& top, const QColor& bottom)
{
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, kPictureHeight);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(image.rect(), gradient);
    return image;
}

// A handheld wand: a rounded body with a steel tip, tilted by angle degrees.
void DrawWand(QPainter& p, QPointF tip, qreal angle, qreal scale)
{
    p.save();
    p.translate(tip);
    p.rotate(angle);
    p.scale(scale, scale);
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(kNavy);
    p.drawRoundedRect(QRectF(-7, -60, 14, 52), 5, 5);
    p.setBrush(QColor(200, 205, 215));
    p.drawRoundedRect(QRectF(-4, -10, 8, 10), 2, 2);
    p.setBrush(kAmber);
    p.drawEllipse(QPointF(0, -48), 2.5, 2.5);
    p.restore();
}

// A checkpoint button: a steel disc in a dark bezel.
void DrawButton(QPainter& p, QPointF centre, qreal radius)
{
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(60, 60, 60));
    p.drawEllipse(centre, radius + 3, radius + 3);
    QRadialGradient shine(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
    shine.setColorAt(0, QColor(235, 238, 242));
    shine.setColorAt(1, QColor(120, 125, 135));
    p.setBrush(shine);
    p.drawEllipse(centre, radius, radius);
}

void DrawCaption(QPainter& p, const QString& text, const QRect& box, int pixelSize, const QColor& colour)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(true);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
}

QImage PictureWandAtButton()
{
    QImage image = NewPicture(QColor(220, 232, 245), QColor(150, 175, 210));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawButton(p, QPointF(52, 84), 14);
    DrawWand(p, QPointF(58, 74), 35, 1.0);
    p.setPen(QPen(kAmber, 2));
    for (int ring = 0; ring < 3; ++ring)
        p.drawArc(QRectF(34 - ring * 7, 66 - ring * 7, 36 + ring * 14, 36 + ring * 14), 200 * 16, 60 * 16);
    DrawCaption(p, QStringLiteral("QZ"), QRect(84, 20, 70, 50), 34, kNavy);
    return image;
}

QImage PictureDownloader()
{
    QImage image = NewPicture(QColor(235, 235, 228), QColor(175, 180, 170));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The cradle with its status lamp and the cable to the PC.
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(QColor(55, 60, 70));
    p.drawRoundedRect(QRectF(20, 78, 120, 28), 6, 6);
    p.setBrush(QColor(40, 200, 80));
    p.drawEllipse(QPointF(122, 92), 4, 4);
    p.setPen(QPen(QColor(30, 30, 30), 3));
    p.setBrush(Qt::NoBrush);
    QPainterPath cable(QPointF(140, 96));
    cable.cubicTo(QPointF(155, 96), QPointF(150, 60), QPointF(158, 40));
    p.drawPath(cable);
    DrawWand(p, QPointF(70, 84), 0, 1.0);
    return image;
}

QImage PictureRoute()
{
    QImage image = NewPicture(kNavy, QColor(10, 20, 45));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A patrol route through four checkpoints.
    const QPointF points[] = {{18, 100}, {52, 78}, {96, 96}, {140, 70}};
    p.setPen(QPen(QColor(255, 255, 255, 140), 2, Qt::DashLine));
    p.drawPolyline(points, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    for (const QPointF& point : points)
        p.drawEllipse(point, 5, 5);
    DrawCaption(p, QStringLiteral("KRT"), QRect(0, 8, kPictureWidth, 56), 40, QColor(240, 244, 250));
    return image;
}

QImage NewIcon()
{
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    return icon;
}

// Detecting: the wand with waves sweeping outwards, one more each frame.
QImage DetectFrame(int frame)
{
    QImage icon = NewIcon();
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    DrawWand(p, QPointF(10, 30), 20, 0.42);
    const int waves = frame % 4;
    const qreal sweep = frame * 12.0;
    for (int ring = 0; ring <= waves; ++ring) {
        QColor wave = kAmber;
        wave.setAlpha(255 - ring * 50);
        p.setPen(QPen(wave, 2));
        const qreal r = 6 + ring * 5;
        p.drawArc(QRectF(14 - r, 16 - r, 2 * r, 2 * r), int((10 + sweep) * 16), 60 * 16);
    }
    return icon;
}

// Downloading: an arrow falling into a tray, with a bar that fills.
QImage DownloadFrame(int frame)
{
    QImage icon = NewIcon();
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(55, 60, 70));
    p.drawRoundedRect(QRectF(3, 22, 26, 8), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 200, 80));
    p.drawRect(QRectF(5, 25, 22.0 * (frame + 1) / 8, 3));
    const qreal y = 2 + frame * 1.6;
    QPainterPath arrow;
    arrow.moveTo(13, y);
    arrow.lineTo(19, y);
    arrow.lineTo(19, y + 7);
    arrow.lineTo(24, y + 7);
    arrow.lineTo(16, y + 14);
    arrow.lineTo(8, y + 7);
    arrow.lineTo(13, y + 7);
    arrow.closeSubpath();
    p.setPen(QPen(kNavy, 1));
    p.setBrush(kSteel);
    p.drawPath(arrow);
    return icon;
}

bool Save(const QImage& image, const QString& path, const char* format)
{
    if (image.save(path, format, format[0] == 'J' ? 92 : -1))
        return true;
    std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString dist = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("dist");
    QDir().mkpath(dist + QStringLiteral("/icons"));
    bool ok = Save(PictureWandAtButton(), dist + QStringLiteral("/QZ1.Jpg"), "JPG") &&
              Save(PictureDownloader(), dist + QStringLiteral("/QZ4.Jpg"), "JPG") &&
              Save(PictureRoute(), dist + QStringLiteral("/KRT.Jpg"), "JPG");
    for (int frame = 0; ok && frame < 7; ++frame)
        ok = Save(DetectFrame(frame), dist + QStringLiteral("/icons/detect_%1.png").arg(frame), "PNG");
    for (int frame = 0; ok && frame < 8; ++frame)
        ok = Save(DownloadFrame(frame), dist + QStringLiteral("/icons/download_%1.png").arg(frame), "PNG");
    return ok ? 0 : 1;
}
