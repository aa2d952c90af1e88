/*
 * Collects the text a widget paints without producing an image. The widget is rendered into a
 * device whose paint engine records text items and ignores shapes and pixmaps, so the result
 * follows painting order. Device and engine live for a single call, so no text carries over
 * between views.
 */
#include "app/screenshots/DrawnText.hpp"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QWidget>

namespace tandrel::screenshots {
namespace {

// Takes every text item painted through it and draws nothing at all.
class TextOnlyEngine final : public QPaintEngine {
public:
    // Claiming every feature gives QPainter no reason to emulate a missing one, so text reaches
    // the engine as text items.
    TextOnlyEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    // An item is a laid-out run, not a whole label: wrapped or mixed-font text can arrive as
    // several entries.
    void drawTextItem(const QPointF&, const QTextItem& item) override {
        if (!item.text().isEmpty()) texts.push_back(item.text());
    }
    Type type() const override { return QPaintEngine::User; }

    QStringList texts;
};

class TextOnlyDevice final : public QPaintDevice {
public:
    explicit TextOnlyDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    const QStringList& texts() const { return engine_.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmWidthMM:
                // At 96 dots per inch, 960 pixels are 10 inches or 254 millimetres. Integer
                // division rounds down, so 320 pixels give 84.
                return size_.width() * 254 / 960;
            case PdmHeightMM:
                return size_.height() * 254 / 960;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return 0x7fffffff;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                // Qt expects this ratio multiplied by a fixed scale, so a ratio of 1 is the scale
                // itself.
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return QPaintDevice::metric(metric);
        }
    }

private:
    QSize size_;
    // Mutable because paintEngine() is const yet must hand out a pointer the painter can write
    // through.
    mutable TextOnlyEngine engine_;
};

}  // namespace

QStringList drawnText(QWidget& view) {
    TextOnlyDevice device(view.size());
    view.render(&device);
    return device.texts();
}

}  // namespace tandrel::screenshots
