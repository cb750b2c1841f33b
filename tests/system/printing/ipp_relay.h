#pragma once

#include <QProcess>

#include <optional>
#include <string>

namespace telvora::test {

// The fault injector of tools/ipp-relay, run for one test in front of a scheduler: what reaches
// `listen` goes on to `to`, unless a fault set here says otherwise.
class IppRelay {
public:
    IppRelay(const std::string& listen, const std::string& to);
    ~IppRelay();
    IppRelay(const IppRelay&) = delete;
    IppRelay& operator=(const IppRelay&) = delete;

    // What happens to the next `times` requests of an operation, every one when none is given:
    // "pass", "delay 3", "trickle 0.5", "stall", "cut-before", "cut-after", "status 0x0500".
    // An operation is named as IPP names it (Send-Document), or "*" for all.
    void fault(const std::string& operation, const std::string& action,
               std::optional<int> times = std::nullopt);
    // Every request passes again.
    void clear();
    // The requests of an operation that arrived so far.
    int count(const std::string& operation);

private:
    std::string command(const std::string& line);
    QProcess process_;
};

} // namespace telvora::test
