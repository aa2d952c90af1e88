#include "platform/defaults/FileUserDefaults.hpp"

#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace tandrel {
namespace {

constexpr const char* fileName = "defaults.json";

std::string systemText(int error) {
    return SystemCalls::errorText(error);
}

struct Missing {};
struct Unparsable {};
using Object = std::shared_ptr<const nlohmann::json>;
// What the file holds: its object, nothing, text that is no JSON object, or the errno
// of a failed read.
using Contents = std::variant<Object, Missing, Unparsable, int>;

// The file as the system describes it: any change of its contents, in place or by a
// replacement, changes its change time, and mostly its size or number too.
struct Identity {
    dev_t device = 0;
    ino_t number = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::int64_t changed = 0;

    static Identity of(const struct stat& status) {
        const auto nanoseconds = [](const timespec& time) {
            return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
        };
        return {status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                nanoseconds(status.st_ctim)};
    }
    friend bool operator==(const Identity&, const Identity&) = default;
};

// File times come from a clock that moves in steps of a few milliseconds: a change within
// the step of the one read leaves them as they were. A file is called settled, and its
// identity alone trusted, only when its last change lies further back than this when it
// was looked at, so any later change shows in its times.
constexpr std::int64_t settledAfter = 100'000'000;  // nanoseconds

std::int64_t nowNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The SHA-256 of a file's bytes: equal bytes parse to equal contents, whatever the
// file's times say.
using Digest = std::array<unsigned char, 32>;

Digest digestOf(std::span<const std::uint8_t> bytes) {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size())
        return Digest{};  // all zeros: no file's digest, so it matches nothing kept
    return digest;
}

}  // namespace

// One parsing of the file (or the contents written to it), kept while the file stands
// as it was then.
struct detail::ParsedSettingsFile {
    Identity identity;
    // Whether the file had been left alone long enough when it was looked at that any
    // later change shows in its identity; until then its bytes are compared at each read.
    bool settled = false;
    Digest digest{};
    Contents contents;
};

