#pragma once

#include "engine/telvora_engine.h"

#include <QLibrary>
#include <QString>

#include <memory>
#include <variant>

namespace telvora::engine {

// The application library, loaded and its entry found. It stays loaded for the life of the
// process: the handle only lets go of Qt's record of it, and Qt leaves a library loaded unless it
// is told to unload it.
struct LoadedApp {
    std::shared_ptr<QLibrary> handle;
    QString path;
    TelvoraAppEntry entry = nullptr;
    TelvoraAppExit exit = nullptr; // optional
};

// Why the library could not be used: one line naming the file and the reason.
struct LoadFailure {
    QString message;
};

// "<dataDirectory>/app.so" (app.dll on Windows).
QString appLibraryPath(const QString& dataDirectory);

// Loads the library and resolves its entry; a missing file, one that cannot be loaded or one
// without the entry is a failure.
std::variant<LoadedApp, LoadFailure> loadApp(const QString& path);

} // namespace telvora::engine
