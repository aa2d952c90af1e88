#include "repository/prune/IndexRewrite.hpp"

#include "repository/Repository.hpp"
#include "repository/format/IndexFile.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/store/IndexFiles.hpp"
#include "repository/store/RepositoryFiles.hpp"

#include <optional>

namespace tandrel {

namespace {

std::vector<RepoPath> indexFiles(Destination& destination) {
    return IndexFiles::of(destination.list(RepositoryLayout::indexDirectory()));
}

// The sections of one index file, or nothing when its content does not open or
// decode: no reader can load such a file, so it can hold nothing back. A file that
// cannot be read now may read later and is an error.
std::optional<std::vector<IndexFile::Section>> sectionsOf(const RepoPath& file,
                                                          Destination& destination,
                                                          const BlobCipher& cipher) {
    const std::vector<std::uint8_t> sealed =
        RepositoryFiles::readWhole(destination, file, RepositoryFormat::Largest::indexFile);
    try {
        return IndexFile::decode(cipher.openMetadata(sealed));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

RepositoryIndex readIndexFiles(Destination& destination, const BlobCipher& cipher) {
    return IndexFiles::read(destination, indexFiles(destination), cipher).index;
}

RepositoryIndex rewriteIndex(const RepositoryIndex& index,
                             const std::unordered_set<PackID>& excluding, Destination& destination,
                             const BlobCipher& cipher) {
    // A blob in a pack about to go keeps its place in another pack an index file names,
    // as one stored again before its damaged pack goes.
    KnownDamage going;
    going.addLostPacks(excluding);
    RepositoryIndex merged;
    merged.merge(index, going);
    std::vector<RepoPath> mergedFiles;
    for (const RepoPath& file : indexFiles(destination)) {
        if (auto sections = sectionsOf(file, destination, cipher)) {
            merged.merge(*sections, going);
            mergedFiles.push_back(file);
        }
    }

    std::unordered_map<PackID, std::vector<PackFile::Entry>> byPack;
    for (const auto& [blob, location] : merged.locations()) {
        if (!excluding.contains(location.pack)) byPack[location.pack].push_back(location.entry);
    }
    std::vector<IndexFile::Section> sections;
    sections.reserve(byPack.size());
    for (auto& [pack, entries] : byPack)
        sections.push_back({pack, std::move(entries)});

    const auto sealed = cipher.sealMetadata(IndexFile::encode(sections));
    Repository::write(sealed, RepositoryLayout::index(UUID::random()), destination);
    for (const RepoPath& file : mergedFiles)
        destination.remove(file);
    return RepositoryIndex(sections);
}

}  // namespace tandrel
