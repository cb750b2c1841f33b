#include "cloud_simulator.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

// Runs the simulated cloud for the demo and the tests: the first line of output is the port it
// listens on. Usage: telvora-cloud [PORT] [--cert FILE --key FILE] [--host NAME]; with a
// certificate and its key it serves HTTPS, and NAME is the host its own addresses carry.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString certificate;
    QString key;
    quint16 port = 0;
    QString host;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if ((arg == QLatin1String("--cert") || arg == QLatin1String("--key")) && !args.isEmpty()) {
            (arg == QLatin1String("--cert") ? certificate : key) = args.takeFirst();
            continue;
        }
        if (arg == QLatin1String("--host") && !args.isEmpty()) {
            host = args.takeFirst();
            continue;
        }
        bool ok = false;
        port = static_cast<quint16>(arg.toUShort(&ok));
        if (!ok) {
            std::fprintf(stderr,
                         "usage: telvora-cloud [PORT] [--cert FILE --key FILE] [--host NAME]\n");
            return 2;
        }
    }
    telvora::sim::CloudSimulator cloud;
    if (!host.isEmpty())
        cloud.setHostName(host.toStdString());
    if (!certificate.isEmpty() || !key.isEmpty()) {
        const auto tls = telvora::sim::serverTlsConfiguration(certificate, key);
        if (!tls) {
            std::fprintf(stderr, "telvora-cloud: cannot read the certificate and its key\n");
            return 1;
        }
        cloud.useTls(*tls);
    }
    if (!cloud.start(port)) {
        std::fprintf(stderr, "telvora-cloud: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(cloud.port()));
    std::fflush(stdout);
    return app.exec();
}
