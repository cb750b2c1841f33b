#pragma once

class QAuthenticator;

namespace telvora {

// Whether the platform answers this proxy challenge with the signed-in user's own credentials
// when the program leaves it unanswered: on Windows, NTLM and Negotiate through the system's
// single sign-on until the proxy refused that; never on Linux.
bool systemSignsInFor(const QAuthenticator& authenticator);

} // namespace telvora
