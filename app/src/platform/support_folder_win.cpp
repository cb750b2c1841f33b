#include "platform/support_folder.h"

#include "common/atomic_file.h"

namespace telvora {

// The folder lives in the user's roaming application data, whose access it and every file in it
// inherit: the user's own and the system's. No version of the program granted more, so there is
// nothing to close.
void prepareSupportFolder(const std::string& path) {
    createPrivateFolders(path);
}

} // namespace telvora
