#include "auth/keychain_secret_store.h"

#include "auth/keyring_connection.h"
#include "common/shared_completion.h"

#include <qt6keychain/keychain.h>

namespace telvora {

namespace {

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString value;
};

// Runs a keychain job to its end. The job deletes itself after it finished, so everything the
// caller needs is copied out in the handler.
QCoro::Task<JobOutcome> run(QKeychain::Job* job, const std::string& key) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    SharedCompletion<JobOutcome> done;
    QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* finished) mutable {
        JobOutcome outcome{finished->error(), finished->errorString(), {}};
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
            outcome.value = read->textData();
        done.succeed(std::move(outcome));
    });
    job->start();
    co_return co_await done;
}

// Runs a job made afresh by `make`; a job that fails for another reason than a missing entry
// runs once more over a new connection, as the keyring service may have been restarted since the
// last one.
template <typename MakeJob>
QCoro::Task<JobOutcome> runReconnecting(MakeJob make, const std::string& key) {
    JobOutcome outcome = co_await run(make(), key);
    if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)
        co_return outcome;
    forgetKeyringConnection();
    co_return co_await run(make(), key);
}

// A failed operation, with the keyring's state as its reason: a locked keyring refuses writes,
// and a service that has gone fails everything.
QCoro::Task<void> fail(const char* what, JobOutcome outcome) {
    const KeyringState state = co_await keyringState();
    const auto reason = state == KeyringState::locked       ? SecretStoreError::Reason::locked
                        : state == KeyringState::notRunning ? SecretStoreError::Reason::notRunning
                                                            : SecretStoreError::Reason::other;
    throw SecretStoreError(std::string("Could not ") + what +
                               " the protected storage: " + outcome.errorText.toStdString(),
                           reason);
}

// A locked keyring answers "not found" for entries it holds: that is no answer, and taking it for
// one would make a stored sign-in look absent, or a delete look done.
QCoro::Task<void> checkUnlocked(const char* what) {
    // Awaited on a line of its own: GCC 12 mishandles a co_await inside an if condition.
    const KeyringState state = co_await keyringState();
    if (state == KeyringState::locked)
        throw SecretStoreError(std::string("Could not ") + what +
                                   " the protected storage: the keyring is locked",
                               SecretStoreError::Reason::locked);
}

} // namespace

KeychainSecretStore::KeychainSecretStore(std::string service) : service_(std::move(service)) {}

QCoro::Task<std::optional<std::string>> KeychainSecretStore::read(std::string key) {
    const QString service = QString::fromStdString(service_);
    const JobOutcome outcome =
        co_await runReconnecting([&] { return new QKeychain::ReadPasswordJob(service); }, key);
    if (outcome.error == QKeychain::EntryNotFound) {
        co_await checkUnlocked("read");
        co_return std::nullopt;
    }
    if (outcome.error != QKeychain::NoError)
        co_await fail("read", outcome);
    co_return outcome.value.toStdString();
}

QCoro::Task<void> KeychainSecretStore::write(std::string key, std::string value) {
    const QString service = QString::fromStdString(service_);
    const QString text = QString::fromStdString(value);
    const JobOutcome outcome = co_await runReconnecting(
        [&] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setTextData(text);
            return job;
        },
        key);
    if (outcome.error != QKeychain::NoError)
        co_await fail("write to", outcome);
}

QCoro::Task<void> KeychainSecretStore::remove(std::string key) {
    const QString service = QString::fromStdString(service_);
    const JobOutcome outcome =
        co_await runReconnecting([&] { return new QKeychain::DeletePasswordJob(service); }, key);
    if (outcome.error == QKeychain::EntryNotFound)
        co_await checkUnlocked("delete from");
    else if (outcome.error != QKeychain::NoError)
        co_await fail("delete from", outcome);
}

} // namespace telvora
