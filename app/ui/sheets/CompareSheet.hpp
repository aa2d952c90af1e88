#pragma once
// What changed between two backups: a sentence naming both by date, the model's
// summary, and every removed, changed and added file as a row drawn only when in
// sight (a comparison may hold 200,000 changes). It shows what the model holds after
// a comparison and starts no work of its own.

#include "app/ui/widgets/RowList.hpp"
#include "core/model/SnapshotComparison.hpp"
#include "core/util/Date.hpp"

#include <QString>
#include <QWidget>

#include <functional>

class QListView;

namespace tandrel::model {
class Looking;
class ProtectionModel;
}  // namespace tandrel::model

namespace tandrel::views {

class RedrawnColumn;
class Sentence;

class CompareSheet final : public QWidget {
    Q_OBJECT
public:
    CompareSheet(model::ProtectionModel& model, std::function<void()> dismiss,
                 QWidget* parent = nullptr);

    static constexpr int width = 560;

    // The sentence naming the two backups; one date when both print the same.
    static QString between(Date older, Date newer);
    static QString word(SnapshotComparison::Change::Kind kind);

    QListView* list() const { return list_; }

private:
    void redrawTexts();

    model::ProtectionModel& model_;
    model::Looking& looking_;
    std::function<void()> dismiss_;
    Sentence* dates_;
    Sentence* summary_;
    RowsModel* rows_;
    QListView* list_;
};

}  // namespace tandrel::views
