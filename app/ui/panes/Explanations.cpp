/*
 * Builds the explanation rows and the card that groups three of them, as plain widget trees that
 * keep no state and connect no signals. explains() makes one row, and whatEachButtonDoes() calls
 * it for each way of getting files back and stacks the results under a headline. Ownership passes
 * through the layouts: the inner widgets are made without a parent and are adopted once their
 * layout belongs to a widget.
 */
#include "app/ui/panes/Explanations.hpp"

#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Panels.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"

#include <QVBoxLayout>

namespace tandrel::views {

QWidget* explains(const QString& title, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("explanation"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* heading = new Sentence(title, FontRole::callout);
    heading->setObjectName(QStringLiteral("explanationTitle"));
    // Starting from the heading's own font keeps the callout role and changes the weight alone.
    // font() gives a copy here, so the changed font has to be set again to take effect.
    QFont medium = heading->font();
    medium.setWeight(QFont::Medium);
    heading->setFont(medium);
    auto* body = new Sentence(text, FontRole::callout, secondaryColour());
    body->setObjectName(QStringLiteral("explanationText"));
    column->addWidget(heading);
    column->addWidget(body);
    // Read out as one element: the title, then what it means.
    row->setAccessibleName(title + QStringLiteral(", ") + text);
    return row;
}

QWidget* whatEachButtonDoes(bool withoutPassphrase, QWidget* parent) {
    QVBoxLayout* content = nullptr;
    QWidget* panel = card(content, parent);
    panel->setObjectName(QStringLiteral("whatEachButtonDoes"));
    content->addWidget(new Sentence(fixedText("Which one you want"), FontRole::headline));
    // A layout of its own, so that the 10 applies between the rows and not between the headline
    // and the first row. The rows stay without a parent until addLayout() below hooks this layout
    // into the card.
    auto* rows = new QVBoxLayout;
    rows->setSpacing(10);
    rows->addWidget(
        explains(fixedText("Get Files Back"),
                 fixedText("Puts a backup, or the parts of it you choose, into a new "
                           "dated folder. Everything you have now stays where it is.")));
    rows->addWidget(explains(
        fixedText("Find a File"),
        fixedText("Searches every version for a name, including files deleted a long time ago.")));
    rows->addWidget(explains(
        fixedText("If This Computer Is Gone"),
        withoutPassphrase
            ? fixedText("What to do on a computer that has never seen this backup: install "
                        "Tandrel again, connect the drive and type your recovery key.")
            : fixedText("What to do on a computer that has never seen this backup: install "
                        "Tandrel again, connect the drive and type your passphrase or recovery "
                        "key.")));
    content->addLayout(rows);
    return panel;
}

}  // namespace tandrel::views
