#include "core/wording/InnerSentence.hpp"

namespace tandrel {
namespace {

constexpr std::string_view space = " \t\r\n";

}  // namespace

std::string innerSentence(std::string_view sentence) {
    const auto first = sentence.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    sentence = sentence.substr(first, sentence.find_last_not_of(space) - first + 1);
    // The dots of an ellipsis are no full stop.
    if (sentence.ends_with('.') && !sentence.ends_with("..")) sentence.remove_suffix(1);
    return std::string(sentence);
}

}  // namespace tandrel
