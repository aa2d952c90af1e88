/*
 * Builds one index by merging index files in the order given, passing over those that can never
 * load and noting that some were unusable. The listing is filtered to index files, read ahead,
 * then opened, decoded and merged one at a time. A file that vanishes between listing and reading
 * makes the whole pass start again once.
 */
#include "repository/store/IndexFiles.hpp"

#include "repository/format/IndexFile.hpp"
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/store/FilesReadAhead.hpp"

namespace tandrel::IndexFiles {

std::vector<RepoPath> of(std::vector<RepoPath> listing) {
    std::vector<RepoPath> files;
    for (RepoPath& path : listing) {
        if (!path.isRoot() && RepositoryLayout::isIndexFileName(path.components().back()))
            files.push_back(std::move(path));
    }
    return files;
}

Read read(Destination& from, const std::vector<RepoPath>& files, const BlobCipher& cipher,
          const KnownDamage& damage) {
    Read result;
    // A history of many small index files is read several at once.
    FilesReadAhead reads(from, files, RepositoryFormat::Largest::indexFile);
    for (const RepoPath& path : files) {
        std::vector<std::uint8_t> sealed;
        try {
            // Called once for each path, failures included, which keeps the reader in step with
            // the loop.
            sealed = reads.next();
        } catch (const DestinationError&) {
            // A file no writer of ours makes this large can never be loaded; any other
            // failure to read it is the destination's trouble.
            const std::optional<std::int64_t> size = from.size(path);
            // A file whose size is not known gets no benefit of the doubt: the first error is
            // thrown on.
            if (!size || *size <= RepositoryFormat::Largest::indexFile) throw;
            result.unusable = true;
            continue;
        }
        try {
            // Decoding ends before merging starts, so a file that fails to open or decode adds
            // nothing to the index.
            result.index.merge(IndexFile::decode(cipher.openMetadata(sealed)), damage);
            result.merged = true;
        } catch (const BlobCipherError&) {
            result.unusable = true;
        } catch (const IndexFile::Error&) {
            result.unusable = true;
        }
    }
    return result;
}

Read asTheyStand(Destination& from, const BlobCipher& cipher, const KnownDamage& damage) {
    for (int attempt = 1;; ++attempt) {
        try {
            return read(from, of(from.list(RepositoryLayout::indexDirectory())), cipher, damage);
        } catch (const DestinationError& error) {
            // The retry starts from an empty result. A second notFound is thrown, as is any other
            // failure at once.
            if (error.kind() != DestinationError::Kind::notFound || attempt == 2) throw;
        }
    }
}

}  // namespace tandrel::IndexFiles
