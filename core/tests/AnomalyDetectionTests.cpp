#include "core/AnomalyDetection.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tandrel {
namespace {

using AnomalyDetection::Observation;
using Signals = std::vector<AnomalySignal>;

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

}  // namespace
}  // namespace tandrel
