#include "api/tls_policy.h"

namespace telvora {

// Schannel checks against the Windows root store, where a company installs its own root.
QList<QSslCertificate> rootsFromEnvironment() {
    return {};
}

} // namespace telvora
