// Writes through the durable writer on behalf of tests that need a process of its
// own: one that is killed while writing, or one that fills a small volume.
//
//   TandrelStorageTestWriter crash <root>  writes files of TestWriterFile.hpp until
//       killed; writes one byte to standard output after its first commit.
//   TandrelStorageTestWriter fill <root>   prepares a destination at <root>, writes
//       one call of 1 MiB and prints "<needed> <available> <files left in tmp>" of
//       the outOfSpace error it meets.
//   TandrelStorageTestWriter unpermitted <root>  as an ordinary user (giving up the
//       superuser's rights first), prints the availability of a destination at
//       <root> and the errors of reading and testing <root>/x, one to a line.

#include "storage/LocalFolderDestination.hpp"
#include "storage/tests/test-writer/TestWriterFile.hpp"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

namespace {

using namespace tandrel;

int writeUntilKilled(const std::string& root) {
    LocalFolderDestination destination(DestinationID(UUID::random()),
                                       DestinationKind::localFolder(), root, std::nullopt,
                                       LocalFolderDestination::Preparation::readingOnly);
    for (std::uint64_t round = 0;; ++round) {
        const std::vector<std::uint8_t> content = TestWriterFile::content(round);
        auto writer = destination.openWrite(TestWriterFile::path(round));
        for (std::size_t offset = 0; offset < content.size(); offset += 4096) {
            const std::size_t length = std::min<std::size_t>(4096, content.size() - offset);
            writer->write(std::span(content).subspan(offset, length));
        }
        writer->commit();
        if (round == 0) {
            const char ready = 'r';
            if (::write(STDOUT_FILENO, &ready, 1) != 1) return 1;
        }
    }
}

int fillVolume(const std::string& root) {
    LocalFolderDestination destination(DestinationID(UUID::random()),
                                       DestinationKind::localFolder(), root, std::nullopt,
                                       LocalFolderDestination::Preparation::preparing);
    auto writer = destination.openWrite(*RepoPath::make({"big"}));
    const std::vector<std::uint8_t> bytes(1 << 20, 0x5A);
    try {
        writer->write(bytes);
    } catch (const DestinationError& error) {
        if (error.kind() != DestinationError::Kind::outOfSpace) return 3;
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(root + "/tmp")) {
            ++left;
        }
        std::printf("%lld %lld %zu\n", static_cast<long long>(error.needed()),
                    static_cast<long long>(error.available().value_or(-1)), left);
        return 0;
    }
    return 4;
}

int describeUnpermitted(const std::string& root) {
    if (::geteuid() == 0) {
        // Permissions do not bind the superuser: become "nobody".
        const gid_t none[] = {65534};
        if (::setgroups(1, none) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 5;
    }
    LocalFolderDestination destination(DestinationID(UUID::random()),
                                       DestinationKind::localFolder(), root, std::nullopt,
                                       LocalFolderDestination::Preparation::readingOnly);
    std::printf("%s\n", destination.availability().description().c_str());
    const RepoPath x = *RepoPath::make({"x"});
    for (const auto& call : {std::function<void()>([&] { destination.read(x, std::nullopt); }),
                             std::function<void()>([&] { destination.exists(x); })}) {
        try {
            call();
            std::printf("no error\n");
        } catch (const DestinationError& error) {
            std::printf("%s\n", error.description().c_str());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string_view mode = argv[1];
    if (mode == "crash") return writeUntilKilled(argv[2]);
    if (mode == "fill") return fillVolume(argv[2]);
    if (mode == "unpermitted") return describeUnpermitted(argv[2]);
    return 2;
}
