// Draws the program's built-in pictures (the fallbacks of the theme icons) as PNG files:
//   vrg_paint_images <output directory> <name_16px.png>...
// Each name's stem picks the drawing; the size comes from its "_<n>px" suffix.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

// Default outline colour for shapes that have no tinted edge of their own. Coordinates in the
// drawings are units of a 16 by 16 grid, which main scales to the requested size. Many edges sit
// on a half unit so that a pen one unit wide fills whole grid cells: a line at 1.5 covers 1 to 2.
const QColor kOutline(60, 70, 85);

void Folder(QPainter &p, QColor body)
{
    // The gradient is given in grid coordinates, not relative to the shape, so its ends at 3 and
    // 14 have to follow if the folder outline is moved vertically.
    QLinearGradient g(0, 3, 0, 14);
    g.setColorAt(0, body.lighter(125));
    g.setColorAt(1, body);
    QPainterPath tab;
    tab.moveTo(1.5, 3);
    tab.lineTo(6, 3);
    tab.lineTo(7.5, 4.5);
    tab.lineTo(14.5, 4.5);
    tab.lineTo(14.5, 13.5);
    tab.lineTo(1.5, 13.5);
    tab.closeSubpath();
    p.setPen(QPen(body.darker(170), 1));
    p.setBrush(g);
    p.drawPath(tab);
    // The front panel goes on after the tabbed back and covers it from y = 6.5 down, so only the
    // tab and a strip of the back stay visible. Drawn first, it would vanish under the back.
    p.setBrush(body.lighter(140));
    p.drawRect(QRectF(1.5, 6.5, 13, 7));
}

// Draws a page with a folded corner. A valid band colour marks the file type with a solid block;
// the default QColor() is invalid and selects grey text lines instead.
void Document(QPainter &p, QColor band = QColor())
{
    QPainterPath d;
    d.moveTo(3, 1.5);
    d.lineTo(10, 1.5);
    d.lineTo(13.5, 5);
    d.lineTo(13.5, 14.5);
    d.lineTo(3, 14.5);
    d.closeSubpath();
    p.setPen(QPen(kOutline, 1));
    p.setBrush(QColor(252, 252, 250));
    p.drawPath(d);
    p.setBrush(QColor(220, 224, 230));
    // The fold reuses the page's corner points (10, 1.5) and (13.5, 5), so both paths must change
    // together or the corner will no longer line up.
    QPainterPath fold;
    fold.moveTo(10, 1.5);
    fold.lineTo(10, 5);
    fold.lineTo(13.5, 5);
    fold.closeSubpath();
    p.drawPath(fold);
    if (band.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(band);
        p.drawRect(QRectF(4, 8, 8.5, 4.5));
    } else {
        p.setPen(QPen(QColor(150, 160, 175), 1));
        // Gives three lines, at 7.5, 9.5 and 11.5; the next value, 13.5, fails the test and would
        // come within one unit of the page's bottom edge at 14.5.
        for (double y = 7.5; y < 13; y += 2)
            p.drawLine(QPointF(5, y), QPointF(11.5, y));
    }
}

// Puts a small disc with a white glyph over the lower right corner of whatever is already painted,
// so it has to be called after the base picture. The disc spans 8.5 to 15.5 in both directions,
// and the glyph strokes are placed around its centre at (12, 12).
void Badge(QPainter &p, QColor color, const char *glyph)
{
    p.setPen(QPen(color.darker(150), 0.8));
    p.setBrush(color);
    p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
    // The conversion to QString makes the comparisons below compare text; == on the raw pointer
    // would compare addresses.
    QString g = glyph;
    if (g == "+") {
        p.drawLine(QPointF(12, 10.3), QPointF(12, 13.7));
        p.drawLine(QPointF(10.3, 12), QPointF(13.7, 12));
    } else if (g == ">") {
        p.drawLine(QPointF(10.2, 12), QPointF(13.6, 12));
        p.drawLine(QPointF(12.2, 10.5), QPointF(13.7, 12));
        p.drawLine(QPointF(12.2, 13.5), QPointF(13.7, 12));
    } else if (g == "x") {
        p.drawLine(QPointF(10.6, 10.6), QPointF(13.4, 13.4));
        p.drawLine(QPointF(13.4, 10.6), QPointF(10.6, 13.4));
    } else if (g == "!") {
        p.drawLine(QPointF(12, 10.2), QPointF(12, 12.6));
        // A point is painted as a dot as wide as the pen, and the round cap chosen above makes it
        // circular.
        p.drawPoint(QPointF(12, 14.1));
    } else if (g == ".") {
        // This glyph is a filled spot, so the white moves from the pen to the brush; keeping the
        // 1.4 wide pen would enlarge the spot.
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(10.7, 10.7, 2.6, 2.6));
    } else if (g == "z") {
        p.drawLine(QPointF(10.5, 10.5), QPointF(13.5, 10.5));
        p.drawLine(QPointF(13.5, 10.5), QPointF(10.5, 13.5));
        p.drawLine(QPointF(10.5, 13.5), QPointF(13.5, 13.5));
    }
}

