#pragma once
// A text as one word of a shell's command line, whatever it holds: for tests that hand a
// shell a path of this build or its checkout, which may lie anywhere (a folder name
// with a space or a quote in it included).

#include <string>
#include <string_view>

namespace tandrel::testing {

inline std::string shellWord(std::string_view text) {
    std::string word = "'";
    for (const char c : text)
        word += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
    return word + "'";
}

}  // namespace tandrel::testing
