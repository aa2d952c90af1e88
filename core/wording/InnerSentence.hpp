#pragma once
// A sentence set inside another: in parentheses, or before the other's own full stop.
// The sentence around it ends once, so the inner one gives up its closing full stop:
// "(Could not connect to the server.)." reads "(Could not connect to the server)."

#include <string>
#include <string_view>

namespace tandrel {

// `sentence` without the surrounding white space and its one closing full stop; an
// ellipsis, a question or an exclamation keeps its mark.
std::string innerSentence(std::string_view sentence);

}  // namespace tandrel
