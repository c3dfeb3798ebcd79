#include "widgets/segment_gauge.h"

#include <QPainter>
#include <vector>

namespace {

const QColor kFace(16, 16, 16);
const QColor kBorder(90, 90, 90);
const QColor kLit(60, 255, 60);
constexpr int kPlaces = 6;
constexpr int kLeastDigit = 8;
constexpr int kJoinedBelow = 16;  // digits of fewer pixels join their segments
constexpr int kInset = 2;         // the border and a pixel of face around the digits

// The segments a to g of a character, a bit each (a the lowest): a top, b upper right, c lower
// right, d bottom, e lower left, f upper left, g middle. Characters without segments are blank.
int segments_of(QChar c) {
    static const int kDigits[] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    if (c >= u'0' && c <= u'9') return kDigits[c.unicode() - u'0'];
    return c == u'-' ? 0x40 : 0;
}

struct Place {
    QChar character;
    bool point = false;  // a decimal point after it
};

std::vector<Place> places_of(const QString& text) {
    std::vector<Place> places;
    for (QChar c : text) {
        if (c == u'.' && !places.empty() && !places.back().point) {
            places.back().point = true;
        } else {
            places.push_back({c == u'.' ? QChar(u' ') : c, c == u'.'});
        }
    }
    return places;
}

// A digit's width, and the gap after it that holds the point, for digits of that height.
int digit_width(int height) { return height / 2; }
int digit_gap(int height) { return qMax(3, height / 5); }
int advance(int height) { return digit_width(height) + digit_gap(height); }

// A digit of the given height and segments at (x, y), segments of the given stroke. Small
// digits fill the corners where their segments meet; larger ones leave them out, so that each
// segment reads on its own.
void paint_digit(QPainter& p, int x, int y, int height, int stroke, int segments) {
    const int w = digit_width(height);
    const int mid = y + (height - stroke) / 2;
    const int bottom = y + height - stroke;
    const int in = height < kJoinedBelow ? 0 : stroke;  // how far segments keep off a corner
    const int upper = mid + stroke - in - (y + in);     // the upper verticals' length
    const int lower = bottom + stroke - in - (mid + in);
    const QRect rects[] = {
        {x + in, y, w - 2 * in, stroke},            // a
        {x + w - stroke, y + in, stroke, upper},    // b
        {x + w - stroke, mid + in, stroke, lower},  // c
        {x + in, bottom, w - 2 * in, stroke},       // d
        {x, mid + in, stroke, lower},               // e
        {x, y + in, stroke, upper},                 // f
        {x + in, mid, w - 2 * in, stroke},          // g
    };
    for (int s = 0; s < 7; ++s) {
        if (segments & (1 << s)) p.fillRect(rects[s], kLit);
    }
}

}  // namespace

TILSegmentGauge::TILSegmentGauge(QWidget* parent) : TILGauge(parent) {}

QString TILSegmentGauge::text() const { return QString::number(value(), 'f', 2); }

QSize TILSegmentGauge::minimumSizeHint() const {
    return {kPlaces * advance(kLeastDigit) - digit_gap(kLeastDigit) + 2 * kInset,
            kLeastDigit + 2 * kInset};
}

void TILSegmentGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBorder);
    p.fillRect(rect().adjusted(1, 1, -1, -1), kFace);

    const std::vector<Place> places = places_of(text());
    const int count = qMax(kPlaces, int(places.size()));
    const QRect room = rect().adjusted(kInset, kInset, -kInset, -kInset);
    // As tall as the face, as far as its width holds the places; the last gap is not needed.
    int height = room.height();
    while (height > 0 && count * advance(height) - digit_gap(height) > room.width()) --height;
    if (height < 4) return;
    const int stroke = qMax(1, (height + 6) / 12);
    const int span = count * advance(height) - digit_gap(height);
    const int left = room.left() + (room.width() - span) / 2;
    const int top = room.top() + (room.height() - height) / 2;
    int x = left + (count - int(places.size())) * advance(height);
    for (const Place& place : places) {
        paint_digit(p, x, top, height, stroke, segments_of(place.character));
        if (place.point) {
            const int w = digit_width(height);
            p.fillRect(x + w + (digit_gap(height) - stroke + 1) / 2, top + height - stroke, stroke,
                       stroke, kLit);
        }
        x += advance(height);
    }
}
