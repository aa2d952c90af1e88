#pragma once
// Why the restore root refused to create something: every reason a restore could
// otherwise write outside its folder or damage what is already there.

#include <cstdint>
#include <exception>
#include <string>

namespace tandrel {

class PathSafetyViolation : public std::exception {
public:
    enum class Kind {
        reservedName,
        symlinkComponent,
        existingSymlinkAtTarget,
        targetAlreadyExists,
        nameFoldsOnThisVolume,
        unexpectedNonDirectory,
        tooManyComponents,
        pathTooLong,
        restoreRootUnavailable,
        ioFailure,
        componentDoesNotExist,
        nulByteInSymlinkTarget,
        linkSourceDoesNotExist,
        emptyName,
        nulByteInName,
        pathSeparatorInName,
        absolutePath,
        folderMoved
    };

    static PathSafetyViolation reservedName(std::string name);
    static PathSafetyViolation symlinkComponent(std::string name, int atDepth);
    static PathSafetyViolation existingSymlinkAtTarget(std::string name);
    static PathSafetyViolation targetAlreadyExists(std::string name);
    static PathSafetyViolation nameFoldsOnThisVolume(std::string wanted, std::string existing);
    static PathSafetyViolation unexpectedNonDirectory(std::string name);
    static PathSafetyViolation tooManyComponents(int limit);
    static PathSafetyViolation pathTooLong(int limit);
    static PathSafetyViolation restoreRootUnavailable(std::string underlying);
    static PathSafetyViolation ioFailure(std::string name, std::string call,
                                         std::string underlying);
    static PathSafetyViolation componentDoesNotExist(std::string name);
    static PathSafetyViolation nulByteInSymlinkTarget(std::string name);
    static PathSafetyViolation linkSourceDoesNotExist(std::string name);
    static PathSafetyViolation emptyName();
    static PathSafetyViolation nulByteInName();
    static PathSafetyViolation pathSeparatorInName();
    static PathSafetyViolation absolutePath();
    // A folder the restore had to open again was gone or replaced by another.
    static PathSafetyViolation folderMoved(std::string name);

    Kind kind() const { return kind_; }
    // The entry's name (the wanted one for a fold); empty for cases without one.
    const std::string& name() const { return name_; }
    const std::string& existing() const { return existing_; }  // nameFoldsOnThisVolume
    int depth() const { return number_; }                      // symlinkComponent
    int limit() const { return number_; }                      // the two limits
    const std::string& call() const { return call_; }          // ioFailure
    const std::string& underlying() const { return underlying_; }

    // One sentence for the user, in the current locale.
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const PathSafetyViolation& a, const PathSafetyViolation& b) {
        return a.kind_ == b.kind_ && a.name_ == b.name_ && a.existing_ == b.existing_ &&
               a.number_ == b.number_ && a.call_ == b.call_ && a.underlying_ == b.underlying_;
    }

private:
    explicit PathSafetyViolation(Kind kind, std::string name = {}, std::string existing = {},
                                 int number = 0, std::string call = {},
                                 std::string underlying = {});

    Kind kind_;
    std::string name_;
    std::string existing_;
    int number_;
    std::string call_;
    std::string underlying_;
    std::string description_;
};

// What restore says about a named pipe, socket or device node it does not recreate.
struct SpecialFileOutcome {
    enum class Kind { skippedFIFO, skippedSocket, skippedCharacterDevice, skippedBlockDevice };
    Kind kind;
    std::string name;

    std::string description() const;
    friend bool operator==(const SpecialFileOutcome&, const SpecialFileOutcome&) = default;
};

}  // namespace tandrel
