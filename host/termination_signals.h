#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace telvora::host {

// SIGTERM and SIGINT as a Qt signal on the event loop, so that the program ends the way a quit
// request ends it instead of in the middle of whatever it was doing.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signal);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace telvora::host
