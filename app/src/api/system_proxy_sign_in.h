#pragma once

class QAuthenticator;

namespace telvora {

// Whether the platform answers this proxy challenge with the signed-in user's own credentials
// when the program leaves it unanswered: on Windows, an NTLM challenge that the system's single
// sign-on has not tried yet; never on Linux.
bool systemSignsInFor(const QAuthenticator& authenticator);

} // namespace telvora
