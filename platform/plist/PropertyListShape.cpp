/*
 * Walks a property list just far enough to bound the work of a recursive parser. isBoundedBinary
 * reads the trailer, then follows container references from the top object with a stack of its
 * own, charging every reference against a budget of nodes. isBoundedXML goes from one '<' to the
 * next and keeps a stack of open elements. Both stop at the first breach, and neither looks at
 * whether strings, numbers or dates make sense.
 */
#include "platform/plist/PropertyListShape.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel::PropertyListShape {
namespace {

constexpr std::size_t headerSize = 8;
constexpr std::size_t trailerSize = 32;

// An unsigned big-endian number of `width` bytes at `at`; the caller has checked
// that the bytes are there.
std::uint64_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    // The bytes 01 02 give 1 and then 1 * 256 + 2 = 258. Widths up to 8 fit the result; with more,
    // the leading bytes would be shifted out.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | bytes[at + i];
    return value;
}

bool isWidth(std::uint64_t width) {
    return width == 1 || width == 2 || width == 4 || width == 8;
}

std::string_view text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool isBoundedBinary(std::span<const std::uint8_t> bytes, int maximumDepth) {
    // With fewer than 40 bytes the header and trailer cannot both be there, and with fewer than 32
    // the subtraction below would wrap.
    if (bytes.size() < headerSize + trailerSize) return false;
    const std::size_t end = bytes.size() - trailerSize;  // objects and table lie before
    const std::size_t offsetWidth = bytes[end + 6];
    const std::size_t referenceWidth = bytes[end + 7];
    const std::uint64_t objectCount = bigEndian(bytes, end + 8, 8);
    const std::uint64_t top = bigEndian(bytes, end + 16, 8);
    const std::uint64_t table = bigEndian(bytes, end + 24, 8);
    // This must come before the divisions by these widths further down, since a width of zero
    // would divide by zero.
    if (!isWidth(offsetWidth) || !isWidth(referenceWidth)) return false;
    if (objectCount == 0 || top >= objectCount) return false;
    // Dividing avoids the overflow that objectCount * offsetWidth could have. With the table at
    // 100, the end at 110 and a width of 2, at most 5 objects pass. From here on, the table entry
    // of any object below objectCount can be read without another check.
    if (table < headerSize || table > end || objectCount > (end - table) / offsetWidth)
        return false;

    // The caller must pass an object below objectCount, which is tested for the top object and for
    // each child. An offset into the header or the trailer gives nothing.
    auto offsetOf = [&](std::uint64_t object) -> std::optional<std::size_t> {
        const std::uint64_t offset =
            bigEndian(bytes, static_cast<std::size_t>(table + object * offsetWidth), offsetWidth);
        if (offset < headerSize || offset >= end) return std::nullopt;
        return static_cast<std::size_t>(offset);
    };

    // Levels count from 1 at the top object, and a plain value takes a level too: with a maximum
    // of 64, a value inside 64 nested arrays is at level 65 and is refused.
    std::vector<std::pair<std::uint64_t, int>> pending{{top, 1}};
    std::uint64_t nodes = 1;
    while (!pending.empty()) {
        const auto [object, depth] = pending.back();
        pending.pop_back();
        if (depth > maximumDepth) return false;
        const auto offset = offsetOf(object);
        if (!offset) return false;
        const std::uint8_t marker = bytes[*offset];
        // The high four bits give the kind and the low four the count: 0xD3 is a dictionary of
        // three pairs.
        const int kind = marker >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) continue;  // not a container
        std::uint64_t count = marker & 0x0F;
        std::size_t at = *offset + 1;
        // A count of 15 means that the real count follows as an integer object. After 0xAF, the
        // bytes 11 01 00 give a width of 1 << 1 = 2 and a count of 256, and the references start
        // four bytes after the marker.
        if (count == 0x0F) {
            if (at >= end || bytes[at] >> 4 != 0x1) return false;
            const std::size_t width = std::size_t{1} << (bytes[at] & 0x0F);
            if (width > 8 || width > end - at - 1) return false;
            count = bigEndian(bytes, at + 1, width);
            at += 1 + width;
        }
        // Here `at` is at most `end`, so this is the number of references that fit. A dictionary
        // holds a key and a value reference for each pair, so its count is held to half of that,
        // which also keeps the doubling below from overflowing.
        const std::uint64_t limit = (end - at) / referenceWidth;
        if (count > limit || (kind == 0xD && count > limit / 2)) return false;
        const std::uint64_t references = kind == 0xD ? count * 2 : count;
        // nodes starts at 1 and never passes the size, so the subtraction cannot wrap. Testing
        // before the loop also bounds how far pending can grow.
        if (references > bytes.size() - nodes) return false;
        nodes += references;
        for (std::uint64_t i = 0; i < references; ++i) {
            const std::uint64_t child =
                bigEndian(bytes, static_cast<std::size_t>(at + i * referenceWidth), referenceWidth);
            if (child >= objectCount) return false;
            pending.emplace_back(child, depth + 1);
        }
    }
    return true;
}

bool isBoundedXML(std::span<const std::uint8_t> bytes, int maximumDepth) {
    const std::string_view xml = text(bytes);
    // Gives the position after the closing mark, or the end of the text when there is none, which
    // ends the scan.
    auto skipPast = [&](std::size_t from, std::string_view closing) {
        const std::size_t found = xml.find(closing, from);
        return found == std::string_view::npos ? xml.size() : found + closing.size();
    };
    // The name must match whole: "<dict>", "<dict/>" and "<dict a" count, "<dictionary>" does not.
    auto isContainer = [&](std::size_t nameAt) {
        const std::string_view name =
            xml.substr(nameAt, xml.find_first_of(" \t\r\n/>", nameAt) - nameAt);
        return name == "dict" || name == "array";
    };
    // Whether each open element is a container; the document element and a value's
    // own element may come on top of the containers.
    std::vector<bool> open;
    // Equals the number of true entries in `open`, so both must change together.
    int containers = 0;
    std::size_t at = xml.find('<');
    while (at != std::string_view::npos) {
        const std::string_view rest = xml.substr(at);
        std::size_t next;
        if (rest.starts_with("<!--")) {
            // The search starts after the opening mark so that the dashes of "<!-->" are not taken
            // as its end.
            next = skipPast(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            next = skipPast(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            next = skipPast(at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // A declaration; an internal subset holds markup of its own.
            const std::size_t close = xml.find('>', at);
            const std::size_t subset = xml.find('[', at);
            next = subset < close ? skipPast(skipPast(subset, "]"), ">") : skipPast(at, ">");
        } else {
            const std::size_t close = xml.find('>', at);
            if (close == std::string_view::npos) return false;
            if (rest.starts_with("</")) {
                // Closing names are not compared with the opening ones; a closing tag simply ends
                // the innermost open element.
                if (open.empty()) return false;
                if (open.back()) --containers;
                open.pop_back();
            } else {
                const bool container = isContainer(at + 1);
                // An empty "<array/>" is tested as well, although it never goes on the stack:
                // inside 64 open containers it is refused when the maximum is 64.
                if (container && containers + 1 > maximumDepth) return false;
                if (xml[close - 1] != '/') {
                    if (open.size() >= static_cast<std::size_t>(maximumDepth) + 2) return false;
                    open.push_back(container);
                    if (container) ++containers;
                }
            }
            next = close + 1;
        }
        at = next < xml.size() ? xml.find('<', next) : std::string_view::npos;
    }
    return true;
}

}  // namespace tandrel::PropertyListShape
