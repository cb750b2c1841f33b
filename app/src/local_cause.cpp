#include "local_cause.h"

#include "auth/secret_store.h"
#include "common/atomic_file.h"
#include "printing/printing_error.h"

#include <cerrno>

namespace telvora {

std::optional<std::string> localCauseOf(const std::exception_ptr& failure) {
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const PrintingServiceUnreachable&) {
        return "The printing service on this computer is not answering.";
    } catch (const FileError& e) {
        switch (e.code()) {
        case ENOSPC:
        case EDQUOT:
            return "Telvora's data folder is full: " + e.folder();
        case EROFS:
        case EACCES:
        case EPERM:
            return "Telvora's data folder is not writable: " + e.folder();
        default:
            return std::nullopt;
        }
    } catch (const SecretStoreError& e) {
        switch (e.reason()) {
        case SecretStoreError::Reason::locked:
            return "The keyring is locked: unlock it to go on.";
        case SecretStoreError::Reason::notRunning:
            return "The keyring service is not running.";
        case SecretStoreError::Reason::other:
            return std::nullopt;
        }
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace telvora
