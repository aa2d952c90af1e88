/*
 * Sorts a file into one of four kinds from its name and size, without opening it, and words the
 * refusal for the kinds that cannot be shown. A caller gets a Kind from kind() and passes it to
 * sentence() with the same name and size, because a Kind keeps neither.
 */
#include "core/model/FilePreview.hpp"

#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

const std::set<std::string>& FilePreview::textExtensions() {
    // Entries are lower case and have no dot, because kind() looks up the lower-cased extension
    // exactly as it stands.
    static const std::set<std::string> extensions = {
        "txt",  "md",   "markdown", "csv",   "tsv",   "json", "xml", "yml", "yaml",
        "html", "htm",  "css",      "js",    "swift", "py",   "rb",  "sh",  "c",
        "h",    "cpp",  "m",        "mm",    "java",  "go",   "rs",  "sql", "log",
        "ini",  "conf", "toml",     "plist", "srt",   "vcf",  "ics"};
    return extensions;
}

const std::set<std::string>& FilePreview::imageExtensions() {
    static const std::set<std::string> extensions = {"png",  "jpg",  "jpeg", "gif", "heic",
                                                     "heif", "tiff", "tif",  "bmp", "webp"};
    return extensions;
}

FilePreview::Kind FilePreview::kind(std::string_view forName, std::uint64_t size) {
    const std::string extension = PathText::lowerCasePathExtension(forName);
    const bool isText = textExtensions().contains(extension);
    if (isText || imageExtensions().contains(extension)) {
        // Size matters only for a listed extension: "a.pdf" of 5,000,000 bytes is not showable
        // rather than too big, and "a.txt" of exactly 2,000,000 bytes is still text.
        if (size > budget) return Kind::tooBig();
        return isText ? Kind::text() : Kind::image();
    }
    // The dot put in front here is what sentence() tests to tell an extension from a ready-made
    // phrase.
    if (!extension.empty()) return Kind::notShowable("." + extension);
    return Kind::notShowable(localized("a file with no extension"));
}

std::optional<std::string> FilePreview::sentence(const Kind& forKind, std::string_view name,
                                                 std::uint64_t size) {
    switch (forKind.which) {
        case Kind::Case::text:
        case Kind::Case::image:
            return std::nullopt;
        case Kind::Case::tooBig:
            return localized("%@ is %@, which is more than a glance. Get it back to open it.",
                             {name, Phrasing::bytes(size)});
        case Kind::Case::notShowable:
            // An extension alone is no kind of thing: "report.pdf is a .pdf file".
            if (forKind.what.starts_with('.'))
                return localized(
                    "Tandrel can show text and pictures here, and %@ is a %@ file. Get it back to "
                    "open it in whatever made it.",
                    {name, forKind.what});
            return localized(
                "Tandrel can show text and pictures here, and %@ is %@. Get it back to open it in "
                "whatever made it.",
                {name, forKind.what});
    }
    return std::nullopt;
}

}  // namespace tandrel
