#include "cloud_simulator.h"

#include <QCoreApplication>

#include <cstdio>

// Runs the simulated cloud for the demo: the first line of output is the port it listens on.
// Usage: telvora-cloud [PORT] [--host NAME], NAME being the host its own addresses carry.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    telvora::sim::CloudSimulator cloud;
    quint16 port = 0;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--host" && i + 1 < argc)
            cloud.setHostName(argv[++i]);
        else
            port = static_cast<quint16>(QByteArray(argv[i]).toUShort());
    }
    if (!cloud.start(port)) {
        std::fprintf(stderr, "telvora-cloud: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(cloud.port()));
    std::fflush(stdout);
    return app.exec();
}
