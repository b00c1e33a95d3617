/*
 * Unsets TMPDIR unless it is an absolute path to an existing folder, and unsets XDG_RUNTIME_DIR
 * unless it is absolute.
 */
#include "platform/foundation/FolderVariables.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace wv {

void dropUnusableFolderVariables() {
    struct stat st {};
    const char* temporary = getenv("TMPDIR");
    // stat follows links, so a link to a folder passes.
    if (temporary != nullptr &&
        (temporary[0] != '/' || stat(temporary, &st) != 0 || !S_ISDIR(st.st_mode)))
        unsetenv("TMPDIR");
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '/') unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace wv