void Pie(QPainter &p)
{
    QRectF r(1.5, 1.5, 13, 13);
    p.setPen(QPen(QColor(40, 70, 110), 1));
    p.setBrush(QColor(80, 140, 210));
    p.drawEllipse(r);
    p.setBrush(QColor(245, 180, 60));
    // Qt measures pie angles in sixteenths of a degree, from three o'clock, with negative spans
    // running clockwise. This slice goes from 90 degrees (twelve o'clock) through 110 degrees to
    // -20.
    p.drawPie(r, 90 * 16, -110 * 16);
    p.setBrush(QColor(110, 190, 90));
    // Starts where the previous slice ended and runs 70 degrees on to -90, six o'clock. Together
    // the slices take 110 + 70 = 180 degrees, which leaves the left half in the blue of the full
    // circle. Changing one span means moving the next start.
    p.drawPie(r, -20 * 16, -70 * 16);
}

void Disk(QPainter &p, QColor color)
{
    p.setPen(QPen(kOutline, 1));
    QLinearGradient g(0, 5, 0, 12);
    g.setColorAt(0, color.lighter(150));
    g.setColorAt(1, color);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 5.5, 13, 6.5), 1.5, 1.5);
    // The pen is switched off so that the small green light gets no outline, which at two units
    // across would swallow most of it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 220, 90));
    p.drawEllipse(QRectF(11, 8, 2, 2));
}

void Arrow(QPainter &p, QColor color, bool up)
{
    QPainterPath a;
    if (up) {
        a.moveTo(8, 1.5);
        a.lineTo(14.5, 8);
        a.lineTo(10.5, 8);
        a.lineTo(10.5, 14.5);
        a.lineTo(5.5, 14.5);
        a.lineTo(5.5, 8);
        a.lineTo(1.5, 8);
    } else {
        a.moveTo(1.5, 5.5);
        a.lineTo(8, 5.5);
        a.lineTo(8, 2);
        a.lineTo(14.5, 8);
        a.lineTo(8, 14);
        a.lineTo(8, 10.5);
        a.lineTo(1.5, 10.5);
    }
    a.closeSubpath();
    p.setPen(QPen(color.darker(160), 1));
    p.setBrush(color);
    p.drawPath(a);
}

void Clock(QPainter &p, QColor face)
{
    p.setPen(QPen(kOutline, 1));
    p.setBrush(face);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(kOutline, 1.3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(8, 4));
    p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
}

void Calendar(QPainter &p, QColor header)
{
    p.setPen(QPen(kOutline, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 2.5, 13, 12));
    p.setBrush(header);
    p.drawRect(QRectF(1.5, 2.5, 13, 3.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 130, 145));
    // Day cells step by 2.8 across and 2.2 down. The last column starts at 3 + 3 * 2.8 = 11.4 and
    // ends at 13; the last row starts at 11.9 and ends at 13.3, so the grid stays inside the
    // sheet, whose edges are at 14.5.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            p.drawRect(QRectF(3 + c * 2.8, 7.5 + r * 2.2, 1.6, 1.4));
}

void Person(QPainter &p)
{
    p.setPen(QPen(QColor(50, 80, 120), 1));
    p.setBrush(QColor(120, 160, 220));
    p.drawEllipse(QRectF(5, 1.5, 6, 6));
    QPainterPath b;
    b.moveTo(2, 14.5);
    // The control points at y = 8 are not reached: halfway along, the curve peaks at (14.5 + 3 * 8
    // + 3 * 8 + 14.5) / 8, about 9.6. That keeps the shoulders clear of the head, which ends at
    // 7.5.
    b.cubicTo(2, 8, 14, 8, 14, 14.5);
    b.closeSubpath();
    p.drawPath(b);
}

void Bars(QPainter &p, QColor color)
{
    p.setPen(QPen(color.darker(150), 1));
    p.setBrush(color);
    // In each of the three bars y plus height is 14.5, which keeps them on a common base line; a
    // new height needs a matching y.
    p.drawRect(QRectF(2.5, 8.5, 3, 6));
    p.drawRect(QRectF(6.5, 4.5, 3, 10));
    p.drawRect(QRectF(10.5, 1.5, 3, 13));
}

