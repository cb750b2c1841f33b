#pragma once

#include <QLocalServer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QIODevice;
class QLocalSocket;

namespace telvora {

// The way to the printing service for one call: a local socket of the call's own, served on the
// event loop, through which every connection that the library makes for the call is passed on
// to the service. When the call's one limit passes, the gate shuts for good, both ways. The
// library bounds only each single wait, and a byte now and then starts the wait afresh; it also
// connects again after a connection was shut. Neither can hold a call past its limit once the
// gate that it goes through is shut. The call runs on the thread pool and knows only `path`.
class ServiceGate {
public:
    // `service` is where the library would go: a local socket's path, or a host reached on
    // `port`. The limit runs from now.
    ServiceGate(std::string service, int port, std::chrono::milliseconds limit);
    ~ServiceGate();
    ServiceGate(const ServiceGate&) = delete;
    ServiceGate& operator=(const ServiceGate&) = delete;

    // Opens the gate once the service takes a connection; throws PrintingServiceUnreachable when
    // it does not take one within the limit.
    QCoro::Task<void> open();
    // Where the library connects in place of the service.
    const std::string& path() const { return path_; }
    // The limit passed before the call was done.
    bool expired() const { return expired_; }

private:
    struct Passage;
    std::unique_ptr<QIODevice> _connectToService() const;
    void _accept();
    void _pass(Passage& passage);
    void _shut();

    std::string service_;
    int port_;
    std::string path_;
    QLocalServer server_;
    QTimer limit_;
    bool expired_ = false;
    // A connection to the service made by `open`, for the first connection of the library.
    std::unique_ptr<QIODevice> spare_;
    std::vector<std::unique_ptr<Passage>> passages_;
};

} // namespace telvora
