/*
 * Composes the read-me that lies beside a backup and loads the bytes of the format description
 * shipped with the program. The read-me is gathered piece by piece in a list of lines, with
 * paragraphs filled to the line width first, and joined at the end. The description is either
 * returned whole or not at all, so a caller cannot end up with part of it. Nothing is kept between
 * calls.
 */
#include "core/wording/DriveReadMe.hpp"

#include <cmath>
#include <fstream>

#include "core/util/CivilDate.hpp"
#include "core/wording/RecoveryGuide.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Words.hpp"

namespace tandrel {
namespace {

// The format document is a few hundred kilobytes at most; anything far larger is not it.
constexpr std::uintmax_t largestFormatDocument = 64 * 1024 * 1024;

// True for an empty line as well; wrap() uses it to tell a line that so far holds nothing but its
// indentation.
bool onlySpaces(const std::string& line) {
    return line.find_first_not_of(' ') == std::string::npos;
}

// Collects the read-me in order. An entry may itself contain line feeds, as a wrapped paragraph
// does, because joined() only adds one after each entry.
class Lines {
public:
    void add(std::string line) { lines_.push_back(std::move(line)); }
    void blank() { lines_.emplace_back(); }
    void heading(const std::string& title, char underline) {
        add(title);
        // Counted in user-perceived characters, not bytes, so that the underline is as long as the
        // title looks: "TANDREL BACKUP" gets 14 marks.
        add(std::string(text::graphemeCount(title), underline));
    }
    // Lines joined with line feeds, and one more to end the text.
    std::string joined() const {
        std::string text;
        for (const auto& line : lines_) {
            text += line;
            text += '\n';
        }
        return text;
    }

private:
    std::vector<std::string> lines_;
};

}  // namespace

// Fills greedily: each word is tried on the current line, and the line is closed when the word
// would take it past the width. Text without words gives an empty string.
std::string DriveReadMe::wrap(std::string_view text, std::size_t indent, std::size_t hanging) {
    std::vector<std::string> lines;
    std::string current(indent, ' ');
    for (const std::string_view word : text::whitespaceSeparatedWords(text)) {
        std::string candidate = current;
        // No space is added after the indentation, which already ends in one; at an indent of 0
        // the first word starts at the margin.
        if (!candidate.empty() && candidate.back() != ' ') candidate += ' ';
        candidate += word;
        // A line of exactly 70 characters is kept and one of 71 is broken. The second test lets an
        // overlong word stay on a line that holds only indentation; without it, that blank line
        // would be stored ahead of the word.
        if (text::graphemeCount(candidate) > lineWidth && !onlySpaces(current)) {
            lines.push_back(std::move(current));
            current = std::string(indent + hanging, ' ');
            current += word;
        } else {
            current = std::move(candidate);
        }
    }
    if (!onlySpaces(current)) lines.push_back(std::move(current));
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) result += '\n';
        result += lines[i];
    }
    return result;
}

// Rounding down, not toward zero, keeps moments before 1970 on the right day: one second before it
// gives day -1, which is 31 December 1969, where truncation would give day 0.
std::string DriveReadMe::stamp(Date moment) {
    static constexpr const char* months[] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
    // Whole days since 1970 in UTC; clamped so that no moment leaves the calendar's range.
    double days = std::floor(moment.unixTime() / 86400.0);
    // Written as a negation so that a NaN, which fails every comparison, is caught here too.
    // Converting a NaN or an out-of-range double to an integer is undefined.
    if (!(days > -1.0e12)) days = -1.0e12;
    if (days > 1.0e12) days = 1.0e12;
    const CivilDate date = civilFromDays(static_cast<std::int64_t>(days));
    return std::to_string(date.day) + " " + months[date.month - 1] + " " +
           std::to_string(date.year);
}

