/*
 * Runs the IPP relay as a child process and drives it by lines: a command goes to its standard
 * input and one answer line comes back. The constructor returns only after the relay's ready line,
 * and fault, clear and count all go through command, which turns an error answer into an
 * exception. Answers are matched to commands by order alone, so each must be read before the next
 * command is sent.
 */
#include "ipp_relay.h"

#include <stdexcept>

namespace telvora::test {

namespace {

// Reads one line of the relay's answer; throws when none comes.
std::string answerLine(QProcess& process) {
    // A whole line may already be buffered, so this is checked before waiting. Output can arrive
    // in pieces, and each piece gets a new 10 s limit.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10'000))
            throw std::runtime_error("the IPP relay did not answer: " +
                                     process.readAllStandardError().toStdString());
    }
    return process.readLine().trimmed().toStdString();
}

} // namespace

IppRelay::IppRelay(const std::string& listen, const std::string& to) {
    QStringList arguments{"--listen", QString::fromStdString(listen), "--to",
                          QString::fromStdString(to)};
    if (qEnvironmentVariableIsSet("TELVORA_RELAY_VERBOSE"))
        arguments << "--verbose";
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(TELVORA_IPP_RELAY), arguments);
    if (!process_.waitForStarted())
        throw std::runtime_error("the IPP relay did not start");
    const std::string ready = answerLine(process_);
    if (ready.rfind("ready ", 0) != 0)
        throw std::runtime_error("the IPP relay said " + ready);
}

IppRelay::~IppRelay() {
    // Its standard input closing ends it, stalled connections and all.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::string IppRelay::command(const std::string& line) {
    process_.write(QByteArray::fromStdString(line + "\n"));
    process_.waitForBytesWritten(5000);
    const std::string answer = answerLine(process_);
    if (answer.rfind("error", 0) == 0)
        throw std::runtime_error("the IPP relay refused '" + line + "': " + answer);
    return answer;
}

void IppRelay::fault(const std::string& operation, const std::string& action,
                     std::optional<int> times) {
    // With operation "op", action "act" and times 2 the line is "fault op act times 2"; without
    // times it ends after the action.
    command("fault " + operation + " " + action +
            (times ? " times " + std::to_string(*times) : std::string()));
}

void IppRelay::clear() {
    command("clear");
}

int IppRelay::count(const std::string& operation) {
    // An answer that does not start with a number makes stoi throw.
    return std::stoi(command("count " + operation));
}

} // namespace telvora::test
