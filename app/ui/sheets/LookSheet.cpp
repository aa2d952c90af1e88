/*
 * Builds the whole sheet once in the constructor, from one model record, and does not refresh it
 * afterwards. The constructor lays out the name, a panel and the Done button, and asks content()
 * what goes in the panel. content() picks a sentence, a text view or a picture, passing the raw
 * bytes through decodeText() or decodePicture(). A decoded picture goes into a small painting
 * widget; one that does not decode becomes a sentence.
 */
#include "app/ui/sheets/LookSheet.hpp"

#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

// The decoded picture, drawn as large as the area allows with its proportions kept.
class FittedPicture final : public QWidget {
public:
    explicit FittedPicture(QImage picture) : picture_(std::move(picture)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Worked out from the widget's size on each paint, so a resize needs no other code. A
        // picture of 496 by 372 in a widget of 496 by 200 is drawn 266 by 200, from the top left
        // corner.
        const QSize shown = picture_.size().scaled(size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(QPoint(0, 0), shown), picture_);
    }

private:
    QImage picture_;
};

// `inner` inset by `padding`; a sentence keeps to the top, a picture takes the whole.
QWidget* insetInPreview(QWidget* inner, int padding, bool fill = false) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(padding, padding, padding, padding);
    // With fill, the widget takes all the stretch; without it, the stretch added below takes the
    // spare height and keeps the widget at the top.
    column->addWidget(inner, fill ? 1 : 0);
    if (!fill) column->addStretch(1);
    return holder;
}

// The most memory one decode may take, in megabytes: a bound the size check above
// already keeps, in case a decoder allocates beyond what the header declares.
constexpr int decodeMegabytes = 200;

}  // namespace

LookSheet::LookSheet(model::Look look, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), look_(std::move(look)), dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("lookSheet"));
    setFixedSize(width, height);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* name = new ElidedLine;
    name->setObjectName(QStringLiteral("lookName"));
    QFont bold = roleFont(FontRole::title3);
    bold.setBold(true);
    name->setFont(bold);
    name->setFullText(qt(look_.name));
    header->addWidget(name, 1);
    header->addSpacing(12);
    auto* nothingPutBack = new Sentence(fixedText("From the backup. Nothing has been put back."),
                                        FontRole::caption, secondaryColour());
    nothingPutBack->setWordWrap(false);
    header->addWidget(nothingPutBack);
    column->addLayout(header);

    auto* area = new RoundedPanel(palette().color(QPalette::Base), {}, 8);
    area->setObjectName(QStringLiteral("lookContent"));
    auto* inside = new QVBoxLayout(area);
    inside->setContentsMargins(0, 0, 0, 0);
    // content() gives null for a kind it has no view for, and the panel then stays empty.
    if (QWidget* shown = content()) inside->addWidget(shown, 1);
    column->addWidget(area, 1);

    column->addLayout(trailingButtons(
        {closingButton(fixedText("Done"), "lookDoneButton", this, dismiss_, ReturnKey::presses)}));
}

// The order of the tests matters: a sentence given in place of the file wins over the kind, and
// the bytes are then not looked at. The widget returned has no parent yet; the panel's layout
// gives it one.
QWidget* LookSheet::content() {
    using Kind = FilePreview::Kind;
    if (look_.instead) {
        auto* sentence = new Sentence(qt(*look_.instead), FontRole::callout, secondaryColour());
        sentence->setObjectName(QStringLiteral("lookInstead"));
        sentence->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return insetInPreview(sentence, 16);
    }
    if (look_.kind == Kind::text()) {
        auto* text = new QPlainTextEdit;
        text->setObjectName(QStringLiteral("lookText"));
        text->setReadOnly(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        text->setFrameShape(QFrame::NoFrame);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text->document()->setDocumentMargin(12);
        text->setPlainText(decodeText(look_.bytes));
        return text;
    }
    if (look_.kind == Kind::image()) {
        // The area inside the sheet's padding, header and button row.
        const QSize fit(width - 40 - 24, height - 40 - 24 - 2 * 12 - 60);
        // fit comes to 556 by 372: 620 - 40 - 24 across and 520 - 40 - 24 - 24 - 60 down. A
        // picture of 4000 by 3000 comes back as 496 by 372, bounded by the height.
        if (auto picture = decodePicture(look_.bytes, fit)) {
            auto* shown = new FittedPicture(std::move(*picture));
            shown->setObjectName(QStringLiteral("lookPicture"));
            shown->setAccessibleName(qt(look_.name));
            return insetInPreview(shown, 12, true);
        }
        auto* sentence =
            new Sentence(pictureDoesNotOpen(qt(look_.name)), FontRole::callout, attentionColour());
        sentence->setObjectName(QStringLiteral("lookDoesNotOpen"));
        sentence->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return insetInPreview(sentence, 16);
    }
    return nullptr;
}

std::optional<QImage> LookSheet::decodePicture(std::span<const std::uint8_t> bytes, QSize fit) {
    if (bytes.empty()) return std::nullopt;
    // The array points at the caller's bytes without copying them, so they must outlive the buffer
    // and the reader. Both end with this call, and the image returned owns its pixels.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A static setting in Qt: it holds for the program's other image readers too, not for this one
    // alone.
    reader.setAllocationLimit(decodeMegabytes);
    // The header's claim is checked before a single pixel is decoded.
    const QSize declared = reader.size();
    // A format that cannot tell its size beforehand is refused here as well, since its pixels
    // cannot be counted.
    if (!declared.isValid() || declared.isEmpty()) return std::nullopt;
    // Widened to 64 bits before multiplying, as two large sides could overflow an int. 8000 by
    // 5000 is exactly 40,000,000 and passes; 8000 by 5001 does not.
    if (static_cast<qint64>(declared.width()) * declared.height() > pixelLimit) return std::nullopt;
    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) return std::nullopt;
    // The inner scaled() works out a size in proportion, so the outer one may ignore proportions.
    // An empty or invalid fit leaves the picture at its decoded size.
    if (fit.isValid() && !fit.isEmpty())
        picture = picture.scaled(picture.size().scaled(fit, Qt::KeepAspectRatio),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return picture;
}

// The length is passed along, so a zero byte in the file does not end the text early.
QString LookSheet::decodeText(std::span<const std::uint8_t> bytes) {
    // Qt's decoder turns each ill-formed sequence into U+FFFD and never fails.
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
}

QString LookSheet::pictureDoesNotOpen(const QString& name) {
    return qt(
        localized("%@ is named like a picture and does not open as one. It may be damaged. "
                  "Getting it back is the way to find out.",
                  {name.toStdString()}));
}

}  // namespace tandrel::views
