#include "api/system_proxy_sign_in.h"

#include <QAuthenticator>
#include <QtNetwork/private/qauthenticator_p.h>

namespace telvora {

// Qt asks the program about an NTLM challenge before it tries the Windows user's own sign-in,
// and tries that only if the program leaves the question blank; Negotiate reaches the program
// only after the sign-in failed. Only the SDK's own Qt is linked, so its private state is fixed.
bool systemSignsInFor(const QAuthenticator& authenticator) {
    const QAuthenticatorPrivate* state = QAuthenticatorPrivate::getPrivate(authenticator);
    if (!state || state->hasFailed || !authenticator.user().isEmpty())
        return false;
    return state->method == QAuthenticatorPrivate::Ntlm ||
           state->method == QAuthenticatorPrivate::Negotiate;
}

} // namespace telvora
