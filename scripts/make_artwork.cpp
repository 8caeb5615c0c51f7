// Draws the installation's pictures and tray animation icons:
//   dist/QZ1.Jpg, dist/QZ4.Jpg, dist/KRT.Jpg           (title panel pictures)
//   dist/icons/detect_0.png .. detect_6.png            (7 frames, 32 x 32)
//   dist/icons/download_0.png .. download_7.png        (8 frames, 32 x 32)
//   dist/hicolor/<N>x<N>/apps/krtar.png                (the program's icon)
//   dist/hicolor/scalable/apps/krtar.svg               (the same, as SVG)
// Built and run by scripts/make_artwork.sh; everything is drawn here.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <vector>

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

// The program's icon, drawn once as a list of parts on a 128 x 128 canvas, so
// that the pictures of every size and the SVG come from the same drawing.
// A part is a rounded rectangle, a circle or an arc (angles in degrees,
// clockwise from three o'clock, as the y axis points down), in a frame moved
// by (dx, dy), turned by angle degrees and scaled.
struct IconPart {
    enum Kind { RoundRect, Circle, Arc } kind;
    double x, y, w, h, r; // RoundRect: x y w h radius; Circle: centre x y, radius r;
                          // Arc: centre x y, radius r, from w to h degrees
    QColor fill;          // invalid: not filled
    QColor stroke;        // invalid: no outline
    double strokeWidth = 0;
    double dx = 0, dy = 0, angle = 0, scale = 1;
};

constexpr double kIconCanvas = 128;

std::vector<IconPart> AppIconParts()
{
    const QColor none;
    const QColor steelLight(200, 205, 215);
    // The wand touches the button from the upper right.
    const double wandX = 66, wandY = 70, wandAngle = 40, wandScale = 1.2;
    std::vector<IconPart> parts = {
        {IconPart::RoundRect, 8, 8, 112, 112, 24, kNavy, none, 0},
        {IconPart::Circle, 52, 84, 0, 0, 20, QColor(60, 60, 60), QColor(0, 0, 0), 2},
        {IconPart::Circle, 52, 84, 0, 0, 14, steelLight, none, 0},
        {IconPart::Circle, 47, 79, 0, 0, 5, QColor(238, 240, 244), none, 0},
        {IconPart::RoundRect, -7, -60, 14, 52, 5, kSteel, QColor(0, 0, 0), 2, wandX, wandY, wandAngle, wandScale},
        {IconPart::RoundRect, -4, -10, 8, 10, 2, steelLight, QColor(0, 0, 0), 1.5, wandX, wandY, wandAngle, wandScale},
        {IconPart::Circle, 0, -48, 0, 0, 3, kAmber, none, 0, wandX, wandY, wandAngle, wandScale},
    };
    // Waves from the touch, fading outwards.
    for (int ring = 0; ring < 3; ++ring) {
        QColor wave = kAmber;
        wave.setAlphaF(1.0 - ring * 0.25);
        parts.push_back({IconPart::Arc, 52, 84, 205, 245, 26.0 + ring * 10, none, wave, 6});
    }
    return parts;
}

QPointF ArcPoint(const IconPart& part, double degrees)
{
    const double radians = degrees * M_PI / 180.0;
    return {part.x + part.r * std::cos(radians), part.y + part.r * std::sin(radians)};
}

QImage PaintAppIcon(int size)
{
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / kIconCanvas, size / kIconCanvas);
    for (const IconPart& part : AppIconParts()) {
        p.save();
        p.translate(part.dx, part.dy);
        p.rotate(part.angle);
        p.scale(part.scale, part.scale);
        p.setBrush(part.fill.isValid() ? QBrush(part.fill) : QBrush(Qt::NoBrush));
        p.setPen(part.stroke.isValid() ? QPen(part.stroke, part.strokeWidth, Qt::SolidLine, Qt::RoundCap)
                                       : QPen(Qt::NoPen));
        switch (part.kind) {
        case IconPart::RoundRect:
            p.drawRoundedRect(QRectF(part.x, part.y, part.w, part.h), part.r, part.r);
            break;
        case IconPart::Circle:
            p.drawEllipse(QPointF(part.x, part.y), part.r, part.r);
            break;
        case IconPart::Arc: {
            QPainterPath arc(ArcPoint(part, part.w));
            // Qt counts angles counter-clockwise.
            arc.arcTo(QRectF(part.x - part.r, part.y - part.r, 2 * part.r, 2 * part.r), -part.w, -(part.h - part.w));
            p.drawPath(arc);
            break;
        }
        }
        p.restore();
    }
    return icon;
}

QString SvgColour(const QColor& colour, const char* attribute)
{
    if (!colour.isValid())
        return QStringLiteral(" %1=\"none\"").arg(QLatin1String(attribute));
    QString text = QStringLiteral(" %1=\"%2\"").arg(QLatin1String(attribute), colour.name(QColor::HexRgb));
    if (colour.alpha() != 255)
        text += QStringLiteral(" %1-opacity=\"%2\"").arg(QLatin1String(attribute)).arg(colour.alphaF(), 0, 'g', 3);
    return text;
}

QString SvgAppIcon()
{
    const auto n = [](double value) { return QString::number(value, 'g', 6); };
    QString svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" "
                                 "viewBox=\"0 0 128 128\">\n"
                                 "  <title>Quorzan KRT Auto Reader</title>\n");
    for (const IconPart& part : AppIconParts()) {
        QString shape;
        switch (part.kind) {
        case IconPart::RoundRect:
            shape = QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\"")
                        .arg(n(part.x), n(part.y), n(part.w), n(part.h), n(part.r));
            break;
        case IconPart::Circle:
            shape = QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\"").arg(n(part.x), n(part.y), n(part.r));
            break;
        case IconPart::Arc: {
            const QPointF from = ArcPoint(part, part.w);
            const QPointF to = ArcPoint(part, part.h);
            shape = QStringLiteral("<path d=\"M %1 %2 A %3 %3 0 0 1 %4 %5\" stroke-linecap=\"round\"")
                        .arg(n(from.x()), n(from.y()), n(part.r), n(to.x()), n(to.y()));
            break;
        }
        }
        shape += SvgColour(part.fill, "fill") + SvgColour(part.stroke, "stroke");
        if (part.stroke.isValid())
            shape += QStringLiteral(" stroke-width=\"%1\"").arg(n(part.strokeWidth));
        shape += QStringLiteral("/>");
        if (part.dx != 0 || part.dy != 0 || part.angle != 0 || part.scale != 1)
            shape = QStringLiteral("<g transform=\"translate(%1 %2) rotate(%3) scale(%4)\">%5</g>")
                        .arg(n(part.dx), n(part.dy), n(part.angle), n(part.scale), shape);
        svg += QStringLiteral("  ") + shape + QStringLiteral("\n");
    }
    return svg + QStringLiteral("</svg>\n");
}

bool SaveText(const QString& text, const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0)
        return true;
    std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
    return false;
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
    for (const int size : {32, 48, 64, 128, 256}) {
        const QString directory = dist + QStringLiteral("/hicolor/%1x%1/apps").arg(size);
        ok =
            ok && QDir().mkpath(directory) && Save(PaintAppIcon(size), directory + QStringLiteral("/krtar.png"), "PNG");
    }
    const QString scalable = dist + QStringLiteral("/hicolor/scalable/apps");
    ok = ok && QDir().mkpath(scalable) && SaveText(SvgAppIcon(), scalable + QStringLiteral("/krtar.svg"));
    return ok ? 0 : 1;
}
