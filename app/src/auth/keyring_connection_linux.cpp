#include "auth/keyring_connection.h"

#include <dlfcn.h>

namespace telvora {

void forgetKeyringConnection() {
    // QtKeychain loads libsecret itself, privately; its cached service proxy is the connection.
    // Only a library that is already loaded is asked, so nothing is loaded here.
    void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return;
    using Disconnect = void (*)();
    if (auto disconnect =
            reinterpret_cast<Disconnect>(::dlsym(library, "secret_service_disconnect")))
        disconnect();
    ::dlclose(library);
}

} // namespace telvora
