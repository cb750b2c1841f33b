#include "api/tls_policy.h"

#include <QDir>
#include <QSslCertificate>

namespace telvora {

// OpenSSL's own variables: Qt's backend looks only in the system's folders, while curl, Python
// and OpenSSL's tools take these, so a company that points them at its root reaches us too.
QList<QSslCertificate> rootsFromEnvironment() {
    QList<QSslCertificate> roots;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty())
        roots += QSslCertificate::fromPath(file, QSsl::Pem);
    const QString dir = qEnvironmentVariable("SSL_CERT_DIR");
    for (const QString& folder : dir.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        roots += QSslCertificate::fromPath(QDir(folder).filePath(QStringLiteral("*")), QSsl::Pem,
                                           QSslCertificate::PatternSyntax::Wildcard);
    return roots;
}

} // namespace telvora
