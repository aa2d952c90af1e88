#pragma once
// The worked examples of the published format document, made by the code that writes
// repositories, from one fixed test repository: master key 00 01 … 1f, repository ID
// 20 21 … 3f, recovery key bytes 40 41 … 58, device ID 70 71 … 7f, and metadata nonces
// drawn from the scripted random source.

#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::testing::FormatExamples {

using Bytes = std::vector<std::uint8_t>;

// A run of bytes with what it is.
struct Segment {
    Bytes bytes;
    std::string comment;
};

struct Example {
    std::string name;
    // "hex": the bytes of `segments`; "json" and "text": `text` exactly.
    std::string kind;
    std::vector<Segment> segments;
    std::string text;
};

// Every example, in the document's order. Each producer also checks what it shows
// against the readers, so a layout the code does not accept never reaches the page.
std::vector<Example> all();

// The segments back to back.
Bytes joined(const std::vector<Segment>& segments);

// The fenced block's content for an example: hex lines of at most 16 bytes, each
// segment's comment after the first line of its bytes.
std::string rendered(const Example& example);

}  // namespace tandrel::testing::FormatExamples
