#include "config/user_agent.h"

#include <sys/utsname.h>

namespace telvora {

// On Linux the version text is the kernel's release, as uname reports it (6.1.0-18-amd64).
OsIdentity currentOsIdentity() {
    utsname info{};
    if (::uname(&info) != 0)
        return {"Linux", ""};
    return {"Linux", info.release};
}

} // namespace telvora