void Magnifier(QPainter &p)
{
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(QColor(210, 235, 250));
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.setPen(QPen(QColor(120, 80, 40), 2.6, Qt::SolidLine, Qt::RoundCap));
    // The lens rim crosses the diagonal near (9.2, 9.2). The handle starts at (10, 10), but its
    // round cap reaches back 1.3 units and closes the gap.
    p.drawLine(QPointF(10, 10), QPointF(14, 14));
}

void Floppy(QPainter &p)
{
    p.setPen(QPen(QColor(30, 50, 90), 1));
    p.setBrush(QColor(60, 100, 170));
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 1.5, 8, 5));
    p.setBrush(QColor(200, 205, 215));
    p.drawRect(QRectF(4, 9.5, 8, 5));
}

void Plugin(QPainter &p, QColor color)
{
    QPainterPath a;
    a.addRoundedRect(QRectF(2.5, 4.5, 11, 10), 1.5, 1.5);
    a.addEllipse(QRectF(6, 1.5, 4, 4));
    p.setPen(QPen(color.darker(160), 1));
    p.setBrush(color);
    // The body starts at y = 4.5 and the knob ends at 5.5, so they overlap by one unit.
    // simplified() rebuilds the path without crossing edges before it is stroked and filled.
    p.drawPath(a.simplified());
}

