#pragma once
// Guards against recording a source that has suddenly become nearly empty or has
// vanished, as happens when its drive is not connected.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

struct EmptyBackupCheck {
    // The fewest files a source must have had at the previous backup to be judged.
    static constexpr std::uint64_t smallestMeaningfulSet = 50;
    // The share of the previous files that must have vanished to look empty.
    static constexpr double vanishedShare = 0.9;

    class Verdict {
    public:
        enum class Kind { suspiciouslyEmpty, sourceMissing, proceed };

        static Verdict suspiciouslyEmpty(std::uint64_t was, std::uint64_t now) {
            return Verdict(Kind::suspiciouslyEmpty, was, now, {});
        }
        static Verdict sourceMissing(std::string path) {
            return Verdict(Kind::sourceMissing, 0, 0, std::move(path));
        }
        static Verdict proceed() { return Verdict(Kind::proceed, 0, 0, {}); }

        Kind kind() const { return kind_; }
        // suspiciouslyEmpty's file counts at the previous backup and now.
        std::uint64_t was() const { return was_; }
        std::uint64_t now() const { return now_; }
        // sourceMissing's folder.
        const std::string& path() const { return path_; }

        // True for suspiciouslyEmpty and sourceMissing.
        bool shouldRefuse() const { return kind_ != Kind::proceed; }
        // `source` is the name under which the user knows the source; nothing for proceed.
        std::optional<std::string> shortReason(std::string_view source) const;
        std::optional<std::string> sentence(std::string_view source) const;

        friend bool operator==(const Verdict&, const Verdict&) = default;

    private:
        Verdict(Kind kind, std::uint64_t was, std::uint64_t now, std::string path)
            : kind_(kind), was_(was), now_(now), path_(std::move(path)) {}
        Kind kind_;
        std::uint64_t was_;
        std::uint64_t now_;
        std::string path_;
    };

    // `previousFileCount` is the source's file count in the previous snapshot, absent
    // when there is none; `path` is the source's folder.
    static Verdict look(std::optional<std::uint64_t> previousFileCount,
                        std::uint64_t currentFileCount, bool sourceExists, std::string_view path);
};

}  // namespace tandrel
