#include "platform/files/PrivateFile.hpp"

#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <span>

namespace tandrel {

bool PrivateFile::replace(const PrivateFolder& folder, const std::string& name,
                          std::string_view bytes) {
    if (!folder.isOpen()) return false;
    try {
        std::random_device random;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::string temporary = "." + name + "." + std::to_string(random());
            const FileDescriptor file =
                SystemCalls::openAt(folder.descriptor(), temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (!file.isOpen()) {
                if (errno == EEXIST) continue;
                return false;
            }
            const auto contents =
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            const bool written = SystemCalls::writeAll(file.get(), contents) == 0 &&
                                 SystemCalls::flush(file.get()) == 0 &&
                                 SystemCalls::renameAt(folder.descriptor(), temporary.c_str(),
                                                       folder.descriptor(), name.c_str()) == 0;
            if (!written) SystemCalls::removeAt(folder.descriptor(), temporary.c_str());
            return written;
        }
    } catch (...) {
        // Only memory or the system's source of randomness can fail here.
    }
    return false;
}

}  // namespace tandrel
