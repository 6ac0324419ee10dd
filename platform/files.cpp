// The parts of files.h that are the same on every platform: they are built on
// the platform's own File::read and the like.
#include "files.h"

namespace talvern::platform {

bool File::readAll(std::string* text, std::size_t limit) {
    text->clear();
    char chunk[8192];
    while (text->size() <= limit) {
        const std::size_t n = read(chunk, sizeof(chunk));
        if (n == 0) return true;
        text->append(chunk, n);
    }
    text->resize(limit);
    return false;
}

}  // namespace talvern::platform
