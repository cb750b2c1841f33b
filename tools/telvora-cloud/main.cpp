#include "cloud_simulator.h"

#include <QCoreApplication>

#include <cstdio>

// Runs the simulated cloud for the demo: the first line of output is the port it listens on.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    telvora::sim::CloudSimulator cloud;
    quint16 port = 0;
    if (argc > 1)
        port = static_cast<quint16>(QByteArray(argv[1]).toUShort());
    if (!cloud.start(port)) {
        std::fprintf(stderr, "telvora-cloud: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(cloud.port()));
    std::fflush(stdout);
    return app.exec();
}