void Lines(QPainter &p, QColor color, int n)
{
    p.setPen(QPen(kOutline, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    for (int i = 0; i < n; ++i) {
        // Spreads n rows over ten units: four rows fall at 4, 6.5, 9 and 11.5, three at 4, 7.33
        // and 10.67. The 10.0 keeps the division in floating point; with integers, 10 / 3 would
        // give a step of 3. For n = 0 the loop body, and with it the division, is not reached.
        double y = 4 + i * (10.0 / n);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRect(QRectF(3, y, 2, 1.6));
        p.setBrush(QColor(130, 140, 155));
        p.drawRect(QRectF(6, y, 7, 1.6));
    }
}

// Pictures of the report browser; false for another name.
bool PaintReportsIcon(QPainter &p, const QString &stem)
{
    // Each branch that matches draws the whole picture and falls through to the final return true,
    // which tells Paint to stop. Names are compared in full, so "filter" here does not catch
    // "filter_all", which Paint handles itself.
    if (stem == "file_json") {
        Document(p, QColor(200, 160, 40));
    } else if (stem == "text") {
        p.setPen(QPen(QColor(40, 70, 130), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Four strokes at y = 3.5, 6.5, 9.5 and 12.5; the odd ones stop at 10.5 instead of 13.5,
        // giving the ragged right edge of a paragraph.
        for (int i = 0; i < 4; ++i)
            p.drawLine(QPointF(2.5, 3.5 + i * 3), QPointF(i % 2 ? 10.5 : 13.5, 3.5 + i * 3));
    } else if (stem == "system" || stem == "display") {
        p.setPen(QPen(kOutline, 1));
        // Both names share the monitor shape and differ only in the screen colour.
        p.setBrush(stem == "display" ? QColor(90, 150, 220) : QColor(200, 210, 220));
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1, 1);
        p.setBrush(QColor(150, 160, 175));
        p.drawRect(QRectF(6.5, 11.5, 3, 2));
        p.drawRect(QRectF(4.5, 13.5, 7, 1.5));
    } else if (stem == "disk_space") {
        Pie(p);
    } else if (stem == "close") {
        // The painter scales a point first and then shifts it, so x becomes 1.6 * x - 11.2. The
        // centre 12 lands on 8, the middle of the grid, and the disc's edges 8.5 and 15.5 land on
        // 2.4 and 13.6. The save and restore pair keeps this transform from reaching later
        // drawing.
        p.save();
        // The badge (centre 12, 12) grown to fill the picture.
        p.translate(-11.2, -11.2);
        p.scale(1.6, 1.6);
        Badge(p, QColor(205, 55, 45), "x");
        p.restore();
    } else if (stem == "filter") {
        // The same outline is repeated under "filter_all" in Paint with other colours, so a change
        // of shape belongs in both places.
        QPainterPath funnel;
        funnel.moveTo(1.5, 2.5);
        funnel.lineTo(14.5, 2.5);
        funnel.lineTo(9.5, 8.5);
        funnel.lineTo(9.5, 14);
        funnel.lineTo(6.5, 12.5);
        funnel.lineTo(6.5, 8.5);
        funnel.closeSubpath();
        p.setPen(QPen(kOutline, 1));
        p.setBrush(QColor(90, 150, 220));
        p.drawPath(funnel);
    } else {
        // Nothing has been painted at this point, so Paint can go on with its own list on a clean
        // canvas.
        return false;
    }
    return true;
}

// Picks the drawing for a stem by going down one long chain, in which the first match wins.
// Helpers leave their pen and brush set on the painter, so each shape sets what it needs rather
// than relying on a default. Some names call Paint again to reuse another picture; their targets
// must keep a branch of their own that does not lead back.
void Paint(QPainter &p, const QString &stem)
{
    if (PaintReportsIcon(p, stem))
        return;
    // In the branches below, the comma operator joins two calls into one statement, run left to
    // right: the base picture first, then the badge on top. Swapping them would hide the badge
    // wherever the base covers it.
    if (stem == "folder" || stem == "dir")
        Folder(p, QColor(235, 190, 70));
    else if (stem == "folder_idle")
        Folder(p, QColor(180, 180, 175));
    else if (stem == "folder_active")
        Folder(p, QColor(235, 190, 70)), Badge(p, QColor(50, 160, 60), ">");
    else if (stem == "folder_canceled")
        Folder(p, QColor(235, 190, 70)), Badge(p, QColor(230, 140, 30), "x");
    else if (stem == "folder_error")
        Folder(p, QColor(235, 190, 70)), Badge(p, QColor(210, 50, 40), "!");
    else if (stem == "file")
        Document(p);
    else if (stem == "file_pdf")
        Document(p, QColor(210, 50, 40));
    else if (stem == "image")
        Document(p, QColor(80, 160, 220));
    else if (stem == "gzip_file")
        Document(p, QColor(150, 110, 60));
    else if (stem == "file_copy")
        Document(p), Badge(p, QColor(50, 130, 200), "+");
    else if (stem == "file_move")
        Document(p), Badge(p, QColor(50, 150, 80), ">");
    else if (stem == "file_delete")
        Document(p), Badge(p, QColor(210, 50, 40), "x");
    else if (stem == "gzip_copy")
        Document(p, QColor(150, 110, 60)), Badge(p, QColor(50, 130, 200), "+");
    else if (stem == "gzip_move")
        Document(p, QColor(150, 110, 60)), Badge(p, QColor(50, 150, 80), ">");
    else if (stem == "error_log")
        Document(p), Badge(p, QColor(210, 50, 40), "!");
    else if (stem == "file_html")
        Document(p, QColor(230, 120, 40));
    else if (stem == "file_excel")
        Document(p, QColor(40, 140, 70));
    else if (stem == "file_text")
        Document(p, QColor(120, 130, 145));
    else if (stem == "file_csv")
        Document(p, QColor(40, 150, 150));
    else if (stem == "file_xml")
        Document(p, QColor(130, 80, 170));
    else if (stem == "file_jpg")
        Document(p, QColor(80, 160, 220)), Badge(p, QColor(230, 150, 40), "*");
    else if (stem == "video")
        Document(p, QColor(60, 60, 70)), Badge(p, QColor(200, 60, 60), ">");
    else if (stem == "folder_action")
        Folder(p, QColor(235, 190, 70)), Badge(p, QColor(230, 140, 30), "$");
    else if (stem == "gzip_folder")
        Folder(p, QColor(235, 190, 70)), Badge(p, QColor(150, 110, 60), "z");
    else if (stem == "exclude")
        Folder(p, QColor(180, 180, 175)), Badge(p, QColor(210, 50, 40), "-");
    else if (stem == "add_ydir")
        Folder(p, QColor(235, 190, 70)), Badge(p, QColor(50, 150, 80), "+");
    else if (stem == "del_ydir")
        Folder(p, QColor(235, 190, 70)), Badge(p, QColor(210, 50, 40), "x");
    else if (stem == "top_dirs")
        Bars(p, QColor(235, 170, 50));
    else if (stem == "advanced_options")
        Paint(p, "options"), Badge(p, QColor(50, 130, 200), "+");
    else if (stem == "add_blue") {
        p.setPen(QPen(QColor(30, 80, 150), 1));
        p.setBrush(QColor(70, 130, 210));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
        p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
    } else if (stem == "play") {
        QPainterPath t;
        t.moveTo(4, 2);
        t.lineTo(13.5, 8);
        t.lineTo(4, 14);
        t.closeSubpath();
        p.setPen(QPen(QColor(30, 110, 40), 1));
        p.setBrush(QColor(70, 170, 80));
        p.drawPath(t);
    } else if (stem == "email") {
        p.setPen(QPen(kOutline, 1));
        p.setBrush(QColor(245, 240, 220));
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
        p.drawLine(QPointF(1.5, 3.5), QPointF(8, 9));
        p.drawLine(QPointF(14.5, 3.5), QPointF(8, 9));
    } else if (stem == "web") {
        p.setPen(QPen(QColor(30, 80, 150), 1));
        p.setBrush(QColor(120, 180, 230));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    }
    else if (stem == "orvmain" || stem == "analyze" || stem == "chart")
        Pie(p);
    else if (stem == "pause") {
        p.setPen(QPen(QColor(40, 70, 120), 1));
        p.setBrush(QColor(90, 140, 210));
        p.drawRoundedRect(QRectF(3, 2.5, 3.5, 11), 1, 1);
        p.drawRoundedRect(QRectF(9.5, 2.5, 3.5, 11), 1, 1);
    } else if (stem == "stop") {
        p.setPen(QPen(QColor(140, 30, 25), 1));
        p.setBrush(QColor(215, 60, 50));
        p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
    } else if (stem == "server") {
        p.setPen(QPen(kOutline, 1));
        p.setBrush(QColor(190, 195, 205));
        p.drawRoundedRect(QRectF(3.5, 1.5, 9, 13), 1, 1);
        p.setBrush(QColor(90, 220, 90));
        p.drawRect(QRectF(5.5, 4, 5, 1));
        p.drawRect(QRectF(5.5, 7, 5, 1));
    } else if (stem == "network_drive") {
        Disk(p, QColor(150, 160, 175));
        // The cable starts at y = 12, the lower edge of the box drawn by Disk, and ends on the
        // horizontal line at 15.
        p.setPen(QPen(QColor(50, 90, 160), 1.4));
        p.drawLine(QPointF(8, 12), QPointF(8, 15));
        p.drawLine(QPointF(3, 15), QPointF(13, 15));
    } else if (stem == "database") {
        p.setPen(QPen(QColor(40, 80, 50), 1));
        p.setBrush(QColor(110, 180, 120));
        // The order matters: the body comes first, then the bottom ellipse, then the lid, which
        // hides the straight top edge of the body at y = 4.
        p.drawRect(QRectF(2.5, 4, 11, 9));
        p.drawEllipse(QRectF(2.5, 10.5, 11, 4));
        p.drawEllipse(QRectF(2.5, 1.5, 11, 4));
    } else if (stem == "up" || stem == "gau")
        Arrow(p, QColor(70, 170, 80), true);
    else if (stem == "mosstk") {
        p.setPen(QPen(QColor(90, 60, 30), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2.5, 13.5), QPointF(10, 6));
        p.setPen(QPen(QColor(220, 160, 20), 1));
        p.setBrush(QColor(250, 210, 60));
        QPainterPath star;
        // Ten corners, 36 degrees apart, alternate between radius 4.5 for the tips and 2.0 for the
        // notches. Subtracting a quarter turn puts the first tip straight up, since y grows
        // downwards: i = 0 gives (11, 5 - 4.5) = (11, 0.5).
        for (int i = 0; i < 10; ++i) {
            double r = i % 2 ? 2.0 : 4.5, a = i * M_PI / 5 - M_PI / 2;
            QPointF pt(11 + r * std::cos(a), 5 + r * std::sin(a));
            // Only the first corner opens the path; the others extend it, and closeSubpath joins
            // the last notch to the first tip.
            i ? star.lineTo(pt) : star.moveTo(pt);
        }
        star.closeSubpath();
        p.drawPath(star);
    } else if (stem == "slides") {
        p.setPen(QPen(kOutline, 1));
        p.setBrush(QColor(240, 242, 245));
        p.drawRect(QRectF(1.5, 2.5, 13, 9));
        p.drawLine(QPointF(8, 11.5), QPointF(8, 14.5));
        p.drawLine(QPointF(5, 14.5), QPointF(11, 14.5));
        // Reuses the full-size pie at 0.45 scale. Its edges 1.5 and 14.5 land at about 5.2 and
        // 11.0 across and 4.2 and 10.0 down, inside the board, which spans 2.5 to 11.5 vertically.
        p.save();
        p.translate(4.5, 3.5);
        p.scale(0.45, 0.45);
        Pie(p);
        p.restore();
    } else if (stem == "reports") {
        p.setPen(QPen(kOutline, 1));
        p.setBrush(QColor(230, 232, 236));
        p.drawRect(QRectF(5.5, 1.5, 9, 11));
        // The back sheet is already painted, and the page is shifted two units left and one down,
        // so it covers the sheet's left part and leaves its right edge showing.
        p.save();
        p.translate(-2, 1);
        Document(p);
        p.restore();
    } else if (stem == "pennock" || stem == "plugin")
        Plugin(p, QColor(120, 170, 220));
    else if (stem == "search")
        Magnifier(p);
    else if (stem == "save")
        Floppy(p);
    else if (stem == "profile")
        Lines(p, QColor(60, 140, 210), 4);
    else if (stem == "profiles")
        Lines(p, QColor(230, 150, 40), 3);
    else if (stem == "top_files")
        Bars(p, QColor(80, 150, 210));
    else if (stem == "size")
        Bars(p, QColor(110, 180, 90));
    else if (stem == "action") {
        QPainterPath bolt;
        bolt.moveTo(9.5, 1);
        bolt.lineTo(3.5, 9);
        bolt.lineTo(7.5, 9);
        bolt.lineTo(6, 15);
        bolt.lineTo(12.5, 6.5);
        bolt.lineTo(8.5, 6.5);
        bolt.closeSubpath();
        p.setPen(QPen(QColor(180, 120, 10), 1));
        p.setBrush(QColor(250, 200, 40));
        p.drawPath(bolt);
    } else if (stem == "layouts") {
        p.setPen(QPen(kOutline, 1));
        p.setBrush(QColor(200, 220, 240));
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(QColor(120, 160, 210));
        p.drawRect(QRectF(1.5, 1.5, 4.5, 13));
        p.drawLine(QPointF(6, 8), QPointF(14.5, 8));
    } else if (stem == "sound") {
        QPainterPath s;
        s.moveTo(2, 6);
        s.lineTo(5, 6);
        s.lineTo(9, 2.5);
        s.lineTo(9, 13.5);
        s.lineTo(5, 10);
        s.lineTo(2, 10);
        s.closeSubpath();
        p.setPen(QPen(kOutline, 1));
        p.setBrush(QColor(150, 160, 175));
        p.drawPath(s);
        p.setBrush(Qt::NoBrush);
        // A start of -50 degrees with a span of 100 centres each arc on three o'clock, so the
        // waves open evenly to the right of the loudspeaker.
        p.drawArc(QRectF(7, 4.5, 6, 7), -50 * 16, 100 * 16);
        p.drawArc(QRectF(7, 2.5, 8, 11), -50 * 16, 100 * 16);
    } else if (stem == "options") {
        p.setPen(QPen(QColor(70, 80, 95), 2.2, Qt::SolidLine, Qt::FlatCap));
        // Eight teeth at 45 degree steps run from radius 4 to 6.5 around (8, 8). The disc painted
        // afterwards has radius 4.5 and covers their inner ends, so the teeth must come before it.
        for (int i = 0; i < 8; ++i) {
            double a = i * M_PI / 4;
            p.drawLine(QPointF(8 + 4 * std::cos(a), 8 + 4 * std::sin(a)), QPointF(8 + 6.5 * std::cos(a), 8 + 6.5 * std::sin(a)));
        }
        p.setPen(QPen(QColor(70, 80, 95), 1));
        p.setBrush(QColor(160, 170, 185));
        p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6, 6, 4, 4));
    } else if (stem == "clear") {
        p.setPen(QPen(QColor(150, 40, 30), 1));
        p.setBrush(QColor(225, 80, 60));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
    } else if (stem == "process_errors") {
        p.setPen(QPen(QColor(150, 40, 30), 1));
        p.setBrush(QColor(220, 60, 45));
        // The warning triangle is filled before the white stroke and dot go on; the dot is round
        // because the pen has a round cap.
        QPainterPath t;
        t.moveTo(8, 1.5);
        t.lineTo(15, 14.5);
        t.lineTo(1, 14.5);
        t.closeSubpath();
        p.drawPath(t);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 6), QPointF(8, 10));
        p.drawPoint(QPointF(8, 12.6));
    } else if (stem == "user")
        Person(p);
    else if (stem == "time")
        Clock(p, QColor(250, 250, 235));
    else if (stem == "date")
        Calendar(p, QColor(210, 70, 60));
    else if (stem == "year")
        Calendar(p, QColor(70, 120, 200));
    else if (stem == "attr") {
        QPainterPath tag;
        tag.moveTo(1.5, 1.5);
        tag.lineTo(8, 1.5);
        tag.lineTo(14.5, 8);
        tag.lineTo(8, 14.5);
        tag.lineTo(1.5, 8);
        tag.closeSubpath();
        p.setPen(QPen(QColor(110, 80, 30), 1));
        p.setBrush(QColor(240, 200, 120));
        p.drawPath(tag);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(3.5, 3.5, 3, 3));
    } else if (stem == "select") {
        p.setPen(QPen(kOutline, 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(QColor(40, 150, 60), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 8), QPointF(7, 11));
        p.drawLine(QPointF(7, 11), QPointF(12, 4.5));
    } else if (stem == "ask") {
        // The last branch of the chain falls back to this name, so it has to stay: without it, an
        // unknown name would make Paint call itself without end.
        p.setPen(QPen(QColor(40, 80, 150), 1));
        p.setBrush(QColor(80, 140, 220));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 1.7, Qt::SolidLine, Qt::RoundCap));
        // Starts at nine o'clock and turns 240 degrees clockwise over the top, ending at the lower
        // right near (9.3, 8.2). The short stem and the dot below it complete the question mark.
        p.drawArc(QRectF(5.5, 3.5, 5, 5), 180 * 16, -240 * 16);
        p.drawLine(QPointF(8, 8.8), QPointF(8, 9.8));
        p.drawPoint(QPointF(8, 12.2));
    } else if (stem == "file_attr")
        Document(p), Badge(p, QColor(200, 150, 60), ".");
    else if (stem == "file_action")
        Document(p), Badge(p, QColor(210, 50, 40), "!");
    else if (stem == "hard_disk")
        Disk(p, QColor(150, 160, 175));
    else if (stem == "performance") {
        p.setPen(QPen(kOutline, 1));
        p.setBrush(QColor(240, 242, 245));
        // The rectangle is 13 high, but only the upper half of its ellipse is drawn, from 0 to 180
        // degrees. The flat side therefore lies at y = 10, and the needle starts from its middle
        // at (8, 10).
        p.drawPie(QRectF(1.5, 3.5, 13, 13), 0, 180 * 16);
        p.setPen(QPen(QColor(210, 60, 40), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 10), QPointF(11.5, 5.5));
    } else if (stem == "lock_center") {
        p.setPen(QPen(QColor(110, 90, 30), 1.4));
        p.setBrush(Qt::NoBrush);
        // The half circle ends at y = 5.5, half the height of its rectangle; the two straight
        // lines carry the shackle down to 7.5, where the lock body begins.
        p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
        p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
        p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
        p.setPen(QPen(QColor(140, 100, 20), 1));
        p.setBrush(QColor(235, 190, 70));
        p.drawRoundedRect(QRectF(3, 7.5, 10, 7), 1, 1);
    } else if (stem.startsWith("status_")) {
        // Any stem with this prefix is accepted: "status_ready", "status_busy" and "status_error"
        // have their own colours, and any other ending gets the grey disc instead of the question
        // mark.
        QColor c = stem == "status_ready" ? QColor(60, 170, 70)
                 : stem == "status_busy"  ? QColor(235, 170, 30)
                 : stem == "status_error" ? QColor(210, 50, 40)
                                          : QColor(160, 165, 170);
        // The gradient's centre is up and left of the disc's centre at (8, 8), which looks like
        // light falling from that side. Beyond radius 7 the plain colour c simply continues.
        QRadialGradient g(QPointF(6.5, 6.5), 7);
        g.setColorAt(0, c.lighter(160));
        g.setColorAt(1, c);
        p.setPen(QPen(c.darker(160), 1));
        p.setBrush(g);
        p.drawEllipse(QRectF(2, 2, 12, 12));
    } else if (stem == "ready")
        Paint(p, "status_ready");
    else if (stem == "filter_all") {
        QPainterPath funnel;
        funnel.moveTo(1.5, 2.5);
        funnel.lineTo(14.5, 2.5);
        funnel.lineTo(9.5, 8.5);
        funnel.lineTo(9.5, 14);
        funnel.lineTo(6.5, 12.5);
        funnel.lineTo(6.5, 8.5);
        funnel.closeSubpath();
        p.setPen(QPen(QColor(40, 90, 150), 1));
        p.setBrush(QColor(110, 170, 230));
        p.drawPath(funnel);
    } else if (stem == "link")
        Document(p), Badge(p, QColor(50, 130, 200), ">");
    else if (stem == "bar") {
        p.setPen(QPen(QColor(64, 128, 160), 1));
        p.setBrush(QColor(232, 240, 248));
        p.drawRect(QRectF(1.5, 5.5, 13, 6));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 180, 215));
        // The frame's one-unit pen leaves an inner area of 2 to 14 by 6 to 11. The fill takes 7.5
        // of those 12 units, so the bar shows as a little over 60 percent full without touching
        // the outline.
        p.drawRect(QRectF(2, 6, 7.5, 5));
    } else if (stem == "history") {
        // A clock face with an arrow around it.
        p.setPen(QPen(QColor(40, 90, 150), 1.3));
        p.setBrush(QColor(235, 243, 252));
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.drawLine(QPointF(8, 8), QPointF(8, 4.5));
        p.drawLine(QPointF(8, 8), QPointF(10.5, 9.5));
        p.setPen(QPen(QColor(30, 140, 60), 1.6));
        // Runs from 100 to 180 degrees, along the upper left of the dial. Its radius of 7.5 lies
        // outside the clock's 6, so the two strokes stay apart.
        p.drawArc(QRectF(0.5, 0.5, 15, 15), 100 * 16, 80 * 16);
    } else if (stem == "minus") {
        p.setPen(QPen(QColor(150, 40, 30), 1));
        p.setBrush(QColor(215, 70, 55));
        p.drawEllipse(QRectF(2, 2, 12, 12));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
    } else if (stem == "menu_down") {
        QPainterPath arrow;
        arrow.moveTo(3.5, 6);
        arrow.lineTo(12.5, 6);
        arrow.lineTo(8, 11);
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(50, 70, 95));
        p.drawPath(arrow);
    } else if (stem == "move_up" || stem == "move_down") {
        QPainterPath arrow;
        bool up = stem == "move_up";
        // The two arrows mirror each other about y = 8: tip and tail swap between 2 and 14, while
        // the base of the head stays on the axis.
        double tip = up ? 2 : 14, base = up ? 8 : 8, tail = up ? 14 : 2;
        arrow.moveTo(8, tip);
        arrow.lineTo(13.5, base);
        arrow.lineTo(10.5, base);
        arrow.lineTo(10.5, tail);
        arrow.lineTo(5.5, tail);
        arrow.lineTo(5.5, base);
        arrow.lineTo(2.5, base);
        arrow.closeSubpath();
        p.setPen(QPen(QColor(30, 100, 45), 1));
        p.setBrush(QColor(80, 180, 95));
        p.drawPath(arrow);
    } else if (stem == "connect") {
        // Two plugs meeting.
        p.setPen(QPen(QColor(60, 70, 85), 1));
        p.setBrush(QColor(120, 170, 220));
        p.drawRoundedRect(QRectF(1.5, 5.5, 6, 5), 1, 1);
        p.setBrush(QColor(235, 190, 70));
        p.drawRoundedRect(QRectF(8.5, 5.5, 6, 5), 1, 1);
        // Two short pins bridge the one-unit gap between the plugs, whose facing edges are at 7.5
        // and 8.5.
        p.drawLine(QPointF(7.5, 7), QPointF(8.5, 7));
        p.drawLine(QPointF(7.5, 9), QPointF(8.5, 9));
    } else {
        // Unknown names get a visible question mark, never an empty picture.
        Paint(p, "ask");
    }
}

} // namespace

