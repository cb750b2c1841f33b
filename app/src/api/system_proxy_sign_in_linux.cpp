#include "api/system_proxy_sign_in.h"

namespace telvora {

// Qt on Linux has no single sign-on for proxies: an NTLM proxy gets only what the user typed.
bool systemSignsInFor(const QAuthenticator&) {
    return false;
}

} // namespace telvora