// `hasPassphrase` picks the opening paragraphs and is handed on to the recovery steps, so that
// both ask the reader for the same thing.
std::string DriveReadMe::text(Date now, std::string_view version, bool hasPassphrase) {
    Lines lines;
    lines.heading("TANDREL BACKUP", '=');
    lines.blank();
    if (hasPassphrase) {
        lines.add(wrap(
            "This drive holds a backup of somebody's files. Everything in it is encrypted. "
            "Reading it needs the passphrase chosen when the backup was made, or the recovery key "
            "written down at the same time.",
            0, 0));
        lines.blank();
        lines.add(wrap(
            "Neither of those is on this drive, and neither is held by anybody else. Without one "
            "of them nothing here can be opened, by anyone.",
            0, 0));
    } else {
        lines.add(
            wrap("This drive holds a backup of somebody's files. Everything in it is encrypted. "
                 "Reading it needs the recovery key written down, or saved to a file, when the "
                 "backup was made.",
                 0, 0));
        lines.blank();
        lines.add(
            wrap("That key is not on this drive, and it is not held by anybody else. "
                 "Without it nothing here can be opened, by anyone.",
                 0, 0));
    }
    lines.blank();

    lines.heading("GETTING THE FILES BACK", '-');
    lines.blank();
    for (const auto& step : RecoveryGuide::steps(hasPassphrase)) {
        // The hanging indent of 3 is the width of "1. ", so a title's further lines, and the
        // detail below it, line up with the title's first word.
        lines.add(wrap(std::to_string(step.number) + ". " + step.title, 0, 3));
        lines.add(wrap(step.detail, 3, 0));
        lines.blank();
    }

    lines.heading("WHAT COMES BACK", '-');
    lines.blank();
    for (const auto& item : RecoveryGuide::comesBack())
        lines.add(wrap("- " + item, 0, 2));
    lines.blank();
    lines.heading("WHAT DOES NOT", '-');
    lines.blank();
    for (const auto& item : RecoveryGuide::doesNotComeBack())
        lines.add(wrap("- " + item, 0, 2));
    lines.blank();

    lines.heading("IF TANDREL IS GONE", '-');
    lines.blank();
    lines.add(
        wrap("Tandrel comes as the package tandrel; install it again the way it was installed "
             "before. Without it, the backup can still be read: the format it is written in is "
             "described in a document kept in this folder, in the file named below, written so "
             "that somebody who has never seen the program can read the backup from it alone, "
             "with the key that opens it.",
             0, 0));
    lines.blank();
    // Added without wrap(), which would be free to break the name at its space; the reader has to
    // find exactly this name in the folder.
    lines.add("  " + std::string(formatFileName));
    lines.blank();
    lines.add(std::string(lineWidth, '-'));
    lines.add("Written by Tandrel " + std::string(version) + " on " + stamp(now) + ".");
    lines.add("This file is rewritten by each backup. Editing it changes nothing else.");
    return lines.joined();
}

std::optional<std::vector<std::uint8_t>> DriveReadMe::formatDocument() {
    return formatDocument(tandrelResources());
}

std::optional<std::vector<std::uint8_t>> DriveReadMe::formatDocument(
    const ResourceFolder& resources) {
    // The resource's name has no space in it, unlike formatFileName, which is the name the read-me
    // gives to the reader.
    const auto file = resources.path("RepositoryFormat", "md");
    if (!file) return std::nullopt;
    std::error_code error;
    const auto size = std::filesystem::file_size(*file, error);
    // Checked before the buffer is allocated, so a file of the wrong size costs no memory. The
    // error code overload reports a failure here instead of throwing.
    if (error || size > largestFormatDocument) return std::nullopt;
    std::ifstream stream(*file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Fewer bytes than the size promised means the file shrank or a read failed. An empty file
    // passes and gives an empty vector, which differs from no document.
    if (stream.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
    // A file that grew since its size was read is not the document as it was written.
    if (stream.peek() != std::ifstream::traits_type::eof()) return std::nullopt;
    return bytes;
}

}  // namespace tandrel
