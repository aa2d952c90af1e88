#pragma once
// A repository made afresh in a scratch folder for each test, with helpers to store
// text as blobs and to look at what lies on the destination.

#include "RepositoryTestSupport.hpp"
#include "ScratchLocation.hpp"
#include "platform/text/TextLocale.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::testing {

inline const DeviceID thisDevice(DeviceID::Bytes{0xd1, 0xd2});

inline std::span<const std::uint8_t> view(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Hands one batch over and waits until it is stored: how each chunk was stored, in
// input order. Throws what storing threw.
inline std::vector<Repository::Stored> storeBatch(Repository& repository,
                                                  std::vector<std::span<const std::uint8_t>> chunks,
                                                  BlobType type = BlobType::data) {
    std::vector<Repository::Stored> results;
    repository.handOver(
        {nullptr, std::move(chunks)}, type,
        [&results](const std::vector<Repository::Stored>& stored) { results = stored; });
    repository.finishHandOvers();
    return results;
}

class RepositoryFixture : public ::testing::Test {
protected:
    ScratchLocation location;
    RepositoryKeys keys = fixedKeys();
    Date now = Date(800'000'000.25);
    text::ScopedLocale english{"en_US"};

    std::shared_ptr<Repository> create(std::int64_t formatVersion = 2,
                                       std::optional<RepositoryConfig::KDF> kdf = std::nullopt) {
        return Repository::create(location.destination, keys, thisDevice, "1.4", std::move(kdf),
                                  formatVersion, now);
    }

    Repository::Opened open(std::optional<std::uint64_t> remembered = std::nullopt,
                            Repository::Access access = Repository::Access::readWrite) {
        return Repository::open(location.destination, keys, thisDevice, "1.4", remembered, access);
    }

    // Stores each text as a data blob in one batch.
    static std::vector<Repository::Stored> storeTexts(Repository& repository,
                                                      const std::vector<std::string>& texts) {
        std::vector<std::span<const std::uint8_t>> chunks;
        for (const std::string& t : texts)
            chunks.push_back(view(t));
        return storeBatch(repository, std::move(chunks));
    }

    SnapshotID commit(Repository& repository, const BlobID& root,
                      std::set<SnapshotFlag> flags = {}) {
        return repository.commit(root, {SnapshotSource("/home/ada", SnapshotSource::Kind::folder)},
                                 SnapshotStats{}, flags, "Laptop", {"*.tmp"}, std::nullopt, now);
    }

    // Files directly in a folder of the repository, by name.
    std::vector<std::string> namesIn(const RepoPath& folder) const {
        std::vector<std::string> names;
        for (const RepoPath& path : location.local->list(folder))
            names.push_back(path.components().back());
        return names;
    }
    // Every pack file, across the fan-out folders.
    std::vector<RepoPath> packFiles() const {
        std::vector<RepoPath> packs;
        for (const RepoPath& folder : location.local->list(RepositoryLayout::packsDirectory())) {
            for (const RepoPath& pack : location.local->list(folder))
                packs.push_back(pack);
        }
        return packs;
    }
};

}  // namespace tandrel::testing
