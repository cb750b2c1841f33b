#pragma once

#include "common/json.h"
#include "common/shared_completion.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace telvora {

// The user's settings; one record, owned by the controller and changed in place.
struct AppSettings {
    std::optional<std::string> printerId;
    std::optional<std::string> printerName;
    bool paused = false;
    bool stampPages = true;
    bool loginItemDefaulted = false;

    Json toJson() const;
    // Throws when the value is not an object or a printer member is neither text nor null.
    static AppSettings fromJson(const Json& value);

    bool operator==(const AppSettings&) const = default;
};

// Reads and writes "settings.json". Writes run one at a time in the order asked for; each encodes
// the settings as they are when it starts, so a queued write carries the latest values.
class SettingsStore {
public:
    explicit SettingsStore(std::string path);

    const std::string& path() const { return path_; }

    // The stored settings, or the defaults when the file is missing or unreadable.
    QCoro::Task<AppSettings> load() const;

    // Queues a write of `settings`, which must outlive it. The result finishes when that write is
    // done, or fails with its error; a failed write does not stop later ones.
    QCoro::Task<void> save(const AppSettings& settings);

private:
    QCoro::Task<void> _write(SharedCompletion<> previous, SharedCompletion<> done,
                             const AppSettings& settings);

    std::string path_;
    SharedCompletion<> pendingWrite_ = SharedCompletion<>::done();
};

} // namespace telvora
