/*
 * Picks out failures that arise on this computer by rethrowing the captured exception and letting
 * its type choose the handler, which yields either a line of text or none.
 */
#include "local_cause.h"

#include "api/http_client.h"
#include "api/tls_policy.h"
#include "auth/secret_store.h"
#include "common/atomic_file.h"
#include "platform/folder_lock.h"
#include "printing/printing_error.h"

namespace telvora {

std::optional<std::string> localCauseOf(const std::exception_ptr& failure) {
    // std::rethrow_exception requires a non-null pointer, so an empty one is answered before it.
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const TlsRefusedError& e) {
        // The service may well be reachable; it is this computer that will not trust it.
        return std::string(e.what());
    } catch (const ProxyError& e) {
        return std::string(e.what());
    } catch (const PrintingServiceUnreachable&) {
        return "The printing service on this computer is not answering.";
    } catch (const FileError& e) {
        switch (e.kind()) {
        case FileError::Kind::full:
            return "Telvora's data folder is full: " + e.folder();
        case FileError::Kind::notWritable:
            return "Telvora's data folder is not writable: " + e.folder();
        case FileError::Kind::other:
            return std::nullopt;
        }
    } catch (const FolderLockError& e) {
        // Uses cause() rather than what(): that text is the line meant for display and already
        // holds the path and the system's reason.
        return e.cause();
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
    // Exception types without a handler of their own end here, because the empty catch-all keeps
    // them from leaving the function.
    return std::nullopt;
}

} // namespace telvora