// Handles the names in order and stops at the first failure with code 1, leaving the files already
// written in place; wrong usage returns 2. Each name serves twice, as the description of the
// picture and, unchanged, as the name of the output file.
int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output directory> <name_16px.png>...\n", argv[0]);
        return 2;
    }
    QString dir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        QString name = QString::fromLocal8Bit(argv[i]);
        // The last underscore is taken because stems may contain underscores themselves. In
        // "gzip_folder_16px.png" it is at 11 and "px.png" at 14, so the size text is the two
        // characters from 12 and the stem is "gzip_folder".
        int at = name.lastIndexOf("_");
        int px = name.indexOf("px.png");
        // A missing "px.png" gives px = -1, which is below any valid at, so the second test
        // catches that case too.
        if (at < 0 || px < at) {
            std::fprintf(stderr, "%s: bad image name\n", argv[i]);
            return 1;
        }
        // Text that is not a number converts to 0. The image is then null, and the save further
        // down fails and ends the run.
        int size = name.mid(at + 1, px - at - 1).toInt();
        QString stem = name.left(at);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, so it must be cleared before painting; whatever
        // the drawing does not cover stays transparent.
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter's life before the image is saved, so painting has
            // finished by the time the pixels are written out.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // Maps the 16-unit grid to the real size, for example a factor of 1.5 for 24 pixels.
            // The 16.0 matters: integer division would turn 24 / 16 into 1.
            p.scale(size / 16.0, size / 16.0);
            Paint(p, stem);
        }
        // Saving does not create directories, so the output directory must exist beforehand or the
        // first image already ends the run.
        if (!image.save(dir + "/" + name, "PNG")) {
            std::fprintf(stderr, "%s: cannot write\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
