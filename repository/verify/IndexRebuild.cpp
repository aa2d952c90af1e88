#include "repository/verify/IndexRebuild.hpp"

#include "core/util/Hex.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/store/PackReader.hpp"

namespace tandrel {
std::vector<RepoPath> packFolders(Destination& destination) {
    std::vector<RepoPath> folders = destination.list(RepositoryLayout::packsDirectory());
    std::erase_if(folders, [](const RepoPath& folder) {
        return folder.isRoot() || !RepositoryLayout::isPackFolderName(folder.components().back());
    });
    return folders;
}

std::vector<RepoPath> listPackFolder(Destination& destination, const RepoPath& folder) {
    try {
        return destination.list(folder);
    } catch (const DestinationError&) {
        if (isPlainFile(destination, folder)) return {};
        throw;
    }
}

bool isPlainFile(Destination& destination, const RepoPath& path) {
    // A zero-length read succeeds on a file and fails on a folder.
    try {
        destination.read(path, ByteRange{0, 0});
        return true;
    } catch (const DestinationError&) {
        return false;
    }
}

std::optional<PackID> packIDFromFileName(std::string_view name) {
    if (!name.ends_with(RepositoryLayout::packSuffix)) return std::nullopt;
    const std::size_t start = name.find_first_not_of('.');
    if (start == std::string_view::npos) return std::nullopt;
    const std::string_view rest = name.substr(start);
    const auto hex = Hex::decode(rest.substr(0, rest.find('.')));
    if (!hex) return std::nullopt;
    return PackID::fromBytes(*hex);
}

RepositoryIndex rebuildIndex(Destination& from, const BlobCipher& cipher) {
    return RepositoryIndex(rebuildIndexSections(from, cipher));
}

namespace {

// The entries of a damaged pack that still open, or nothing when none does, when its
// directory is lost, or when every one opens.
std::optional<std::vector<PackFile::Entry>> soundBlobsOfDamaged(std::span<const std::uint8_t> bytes,
                                                                const BlobCipher& cipher) {
    std::vector<PackFile::Entry> entries;
    try {
        entries = PackReader::directoryOfDamaged(bytes, cipher);
    } catch (const PackFile::Error&) {
        return std::nullopt;
    } catch (const BlobCipherError&) {
        return std::nullopt;
    }
    const std::size_t listed = entries.size();
    std::erase_if(entries, [&](const PackFile::Entry& entry) {
        return !PackReader::opens(bytes, entry, cipher);
    });
    // A pack whose every blob opens under another name is a copy or a renamed file,
    // not damage: left out, as before.
    if (entries.empty() || entries.size() == listed) return std::nullopt;
    return entries;
}

}  // namespace

std::vector<IndexFile::Section> rebuildIndexSections(Destination& from, const BlobCipher& cipher,
                                                     const std::unordered_set<PackID>& known,
                                                     UnreadablePack unreadable) {
    std::vector<IndexFile::Section> sections;
    for (const RepoPath& folder : packFolders(from)) {
        for (const RepoPath& path : listPackFolder(from, folder)) {
            const auto id = packIDFromFileName(path.components().back());
            if (!id || known.contains(*id)) continue;
            std::vector<std::uint8_t> bytes;
            try {
                const auto size = from.size(path);
                if (size && *size > RepositoryFormat::Largest::pack) continue;
                bytes = from.readAtMost(path, size.value_or(RepositoryFormat::Largest::pack));
            } catch (const DestinationError&) {
                if (unreadable == UnreadablePack::fail) throw;
                continue;
            }
            try {
                sections.push_back({*id, PackReader::check(bytes, *id, cipher)});
                continue;
            } catch (const PackFile::Error& error) {
                if (error.kind() != PackFile::Error::Kind::hashMismatch) continue;
            } catch (const BlobCipherError&) {
                continue;
            }
            // One bad byte costs its own blob: the others are sealed and checked each on
            // its own, and stay restorable when the pack's directory still opens.
            if (auto sound = soundBlobsOfDamaged(bytes, cipher)) sections.push_back({*id, *sound});
        }
    }
    return sections;
}

}  // namespace tandrel
