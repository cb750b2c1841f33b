#include "api/tls_policy.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace telvora {

namespace {

// Several errors come together (an expired leaf is often also unverifiable here); the one the
// user can act upon is named, in this order.
std::optional<std::string> certificateReason(const QList<QSslError>& errors) {
    using E = QSslError::SslError;
    static const std::array<std::pair<std::vector<E>, const char*>, 6> reasons{{
        {{E::CertificateRevoked}, "its certificate has been revoked"},
        {{E::CertificateExpired}, "its certificate has expired"},
        {{E::CertificateNotYetValid}, "its certificate is not valid yet"},
        {{E::HostNameMismatch}, "its certificate was issued for a different name"},
        {{E::SelfSignedCertificate, E::SelfSignedCertificateInChain},
         "its certificate is self-signed"},
        {{E::UnableToGetLocalIssuerCertificate, E::UnableToGetIssuerCertificate,
          E::UnableToVerifyFirstCertificate, E::CertificateUntrusted, E::CertificateRejected},
         "its certificate comes from an authority this computer does not trust"},
    }};
    for (const auto& [kinds, words] : reasons) {
        // Captured through a reference: not every compiler lets a lambda capture a binding.
        const bool found =
            std::any_of(errors.begin(), errors.end(), [&these = kinds](const QSslError& e) {
                return std::find(these.begin(), these.end(), e.error()) != these.end();
            });
        if (found)
            return std::string(words);
    }
    if (!errors.isEmpty())
        return std::string("its certificate could not be verified");
    return std::nullopt;
}

// OpenSSL's words for a server whose newest version is older than ours.
bool isOldProtocol(const QString& text) {
    static const std::array<const char*, 4> marks{"protocol version", "unsupported protocol",
                                                  "wrong version number", "no protocols available"};
    return std::any_of(marks.begin(), marks.end(), [&](const char* mark) {
        return text.contains(QLatin1String(mark), Qt::CaseInsensitive);
    });
}

} // namespace

QSslConfiguration clientTlsConfiguration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QList<QSslCertificate> extra = rootsFromEnvironment();
    // Setting roots replaces the platform's set, so the added ones come on top of it.
    if (!extra.isEmpty())
        config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    return config;
}

std::string tlsRefusalText(const QString& host, const QList<QSslError>& errors,
                           const QString& handshakeText) {
    const std::string prefix = "The secure connection to " + host.toStdString() + " was refused: ";
    if (const auto reason = certificateReason(errors))
        return prefix + *reason + ".";
    if (isOldProtocol(handshakeText))
        return prefix + "it offers only TLS versions older than 1.2.";
    return "The secure connection to " + host.toStdString() +
           " could not be set up: " + handshakeText.toStdString();
}

} // namespace telvora
