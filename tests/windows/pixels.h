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

// The pixels of a colour within rect, taken as a display's lit digits: their bounding box, and
// how many groups of columns they light (one per sign, digit or point).
struct LitDigits {
    QRect box;
    int groups = 0;
};

inline LitDigits lit_digits(const QImage& image, const QRect& rect, const QColor& colour) {
    LitDigits lit;
    bool previous = false;
    for (int x = rect.left(); x <= rect.right(); ++x) {
        bool column = false;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            if (pixels_near(image, QRect(x, y, 1, 1), colour, 30) == 0) continue;
            lit.box |= QRect(x, y, 1, 1);
            column = true;
        }
        if (column && !previous) ++lit.groups;
        previous = column;
    }
    return lit;
}
