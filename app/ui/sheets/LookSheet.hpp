#pragma once
// A glance at one file of a backup, without putting anything back: a text as
// monospaced plain text (markup shown as written, bad UTF-8 as U+FFFD), a picture
// scaled to fit, or the sentence the model gave in place of the file. Read-only; the
// sheet keeps nothing of its own and writes nothing anywhere.
//
// A picture is decoded only after its declared size passes a check, and under an
// allocation limit: a file that claims enormous dimensions reads as one that does not
// open, never as a request for gigabytes.

#include "app/model/central/ModelRecords.hpp"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <span>

namespace tandrel::views {

class LookSheet final : public QWidget {
    Q_OBJECT
public:
    // `dismiss` is what "Done" (and Return) does.
    LookSheet(model::Look look, std::function<void()> dismiss, QWidget* parent = nullptr);

    static constexpr int width = 620;
    static constexpr int height = 520;
    // The most pixels a preview decodes; larger pictures are refused unread.
    static constexpr qint64 pixelLimit = 40'000'000;

    // The picture in `bytes`, at most `fit` large (proportions kept, enlarged when
    // smaller); nothing when it does not decode or declares too many pixels.
    static std::optional<QImage> decodePicture(std::span<const std::uint8_t> bytes, QSize fit);
    // The text of a preview: UTF-8, every bad sequence one U+FFFD.
    static QString decodeText(std::span<const std::uint8_t> bytes);
    static QString pictureDoesNotOpen(const QString& name);

private:
    QWidget* content();

    model::Look look_;
    std::function<void()> dismiss_;
};

}  // namespace tandrel::views
