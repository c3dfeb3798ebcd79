// Counting pixels of a colour in a rendered widget.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdlib>

// The pixels of image within rect whose colour lies within tolerance of colour (the sum of the
// channels' differences).
inline int pixels_near(const QImage& image, const QRect& rect, const QColor& colour,
                       int tolerance) {
    int n = 0;
    const QRect within = rect & image.rect();
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <=
                tolerance) {
                ++n;
            }
        }
    }
    return n;
}
