#include "repository/store/PackWriter.hpp"

#include "platform/system/LargeBuffers.hpp"
#include "repository/format/ByteWriter.hpp"
#include "repository/format/RepositoryFormat.hpp"

#include <algorithm>
#include <limits>

namespace tandrel {
namespace {

// A full pack plus the largest chunk with its sealing overhead and compression
// header, then the directory of a pack full by count and the trailer: neither the
// body nor the finished file ever needs to grow.
constexpr std::size_t reservedBodyBytes =
    RepositoryFormat::packTargetBytes + RepositoryFormat::chunkMaxBytes + 28 + 9 +
    RepositoryFormat::packMostBlobs * PackFile::directoryRecordSize + 4 + 28 +
    RepositoryFormat::PackFile::trailerBytes;

// A piece of a streamed pack. A blob that would pass it starts the next piece, so
// only a blob larger than a piece by itself makes one grow.
constexpr std::size_t reservedPieceBytes = PackStream::pieceBytes;

}  // namespace

PackWriter::PackWriter(BlobCipher cipher) : cipher_(std::move(cipher)) {
    LargeBuffers::reserve(body_, reservedBodyBytes);
    writeHeader();
}

PackWriter::PackWriter(BlobCipher cipher, std::shared_ptr<PackStream> stream,
                       std::int64_t fullAtBytes, std::int64_t fullAtBlobs)
    : cipher_(std::move(cipher)),
      stream_(std::move(stream)),
      body_(stream_->spare()),
      fullAtBytes_(std::min(fullAtBytes, RepositoryFormat::packTargetBytes)),
      fullAtBlobs_(std::min(fullAtBlobs, RepositoryFormat::packMostBlobs)) {
    if (body_.capacity() < reservedPieceBytes) LargeBuffers::reserve(body_, reservedPieceBytes);
    writeHeader();
}

void PackWriter::writeHeader() {
    ByteWriter writer(body_);
    writer.putBytes(RepositoryFormat::PackFile::magic);
    writer.putUInt32(RepositoryFormat::PackFile::version);
}

void PackWriter::sendWhenDue(std::size_t adding) {
    if (!stream_ || body_.empty() || body_.size() + adding <= PackStream::pieceBytes) return;
    sentBytes_ += static_cast<std::int64_t>(body_.size());
    stream_->send(body_);
    if (body_.capacity() < reservedPieceBytes) LargeBuffers::reserve(body_, reservedPieceBytes);
}

bool PackWriter::isFull() const {
    return byteCount() >= fullAtBytes_ || blobCount() >= fullAtBlobs_;
}

bool PackWriter::add(std::span<const std::uint8_t> plaintext, BlobType type) {
    const BlobID id = cipher_.identity(plaintext);
    if (contains(id)) return false;
    // Sealed straight onto the body; taken off again when the pack cannot hold it.
    const std::size_t offset = body_.size();
    const std::int64_t start = byteCount();
    const std::size_t size = cipher_.seal(plaintext, id, type, body_);
    const std::int64_t total = byteCount();
    if (total > RepositoryFormat::packMaximumBytes) {
        body_.resize(offset);
        throw PackFile::Error::tooLarge(total);
    }
    entries_.push_back(
        {id, type, static_cast<std::uint64_t>(start), static_cast<std::uint32_t>(size)});
    seen_.insert(id);
    // Its sealed size is known only once sealed in place: the piece goes once full.
    sendWhenDue(1);
    return true;
}

bool PackWriter::addSealed(const BlobID& id, BlobType type, std::span<const std::uint8_t> sealed) {
    if (contains(id)) return false;
    const std::int64_t total = byteCount() + static_cast<std::int64_t>(sealed.size());
    if (total > RepositoryFormat::packMaximumBytes) throw PackFile::Error::tooLarge(total);
    sendWhenDue(sealed.size());
    entries_.push_back({id, type, static_cast<std::uint64_t>(byteCount()),
                        static_cast<std::uint32_t>(sealed.size())});
    body_.insert(body_.end(), sealed.begin(), sealed.end());
    seen_.insert(id);
    return true;
}

PackWriter::Finished PackWriter::finish() {
    std::vector<std::uint8_t> bytes = std::move(body_);
    body_ = {};
    const std::vector<std::uint8_t> directory =
        cipher_.sealMetadata(PackFile::encodeDirectory(entries_));
    if (directory.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw PackFile::Error::tooLarge(static_cast<std::int64_t>(directory.size()));
    }
    bytes.reserve(bytes.size() + directory.size() + RepositoryFormat::PackFile::trailerBytes);
    ByteWriter writer(bytes);
    writer.putBytes(directory);
    writer.putUInt32(static_cast<std::uint32_t>(directory.size()));
    writer.putBytes(RepositoryFormat::PackFile::endMagic);
    writer.putUInt8(0);
    if (!stream_) {
        const PackID id = packIDHashing(bytes);
        const auto size = static_cast<std::int64_t>(bytes.size());
        return Finished{id, std::move(bytes), entries_, size, nullptr};
    }
    const std::shared_ptr<PackStream> stream = std::move(stream_);
    stream_ = nullptr;
    stream->send(bytes);
    const PackID id = stream->finish();
    return Finished{id, {}, entries_, stream->byteCount(), stream};
}

}  // namespace tandrel
