// A round LED: on or off, painted lit (bright, with a highlight) or unlit (dark).
#pragma once

#include <QColor>
#include <QWidget>

class TILLed : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool value READ value WRITE setValue)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    explicit TILLed(QWidget* parent = nullptr);

    bool value() const { return FValue; }
    void setValue(bool on);
    QColor color() const { return FColor; }
    void setColor(const QColor& color);

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool FValue = false;
    QColor FColor = Qt::green;
};
