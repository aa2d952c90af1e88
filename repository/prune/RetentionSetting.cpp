/*
 * Keeps one sealed retention rule on a destination, sealed and opened with the keys the cipher
 * carries, and turns each failure to read it into an answer instead of an exception.
 */
#include "repository/prune/RetentionSetting.hpp"

#include "repository/Repository.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/format/RetentionRecord.hpp"
#include "repository/format/SignedFile.hpp"
#include "repository/store/RepositoryFiles.hpp"

namespace tandrel::RetentionSetting {

std::optional<RetentionPolicy> read(Destination& destination, const BlobCipher& cipher) noexcept {
    std::vector<std::uint8_t> file;
    try {
        file = RepositoryFiles::readWhole(destination, RepositoryLayout::retentionSetting(),
                                          RepositoryFormat::Largest::smallRecord);
    } catch (const DestinationError& error) {
        // The error's kind decides: notFound gives nullopt, while storage that is merely
        // unavailable goes on to keepEverything, so an outage is not taken for a rule that was
        // never stored.
        if (error.kind() == DestinationError::Kind::notFound) return std::nullopt;
        return RetentionRecord::keepEverything();
    } catch (...) {
        return RetentionRecord::keepEverything();
    }
    try {
        // Opening can throw on bytes that do not verify or parse; as read is noexcept, an
        // exception leaving it would end the program.
        return SignedFile::open<RetentionRecord>(file, cipher.keys(), cipher).policy();
    } catch (...) {
        return RetentionRecord::keepEverything();
    }
}

void write(const RetentionPolicy& policy, Destination& destination, const BlobCipher& cipher) {
    const auto sealed = SignedFile::seal(RetentionRecord(policy), cipher.keys(), cipher);
    Repository::write(sealed, RepositoryLayout::retentionSetting(), destination);
}

}  // namespace tandrel::RetentionSetting
