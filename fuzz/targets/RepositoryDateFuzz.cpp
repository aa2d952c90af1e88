// The dates of every repository JSON file: a date read is written back as the same text.
#include "core/util/ISO8601DateFormatter.hpp"
#include "fuzz/targets/FuzzCheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    const std::string_view text = fuzz::text(std::span(data, size));
    const ISO8601DateFormatter formatter;
    const auto date = formatter.date(text);
    if (!date) return 0;
    fuzz::check(formatter.string(*date) == text, "a date read is written back otherwise");
    return 0;
}
