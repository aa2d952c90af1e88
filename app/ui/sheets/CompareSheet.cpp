/*
 * Shows one finished comparison as two sentences above a list of changes. The row model and the
 * delegate copy nothing: both look up a change by row number in the looking model's comparison
 * whenever they are asked. A new comparison resets the rows, while a new pair, a new summary or a
 * new list of snapshots only rewrites the sentences, through redrawTexts. The constructor connects
 * these signals and then fills the sentences once itself, so a comparison that was ready before
 * the sheet opened is shown too.
 */
#include "app/ui/sheets/CompareSheet.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"

#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

using Change = SnapshotComparison::Change;

struct KindLook {
    const char* symbol;
    QColor colour;
};

// The removed case leaves the switch and is answered by the last return, so every path gives a
// look. With no default label, a compiler can still warn when a new kind has no case here.
KindLook kindLook(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::added:
            return {"plus.circle.fill", goodColour()};
        case Change::Kind::modified:
            return {"pencil.circle.fill", secondaryColour()};
        case Change::Kind::removed:
            break;
    }
    return {"minus.circle.fill", attentionColour()};
}

// All components but the last, joined by "/"; empty at the top of the backup.
QString changeFolder(const std::vector<std::string>& path) {
    QStringList parts;
    // Written as i + 1 < size because size() is unsigned: size() - 1 would wrap to a huge number
    // for an empty path. {"Photos", "2024", "a.jpg"} gives "Photos/2024", and {"a.jpg"} gives an
    // empty string.
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
        parts << qt(path[i]);
    return parts.join(QLatin1Char('/'));
}

// Paints from the comparison itself, not from the index's data, so it needs the change's kind and
// path but no roles of their own for them. It keeps a reference, so the looking model must outlive
// it.
class ChangeDelegate final : public RowDelegate {
public:
    explicit ChangeDelegate(model::Looking& looking) : RowDelegate(40), looking_(looking) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto& changes = looking_.comparison();
        // The row number comes from the view and the changes from the model, so a row beyond the
        // present comparison is left blank instead of being read out of range.
        if (index.row() >= static_cast<int>(changes.size())) return;
        const Change& change = changes[static_cast<std::size_t>(index.row())];
        const QRect row = option.rect.adjusted(6, 0, -6, 0);
        const KindLook look = kindLook(change.kind);
        symbol(painter, QRect(row.x(), row.y(), 16, row.height()), look.symbol, 16, look.colour);
        const QString word = CompareSheet::word(change.kind);
        const QFont caption = roleFont(FontRole::caption);
        const int wordWidth = textWidth(word, caption);
        line(painter, QRect(row.right() - wordWidth, row.y(), wordWidth, row.height()), word,
             caption, secondaryColour(), Qt::AlignRight | Qt::AlignVCenter);
        // The name starts 26 in, past the 16 wide symbol and a gap of 10, and stops short of the
        // word at the right. With a row 500 wide and a word 50 wide, 500 - 26 - 50 - 10 leaves 414
        // for the texts.
        const QRect texts(row.x() + 26, row.y(), row.width() - 26 - wordWidth - 10, row.height());
        const QString folder = changeFolder(change.path);
        const QFont body = roleFont(FontRole::body);
        const QColor text = option.palette.color(QPalette::Text);
        // A file at the top of the backup has no folder line, so its name gets the full height of
        // the row.
        if (folder.isEmpty()) {
            line(painter, texts, qt(change.name()), body, text);
            return;
        }
        const int nameHeight = QFontMetrics(body).height();
        const int folderHeight = QFontMetrics(caption).height();
        // Centres the two lines and the 2 between them as one block. In a height of 40 with lines
        // of 18 and 14, top is (40 - 18 - 2 - 14) / 2 = 3, the folder starts at 23 and ends at 37,
        // leaving 3 below as well.
        const int top = texts.y() + (texts.height() - nameHeight - 2 - folderHeight) / 2;
        line(painter, QRect(texts.x(), top, texts.width(), nameHeight), qt(change.name()), body,
             text);
        // Shortened in the middle, so a long folder keeps both its start and its innermost name in
        // sight.
        line(painter, QRect(texts.x(), top + nameHeight + 2, texts.width(), folderHeight), folder,
             caption, secondaryColour(), Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideMiddle);
    }

private:
    model::Looking& looking_;
};

}  // namespace