namespace {

using Parsed = detail::ParsedSettingsFile;

// The file's contents, parsed again only when its bytes are not those `kept` stands for;
// `kept` becomes what was read. A settled file whose identity is the one kept is not read
// at all.
Contents readContents(const std::string& path, std::shared_ptr<const Parsed>& kept) {
    const FileDescriptor file = SystemCalls::open(path.c_str(), O_RDONLY);
    if (!file.isOpen()) {
        if (errno == ENOENT) return Missing{};
        return errno;
    }
    // Taken before the file is looked at: whenever the file is called settled, any change
    // made after this leaves it with a later change time than the one kept.
    const std::int64_t lookedAt = nowNanoseconds();
    struct stat status {};
    if (!SystemCalls::status(file.get(), status)) return errno;
    const Identity identity = Identity::of(status);
    if (kept && kept->settled && kept->identity == identity) return kept->contents;
    std::vector<std::uint8_t> text;
    // Read into place at once rather than grown piece by piece (the file may be large).
    if (status.st_size > 0) text.reserve(static_cast<std::size_t>(status.st_size) + 1);
    if (const int error = SystemCalls::readToEnd(file.get(), text, text.max_size()); error != 0)
        return error;
    const Digest digest = digestOf(text);
    Contents contents = Unparsable{};
    if (kept && digest != Digest{} && kept->digest == digest) {
        contents = kept->contents;
    } else {
        nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
        if (!json.is_discarded() && json.is_object())
            contents = std::make_shared<const nlohmann::json>(std::move(json));
    }
    kept = std::make_shared<const Parsed>(
        Parsed{identity, lookedAt - identity.changed >= settledAfter, digest, contents});
    return contents;
}

bool makeFolders(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (const int error = SystemCalls::makeFolderAt(AT_FDCWD, prefix.c_str(), 0700);
            error != 0 && error != EEXIST) {
            errno = error;
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::string folder, ProblemReport reportProblem)
    : folder_(std::move(folder)),
      file_(folder_ + "/" + fileName),
      reportProblem_(std::move(reportProblem)) {}

std::string FileUserDefaults::standardFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/tandrel";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/tandrel";
}

std::shared_ptr<const nlohmann::json> FileUserDefaults::sharedValue(std::string_view key) const {
    const Contents contents = [&] {
        std::scoped_lock lock(parsedMutex_);
        return readContents(file_, parsed_);
    }();
    if (const int* error = std::get_if<int>(&contents)) {
        if (reportProblem_)
            reportProblem_("The settings in " + file_ + " could not be read (" +
                           systemText(*error) + ").");
        return nullptr;
    }
    if (std::holds_alternative<Unparsable>(contents)) {
        if (reportProblem_)
            reportProblem_("The settings in " + file_ + " are damaged and were not read.");
        return nullptr;
    }
    const auto* json = std::get_if<Object>(&contents);
    if (json == nullptr) return nullptr;
    const auto found = (*json)->find(key);
    if (found == (*json)->end()) return nullptr;
    // Shares the parsing it lies in, which the store never changes.
    return std::shared_ptr<const nlohmann::json>(*json, &*found);
}

std::optional<nlohmann::json> FileUserDefaults::value(std::string_view key) const {
    const auto found = sharedValue(key);
    if (!found) return std::nullopt;
    return *found;
}

std::optional<std::string> FileUserDefaults::stamp() const {
    std::scoped_lock lock(parsedMutex_);
    const Contents contents = readContents(file_, parsed_);
    const auto* object = std::get_if<Object>(&contents);
    if (object == nullptr || !parsed_ || !parsed_->settled) return std::nullopt;
    // Kept only when this look found the file as parsed: the stamp is of that file.
    const auto* kept = std::get_if<Object>(&parsed_->contents);
    if (kept == nullptr || *kept != *object) return std::nullopt;
    const Identity& identity = parsed_->identity;
    return std::to_string(identity.device) + ":" + std::to_string(identity.number) + ":" +
           std::to_string(identity.size) + ":" + std::to_string(identity.modified) + ":" +
           std::to_string(identity.changed);
}

void FileUserDefaults::set(std::string_view key, const nlohmann::json& value) {
    const auto fail = [&](const std::string& what, int error) {
        throw UserDefaultsError("Tandrel could not save its settings in " + file_ + ": " + what +
                                " (" + systemText(error) + ").");
    };
    if (!folder_.starts_with('/')) fail("the folder is not an absolute path", EINVAL);
    if (!makeFolders(folder_)) fail("the folder could not be made", errno);
    const FileDescriptor folder = SystemCalls::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (!folder.isOpen()) fail("the folder could not be opened", errno);
    // Held until the new file is in place: one change at a time, across processes.
    if (const int error = SystemCalls::lockExclusive(folder.get()); error != 0)
        fail("the folder could not be locked", error);

    std::scoped_lock lock(parsedMutex_);
    Contents contents = readContents(file_, parsed_);
    if (const int* error = std::get_if<int>(&contents))
        fail("the present settings could not be read", *error);
    nlohmann::json json = nlohmann::json::object();
    if (const auto* present = std::get_if<Object>(&contents)) {
        // Already so: the file is left as it is rather than written whole again.
        const auto found = (*present)->find(key);
        if (value.is_null() ? found == (*present)->end()
                            : found != (*present)->end() && *found == value)
            return;
        // Every other setting as it stands; the value replaced is not copied first (a
        // list being set aside may be megabytes).
        for (const auto& [name, stored] : (*present)->items())
            if (name != key) json[name] = stored;
    }
    if (std::holds_alternative<Unparsable>(contents)) {
        // Keep the damaged file for whoever wants to recover from it.
        std::string aside;
        for (int attempt = 1; attempt <= 100; ++attempt) {
            // Appended piece by piece: `"-" + std::string` trips GCC 12's -Wrestrict.
            std::string name(fileName);
            name += ".damaged";
            if (attempt > 1) {
                name += '-';
                name += std::to_string(attempt);
            }
            const int error = SystemCalls::renameAt(folder.get(), fileName, folder.get(),
                                                    name.c_str(), RENAME_NOREPLACE);
            if (error == 0) {
                aside = folder_ + "/" + name;
                break;
            }
            if (error != EEXIST) fail("the damaged settings could not be set aside", error);
        }
        if (aside.empty()) fail("the damaged settings could not be set aside", EEXIST);
        if (reportProblem_)
            reportProblem_("The settings in " + file_ + " were damaged; they were kept as " +
                           aside + ".");
    }
    if (value.is_null())
        json.erase(std::string(key));
    else
        json[std::string(key)] = value;
    const std::string text = json.dump() + "\n";

    std::string temporary = file_ + ".XXXXXX";
    const FileDescriptor file = SystemCalls::makeTemporaryFile(temporary);
    if (!file.isOpen()) fail("a temporary file could not be made", errno);
    const auto abandon = [&](const std::string& what, int error) {
        SystemCalls::removeAt(AT_FDCWD, temporary.c_str());
        fail(what, error);
    };
    if (const int error = SystemCalls::changeMode(file.get(), 0600); error != 0)
        abandon("a temporary file could not be made private", error);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (const int error = SystemCalls::writeAll(file.get(), bytes); error != 0)
        abandon("the settings could not be written", error);
    if (const int error = SystemCalls::flush(file.get()); error != 0)
        abandon("the settings could not be flushed", error);
    if (const int error =
            SystemCalls::renameAt(AT_FDCWD, temporary.c_str(), AT_FDCWD, file_.c_str());
        error != 0)
        abandon("the settings file could not be replaced", error);
    // What was just written is kept as its parsing: the next read finds these bytes and
    // parses nothing. Just changed, the file is not settled yet, so its bytes are compared.
    struct stat written {};
    if (SystemCalls::status(file.get(), written))
        parsed_ = std::make_shared<const Parsed>(
            Parsed{Identity::of(written), false, digestOf(bytes),
                   std::make_shared<const nlohmann::json>(std::move(json))});
    else
        parsed_ = nullptr;
    // The rename is in place; a failed flush of the folder only weakens durability.
    SystemCalls::flush(folder.get());
}

}  // namespace tandrel
