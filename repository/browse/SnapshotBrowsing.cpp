/*
 * Walks a snapshot's folder trees, which are fetched and decoded one at a time through the
 * callback. folderTree follows a path name by name for contents and read, while depthFirst goes
 * through whole subtrees for listing, search and unreadable, whose visitors choose after each
 * entry whether to go on, descend or stop. Names are repaired to valid UTF-8 before they are
 * compared or returned, so a path list handed out can be passed back in. Failures to fetch or
 * decode are not caught here.
 */
#include "repository/browse/SnapshotBrowsing.hpp"

#include "core/model/DeletedFileSearch.hpp"
#include "core/util/Hex.hpp"
#include "core/util/NameOrdering.hpp"
#include "core/util/PathText.hpp"
#include "core/util/UTF8.hpp"
#include "platform/text/Characters.hpp"
#include "repository/format/TreeObject.hpp"

#include <algorithm>

namespace tandrel {

std::string SnapshotBrowser::Item::id() const {
    return PathText::joined(path);
}

namespace SnapshotBrowsing {
namespace {

using Entries = std::vector<TreeObject::Entry>;

Entries tree(const FetchBlob& fetch, const BlobID& id) {
    return TreeObject::decode(fetch(id));
}

std::string nameOf(const TreeObject::Entry& entry) {
    return UTF8::repairing(entry.name);
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names are equal when canonically equivalent; case matters. `wanted` is already
// in the composed form.
bool sameName(const std::string& name, const std::string& wanted) {
    // ASCII text is its own composed form, so it needs no normalizing. For other names, "e"
    // followed by U+0301 matches a wanted U+00E9.
    if (isASCII(name)) return name == wanted;
    return text::normalizedNFC(name) == wanted;
}

// The pointer leads into `entries`, which must stay alive while it is used. When several names are
// equal, for example after repair, the first in stored order wins.
const TreeObject::Entry* firstNamed(const Entries& entries, const std::string& component) {
    const std::string wanted = isASCII(component) ? component : text::normalizedNFC(component);
    for (const auto& entry : entries)
        if (sameName(nameOf(entry), wanted)) return &entry;
    return nullptr;
}

// The tree of the folder the components name, or nothing when a name is missing or
// its entry has no child tree; the entry's type is not consulted.
std::optional<BlobID> folderTree(const FetchBlob& fetch, const BlobID& root,
                                 std::span<const std::string> components) {
    BlobID current = root;
    // With no components the root comes back without a fetch. For {"a", "b"} the root's tree and
    // a's tree are read, and b's identifier is returned with its own tree unread.
    for (const auto& component : components) {
        const Entries entries = tree(fetch, current);
        const auto* entry = firstNamed(entries, component);
        if (entry == nullptr || !entry->childTree) return std::nullopt;
        current = *entry->childTree;
    }
    return current;
}

std::vector<std::string> appending(const std::vector<std::string>& path, std::string name) {
    auto longer = path;
    longer.push_back(std::move(name));
    return longer;
}

std::string contentSignature(const TreeObject::Entry& entry) {
    std::string signature;
    // A missing list and an empty one both give "", so the signature cannot tell them apart. The
    // blobs keep their order, so the same blobs in another order give another signature.
    if (!entry.contentBlobs) return signature;
    for (std::size_t i = 0; i < entry.contentBlobs->size(); ++i) {
        if (i > 0) signature += ',';
        signature += (*entry.contentBlobs)[i].hex();
    }
    return signature;
}

// What a walk does after one entry.
enum class Next { onward, descend, stop };

// Every entry of the root tree and, depth first, of the trees below it that `visit`
// descends into, with the names of the path down to the entry. The trees being read
// are a stack on the heap and the path one list, so that any depth of folders costs
// memory in proportion to it and never the thread's stack. Throws what fetching or
// decoding a tree throws.
template <typename Visit>
void depthFirst(const FetchBlob& fetch, const BlobID& root, Visit visit) {
    // One tree that is still open, and the index of the entry to visit when the walk comes back to
    // it.
    struct Reading {
        Entries entries;
        std::size_t next = 0;
    };
    std::vector<Reading> readings;
    std::vector<std::string> path;
    readings.push_back({tree(fetch, root), 0});
    while (!readings.empty()) {
        Reading& reading = readings.back();
        if (reading.next == reading.entries.size()) {
            readings.pop_back();
            // A folder's name stays on the path while its tree is open and is dropped here once
            // the tree is done. The root has no name, hence the check. With a folder a holding x,
            // then a file b, the path runs [a], [a, x], [a], [], [b].
            if (!readings.empty()) path.pop_back();
            continue;
        }
        // The index moves on before any descent, so the walk resumes at the next sibling rather
        // than entering the same folder again.
        const TreeObject::Entry& entry = reading.entries[reading.next++];
        path.push_back(nameOf(entry));
        const Next next = visit(entry, path);
        if (next == Next::stop) return;
        // A visitor may answer descend for a folder that has no child tree: it is then passed over
        // like any other entry. collect relies on this.
        if (next == Next::descend && entry.childTree) {
            // The child tree is fetched before the stack grows. Growing may move the open trees
            // and leave `reading` and `entry` dangling, so neither may be used after this line;
            // the next round takes them afresh.
            readings.push_back({tree(fetch, *entry.childTree), 0});
            continue;
        }
        path.pop_back();
    }
}

bool isFolderWithTree(const TreeObject::Entry& entry) {
    return entry.entryType == TreeObject::EntryType::directory && entry.childTree.has_value();
}

void walk(const FetchBlob& fetch, const BlobID& root, std::string_view query, std::size_t limit,
          std::vector<SnapshotBrowser::Hit>& into) {
    // The visitor tests the limit only after adding a hit, so without this a limit of 0 could
    // still return one.
    if (limit == 0) return;
    depthFirst(fetch, root,
               [&](const TreeObject::Entry& entry, const std::vector<std::string>& path) {
                   // Only the entry's own name is matched, not the folders above it. A matching
                   // folder is still descended into, so its contents are tested too.
                   if (DeletedFileSearch::matches(path.back(), query))
                       into.push_back({path, entry.size.value_or(0),
                                       entry.entryType == TreeObject::EntryType::directory});
                   if (into.size() >= limit) return Next::stop;
                   return isFolderWithTree(entry) ? Next::descend : Next::onward;
               });
}

// Every tree read counts against `treesLeft`, the root's too; a folder is not read
// once none are left.
void findUnreadable(const FetchBlob& fetch, const BlobID& root, std::size_t limit,
                    std::size_t treesLeft, std::vector<std::string>& into) {
    if (treesLeft == 0) return;
    --treesLeft;
    depthFirst(fetch, root,
               [&](const TreeObject::Entry& entry, const std::vector<std::string>& path) {
                   // Tested before adding, so a limit of 0 finds nothing, though the root's tree
                   // has been read by then.
                   if (into.size() >= limit) return Next::stop;
                   if (entry.status == TreeObject::Status::unreadable) {
                       into.push_back(PathText::joined(path));
                       return Next::onward;
                   }
                   // Once the budget is spent, the remaining entries of the open trees are still
                   // looked at. A budget of 3 reads the root and the first two folders met, and
                   // later folders are passed over.
                   if (!isFolderWithTree(entry) || treesLeft == 0) return Next::onward;
                   --treesLeft;
                   return Next::descend;
               });
}

bool collect(const FetchBlob& fetch, const BlobID& root,
             std::unordered_map<std::string, std::string>& into, std::size_t limit) {
    // depthFirst takes its visitor by value, so results leave the walk through captured references
    // such as this one.
    bool whole = true;
    depthFirst(fetch, root,
               [&](const TreeObject::Entry& entry, const std::vector<std::string>& path) {
                   // Tested on arrival at an entry, so filling the limit exactly still counts as
                   // whole. With a limit of 2, a root of two files is whole; a third entry makes
                   // it not whole, even an empty folder.
                   if (into.size() >= limit) {
                       whole = false;
                       return Next::stop;
                   }
                   if (entry.entryType == TreeObject::EntryType::directory) return Next::descend;
                   // Entries whose joined paths are equal share one place: the last signature
                   // stays, and they count once towards the limit.
                   into[PathText::joined(path)] = contentSignature(entry);
                   return Next::onward;
               });
    return whole;
}

std::size_t clampedLimit(std::int64_t limit) {
    // A negative limit cast straight to an unsigned type would become a huge one.
    return limit <= 0 ? 0 : static_cast<std::size_t>(limit);
}

}  // namespace

std::vector<SnapshotBrowser::Item> contents(const FetchBlob& fetch, const BlobID& root,
                                            const std::vector<std::string>& folder) {
    const auto id = folderTree(fetch, root, folder);
    // A missing name, an entry without a child tree and an empty folder all give the same empty
    // list.
    if (!id) return {};
    std::vector<SnapshotBrowser::Item> items;
    for (const auto& entry : tree(fetch, *id)) {
        auto name = nameOf(entry);
        // 10 seconds and 500000000 nanoseconds become 10.5. Near 1.7e9 seconds neighbouring
        // doubles lie about 0.24 microseconds apart, so the finest digits are lost.
        const double seconds = static_cast<double>(entry.modificationTime.seconds) +
                               static_cast<double>(entry.modificationTime.nanoseconds) / 1e9;
        using Type = TreeObject::EntryType;
        SnapshotBrowser::Item item;
        item.name = name;
        item.isDirectory = entry.entryType == Type::directory;
        item.size = entry.size.value_or(0);
        item.modifiedAt = Date::fromUnixTime(seconds);
        item.path = appending(folder, name);
        item.unreadable = entry.status == TreeObject::Status::unreadable;
        // A link stored without a target gets an empty string, so a link has a value here even
        // then.
        if (entry.entryType == Type::symlink)
            item.linkTarget =
                entry.symlinkTarget ? UTF8::repairing(*entry.symlinkTarget) : std::string();
        item.isSpecial =
            !item.isDirectory && entry.entryType != Type::file && entry.entryType != Type::symlink;
        items.push_back(std::move(item));
    }
    NameOrdering::sortByRankThenName(
        items, [](const SnapshotBrowser::Item& item) { return item.isDirectory ? 0 : 1; },
        [](const SnapshotBrowser::Item& item) { return std::string_view(item.name); });
    return items;
}

SnapshotBrowser::Listing listing(const FetchBlob& fetch, const BlobID& root, std::int64_t limit) {
    SnapshotBrowser::Listing result;
    result.complete = collect(fetch, root, result.files, clampedLimit(limit));
    return result;
}

std::vector<SnapshotBrowser::Hit> search(const FetchBlob& fetch, const BlobID& root,
                                         std::string_view query, std::int64_t limit) {
    std::vector<SnapshotBrowser::Hit> hits;
    walk(fetch, root, query, clampedLimit(limit), hits);
    return hits;
}

std::vector<std::string> unreadable(const FetchBlob& fetch, const BlobID& root, std::size_t limit,
                                    std::size_t treeBudget) {
    std::vector<std::string> found;
    findUnreadable(fetch, root, limit, treeBudget, found);
    return found;
}

std::vector<std::uint8_t> read(const FetchBlob& fetch, const BlobID& root,
                               const std::vector<std::string>& path, std::uint64_t limit) {
    // The empty path is the root, which is no file. The return also keeps `path.size() - 1` from
    // wrapping round and `path.back()` from reading an empty list.
    if (path.empty()) return {};
    const auto folder = folderTree(fetch, root, std::span(path).first(path.size() - 1));
    if (!folder) return {};
    const Entries entries = tree(fetch, *folder);
    const auto* entry = firstNamed(entries, path.back());
    if (entry == nullptr || entry->entryType != TreeObject::EntryType::file) return {};
    std::vector<std::uint8_t> bytes;
    for (const auto& blob : entry->contentBlobs.value_or(std::vector<BlobID>{})) {
        // With a limit of 10 and blobs of 6 bytes, two are fetched, giving 12 bytes that are cut
        // to 10 below. A limit of 0 fetches no content.
        if (bytes.size() >= limit) break;
        const auto plaintext = fetch(blob);
        bytes.insert(bytes.end(), plaintext.begin(), plaintext.end());
    }
    // The cast loses nothing, since the limit is smaller than a size already held in memory.
    if (bytes.size() > limit) bytes.resize(static_cast<std::size_t>(limit));
    return bytes;
}

}  // namespace SnapshotBrowsing
}  // namespace tandrel
