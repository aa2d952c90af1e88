/*
 * Wraps the few file operations the samples need, turning each failure into an exception whose
 * sentence names the path, and supplies the text of a sample letter.
 */
#include "app/screenshots/SampleFiles.hpp"

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tandrel::screenshots::SampleFiles {

void makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that already exists sets no error, so only real failures throw.
    if (error)
        throw std::runtime_error("The sample folder " + folder.string() +
                                 " could not be made: " + error.message() + ".");
}

void write(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last bytes, so a full disk shows in the check below. A failed open is
    // caught there too, since the stream stays failed.
    out.close();
    if (!out)
        throw std::runtime_error("The sample file " + file.string() + " could not be written.");
}

void remove(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::remove(file, error);
    // A file that is already gone is no error and passes silently.
    if (error)
        throw std::runtime_error("The sample file " + file.string() +
                                 " could not be removed: " + error.message() + ".");
}

std::string letter() {
    return "Dear Wrenna,\n"
           "\n"
           "The roof is fixed at last. The roofer says the flashing was all wrong\n"
           "from the day the house was built, and that this explains the stain in\n"
           "the back bedroom, the one we have painted over twice.\n"
           "\n"
           "I put his receipt in the blue folder with the boiler papers.\n"
           "\n"
           "Love,\n"
           "Odo";
}

}  // namespace tandrel::screenshots::SampleFiles