// The order of the members matters: rows_ reads looking_ through its callbacks, and list_ is built
// from both, so they must stay declared after it in that order.
CompareSheet::CompareSheet(model::ProtectionModel& model, std::function<void()> dismiss,
                           QWidget* parent)
    : QWidget(parent),
      model_(model),
      looking_(model.looking()),
      dismiss_(std::move(dismiss)),
      dates_(new Sentence({}, FontRole::callout, secondaryColour())),
      summary_(new Sentence({}, FontRole::body, secondaryColour())),
      rows_(new RowsModel(
          [this] { return static_cast<int>(looking_.comparison().size()); },
          [this](int row, int role) -> QVariant {
              const Change& change = looking_.comparison()[static_cast<std::size_t>(row)];
              if (role == Qt::DisplayRole) return qt(change.name());
              // The delegate paints the row itself, so a screen reader gets the whole row in words
              // from here: "a.jpg, Photos/2024, changed", or "a.jpg, added" for a file without a
              // folder.
              if (role == Qt::AccessibleTextRole) {
                  const QString folder = changeFolder(change.path);
                  return qt(change.name()) +
                         (folder.isEmpty() ? QString() : QStringLiteral(", ") + folder) +
                         QStringLiteral(", ") + word(change.kind);
              }
              return {};
          },
          this)),
      list_(rowList(rows_, new ChangeDelegate(looking_), 320, "changeList")) {
    setObjectName(QStringLiteral("compareSheetContent"));
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(sheetTitle(fixedText("What changed"), "compareTitle"));
    dates_->setObjectName(QStringLiteral("compareDates"));
    column->addWidget(dates_);
    summary_->setObjectName(QStringLiteral("compareSummary"));
    column->addWidget(summary_);
    column->addWidget(list_);
    // Made without a parent, like the button in it: adding the layout to the column hands both to
    // the sheet, which deletes them with itself.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* done = new QPushButton(fixedText("Done"));
    done->setObjectName(QStringLiteral("compareDoneButton"));
    done->setAutoDefault(false);
    prominent(done);
    connect(done, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a sheet made without a dismiss action ignores
        // the click.
        if (dismiss_) dismiss_();
    });
    buttons->addWidget(done);
    column->addLayout(buttons);

    connect(&looking_, &model::Looking::comparisonChanged, rows_, &RowsModel::reset);
    for (auto signal :
         {&model::Looking::comparisonSummaryChanged, &model::Looking::comparingPairChanged})
        connect(&looking_, signal, this, &CompareSheet::redrawTexts);
    // The dates are looked up in this model's snapshots, so the sentence may have to appear,
    // change or go when that list changes, even though the pair is the same.
    connect(&model_, &model::ProtectionModel::summaryChanged, this, &CompareSheet::redrawTexts);
    redrawTexts();
}

QString CompareSheet::between(Date older, Date newer) {
    const QString from = DateFormats::precise(older);
    const QString to = DateFormats::precise(newer);
    if (from == to)
        return fixedText("Between two backups made moments apart, on ") + from +
               QStringLiteral(".");
    return fixedText("Between the backup made ") + from + fixedText(" and the one made ") + to +
           QStringLiteral(".");
}

// Used for both the painted row and its accessible text, so the two name a change alike.
QString CompareSheet::word(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::added:
            return fixedText("added");
        case Change::Kind::modified:
            return fixedText("changed");
        case Change::Kind::removed:
            break;
    }
    return fixedText("removed");
}

void CompareSheet::redrawTexts() {
    std::optional<QString> dates;
    if (const auto& pair = looking_.comparingPair()) {
        const auto& snapshots = model_.summary().snapshots;
        // Finds a snapshot by its ID, or null when the list has none. The pointer leads into the
        // list itself and is used only within this call.
        const auto dated = [&](const SnapshotID& id) -> const model::SnapshotRow* {
            for (const auto& snapshot : snapshots)
                if (snapshot.id == id) return &snapshot;
            return nullptr;
        };
        const auto* older = dated(pair->older);
        const auto* newer = dated(pair->newer);
        // Both dates are needed: if either backup is not in the list, the sentence is left out
        // rather than naming one of them.
        if (older && newer) dates = between(older->createdAt, newer->createdAt);
    }
    dates_->setText(dates.value_or(QString()));
    // Hidden and not just emptied, since a layout keeps no room or spacing for a hidden widget.
    dates_->setVisible(dates.has_value());
    const auto& summary = looking_.comparisonSummary();
    summary_->setText(summary ? qt(*summary) : QString());
    summary_->setVisible(summary.has_value());
}

}  // namespace tandrel::views
