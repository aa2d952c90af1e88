#pragma once
// A generated folder of files, folders and links with chosen modes and nanosecond
// times, and a record of a tree as it stands (type, mode, time, bytes or link target
// per entry), so a restored tree can be compared with the original entry by entry.

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace tandrel::testing {

struct EntryPicture {
    char type = '?';  // 'f' file, 'd' folder, 'l' link
    unsigned mode = 0;
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    std::string content;  // a file's bytes or a link's target
    friend bool operator==(const EntryPicture&, const EntryPicture&) = default;
};

using TreePicture = std::map<std::string, EntryPicture>;

// Every entry below `root`, by its path relative to it; links are not followed.
inline TreePicture pictureOf(const std::filesystem::path& root) {
    TreePicture picture;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        EntryPicture shown;
        shown.mode = info.st_mode & 07777;
        shown.seconds = info.st_mtim.tv_sec;
        shown.nanoseconds = info.st_mtim.tv_nsec;
        if (S_ISLNK(info.st_mode)) {
            shown.type = 'l';
            shown.content = std::filesystem::read_symlink(entry.path()).string();
            shown.mode = 0;  // a link's own mode means nothing on Linux
        } else if (S_ISDIR(info.st_mode)) {
            shown.type = 'd';
        } else if (S_ISREG(info.st_mode)) {
            shown.type = 'f';
            std::ifstream in(entry.path(), std::ios::binary);
            shown.content.assign(std::istreambuf_iterator<char>(in), {});
        }
        picture[entry.path().lexically_relative(root).string()] = shown;
    }
    return picture;
}

// Sets a path's modification time (links themselves, not what they lead to).
inline void setTime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Fills `root` with files of several sizes and modes (a large one of random bytes,
// an empty one), a nested folder, a link, odd names, and times set to the nanosecond;
// folders' times are set last, after their content.
inline void generateFolder(const std::filesystem::path& root, unsigned seed) {
    namespace fs = std::filesystem;
    std::mt19937 random(seed);
    std::string large(3'000'000, '\0');
    for (char& byte : large)
        byte = static_cast<char>(random() & 0xFF);
    fs::create_directories(root / "letters/old");
    writeBytes(root / "notes.txt", "Milk, eggs, the car at nine.\n");
    writeBytes(root / "letters/to Ann.txt", std::string(70'000, 'a') + "\n-- B");
    writeBytes(root / "letters/old/1999 draft.md", "# Draft\n");
    writeBytes(root / "photo.raw", large);
    writeBytes(root / "empty", "");
    writeBytes(root / "run.sh", "#!/bin/sh\necho hello\n");
    fs::create_symlink("letters/to Ann.txt", root / "latest letter");
    ::chmod((root / "run.sh").c_str(), 0755);
    ::chmod((root / "notes.txt").c_str(), 0600);
    ::chmod((root / "letters/old/1999 draft.md").c_str(), 0444);
    ::chmod((root / "letters/old").c_str(), 0750);
    std::int64_t moment = 1'600'000'000;
    for (const char* name :
         {"notes.txt", "letters/to Ann.txt", "letters/old/1999 draft.md", "photo.raw", "empty",
          "run.sh", "latest letter", "letters/old", "letters"}) {
        moment += 86'400 + static_cast<std::int64_t>(random() % 1000);
        setTime(root / name, moment, static_cast<long>(random() % 1'000'000'000));
    }
}

}  // namespace tandrel::testing
