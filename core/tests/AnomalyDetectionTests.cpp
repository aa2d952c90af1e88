/*
 * Checks which signals a set of file counts raises, and how a warning built from signals and
 * counts is worded. Observations are written as tracked, modified, disappeared and incompressible
 * files, in that order. The two steps are tested apart: the wording test makes its own signals
 * instead of taking them from `look`.
 */
#include "core/policy/AnomalyDetection.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tandrel::anomalyDetectionTests {
namespace {

using AnomalyDetection::Observation;
using Signals = std::vector<AnomalySignal>;

// Each share raises its signal on reaching its limit: 60 of 200 modified is 0.3 and counts, 59
// does not. With 199 files tracked nothing is raised, even if all of them changed. A share is not
// capped, so 1,200 of 1,000 gives 1.2.
TEST(AnomalyDetection, RaisesSignalsFromTheirSharesInOrder) {
    struct Case {
        Observation observation;
        Signals signals;
    };
    const Case cases[] = {
        {{199, 199, 199, 199}, {}},
        {{0, 0, 0, 0}, {}},
        {{200, 60, 0, 0}, {AnomalySignal::massModification(0.3)}},
        {{200, 59, 39, 19}, {}},
        {{200, 0, 40, 20}, {AnomalySignal::massDeletion(0.2), AnomalySignal::entropyIncrease(0.1)}},
        {{1000, 400, 250, 150},
         {AnomalySignal::massModification(0.4), AnomalySignal::massDeletion(0.25),
          AnomalySignal::entropyIncrease(0.15)}},
        {{1000, 1200, 0, 0}, {AnomalySignal::massModification(1.2)}},
        // The incompressible share is of the tracked files, not of the modified ones.
        {{1000, 100, 0, 100}, {AnomalySignal::entropyIncrease(0.1)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnomalyDetection::look(c.observation), c.signals) << c.observation.filesTracked;
    }
}

TEST(AnomalyDetection, WarningNamesTheCountsOfTheObservation) {
    // Fixes the language and the digit grouping, which turns 1234 into "1,234".
    text::ScopedLocale english{"en_US"};
    const std::string opening = "An unusual amount changed since the last backup: ";
    const std::string closing =
        ". The backup was taken anyway, and nothing older will be removed until you say this "
        "was expected. If you did this yourself, it is fine.";
    // The share 0.9 fits none of the observations below, so a sentence that took its numbers from
    // the signals would fail.
    const auto modification = AnomalySignal::massModification(0.9);
    const auto deletion = AnomalySignal::massDeletion(0.9);
    const auto entropy = AnomalySignal::entropyIncrease(0.9);
    struct Case {
        Signals signals;
        Observation observation;
        std::string list;
    };
    // The phrases keep the order changed, disappeared, turned, even where the signals arrive in
    // reverse.
    const Case cases[] = {
        {{modification}, {2000, 1234, 0, 0}, "1,234 files changed"},
        {{modification, deletion}, {1000, 400, 1, 0}, "400 files changed and 1 file disappeared"},
        {{entropy, deletion, modification},
         {1000, 400, 250, 150},
         "400 files changed, 250 files disappeared and 150 files turned into data that does not "
         "look like documents any more"},
        // One phrase per case, however many signals of it; renames add none.
        {{deletion, deletion, AnomalySignal::massExtensionRename(5)},
         {1000, 0, 0, 0},
         "0 files disappeared"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnomalyDetection::sentence(c.signals, c.observation), opening + c.list + closing);
    }
    // Without signals there is no sentence, however large the counts are.
    EXPECT_EQ(AnomalyDetection::sentence({}, {1000, 400, 250, 150}), std::nullopt);
}

}  // namespace
}  // namespace tandrel::anomalyDetectionTests
