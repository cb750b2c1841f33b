#pragma once

#include "api/http_client.h"

#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <string>

namespace telvora {

// The secure connection was refused during its handshake, before anything of the request was
// sent: the server's certificate did not pass the checks or it offers no TLS version we accept.
// Its message names the server and the reason, in words meant for the user.
class TlsRefusedError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// The TLS settings of every request: TLS 1.2 or later, the peer always verified, and the roots
// this computer trusts. There is deliberately no way to relax any of it.
QSslConfiguration clientTlsConfiguration();

// Roots the user's environment adds to the platform's store, the way a company hands out its
// own root to tools that bring their own TLS library; none where the platform's store is all.
QList<QSslCertificate> rootsFromEnvironment();

// The user's words for a refused handshake at `host`: the certificate problem that matters most
// among `errors`, or, without any, what the handshake's own text tells.
std::string tlsRefusalText(const QString& host, const QList<QSslError>& errors,
                           const QString& handshakeText);

} // namespace telvora
