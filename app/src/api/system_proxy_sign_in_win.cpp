#include "api/system_proxy_sign_in.h"

#include <QAuthenticator>
#include <QtNetwork/private/qauthenticator_p.h>

namespace telvora {

// Qt asks the program about an NTLM challenge before it tries the Windows user's own sign-in,
// and tries that only if the question is left blank; Negotiate reaches the program only after
// that sign-in failed, so it is the user's turn then. Only the SDK's own Qt is linked, so its
// private state is fixed.
bool systemSignsInFor(const QAuthenticator& authenticator) {
    const QAuthenticatorPrivate* state = QAuthenticatorPrivate::getPrivate(authenticator);
    return state && state->method == QAuthenticatorPrivate::Ntlm &&
           state->phase == QAuthenticatorPrivate::Phase1 && !state->hasFailed &&
           authenticator.user().isEmpty();
}

} // namespace telvora
