/*
 * Maps the settings to and from JSON and keeps them in one file, with the file work done through
 * runBlocking. Loading falls back to the defaults whenever reading or parsing throws. Saves form a
 * chain: each call puts its own completion in pendingWrite_ and its write waits for the one it
 * replaced, so writes do not overlap. The settings travel by reference and become text only when a
 * write's turn comes, so the object must stay alive until then.
 */
#include "settings/settings_store.h"

#include "common/atomic_file.h"
#include "common/blocking.h"

#include <stdexcept>

namespace telvora {

namespace {

// Absent and null both mean "not set". Any other type throws, which makes load() drop the whole
// record and not just this member.
std::optional<std::string> optionalText(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(std::string(name) + " is not text");
    return it->get<std::string>();
}

bool isTrue(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Only an explicit false counts, so a member that is on by default stays on when it is missing or
// is not a boolean, such as 0.
bool isFalse(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_boolean() && !it->get<bool>();
}

} // namespace

Json AppSettings::toJson() const {
    Json object = Json::object();
    if (printerId)
        appendMember(object, "printerId", *printerId);
    if (printerName)
        appendMember(object, "printerName", *printerName);
    appendMember(object, "paused", paused);
    appendMember(object, "stampPages", stampPages);
    appendMember(object, "loginItemDefaulted", loginItemDefaulted);
    return object;
}

AppSettings AppSettings::fromJson(const Json& value) {
    if (!value.is_object())
        throw std::invalid_argument("settings are not an object");
    AppSettings settings;
    settings.printerId = optionalText(value, "printerId");
    settings.printerName = optionalText(value, "printerName");
    settings.paused = isTrue(value, "paused");
    settings.stampPages = !isFalse(value, "stampPages");
    settings.loginItemDefaulted = isTrue(value, "loginItemDefaulted");
    return settings;
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

QCoro::Task<AppSettings> SettingsStore::load() const {
    return runBlocking([path = path_]() -> AppSettings {
        try {
            const auto text = readWholeFile(path);
            return text ? AppSettings::fromJson(parseJson(*text)) : AppSettings();
        } catch (const std::exception&) {
            // A damaged settings file silently gives the defaults until the next save.
            return AppSettings();
        }
    });
}

QCoro::Task<void> SettingsStore::save(const AppSettings& settings) {
    SharedCompletion<> done;
    // `done` goes into pendingWrite_ before the write starts, so a save made in the meantime
    // queues behind this one. With saves A, B and C, B waits for A's completion and C for B's.
    SharedCompletion<> previous = std::exchange(pendingWrite_, done);
    // The write reports to `done`, so it needs no awaiter of its own.
    _write(std::move(previous), done, settings);
    co_await done;
}

QCoro::Task<void> SettingsStore::_write(SharedCompletion<> previous, SharedCompletion<> done,
                                        const AppSettings& settings) {
    try {
        co_await previous;
    } catch (...) {
        // An earlier write's failure belongs to its own caller.
    }
    try {
        // The text is made before the blocking job starts. The job then works on its own copies of
        // path and text and never reads `settings`, which its owner may be changing.
        auto writing = runBlocking([path = path_, text = dumpCompact(settings.toJson())] {
            writeFileAtomically(path, text);
        });
        co_await std::move(writing);
        done.succeed();
    } catch (...) {
        // Success and failure must both complete `done`: the caller of save() and the next queued
        // write wait on it and would otherwise hang.
        done.fail(std::current_exception());
    }
}

} // namespace telvora
