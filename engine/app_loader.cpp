#include "engine/app_loader.h"

#include <QFileInfo>
#include <QLibrary>

namespace telvora::engine {

QString appLibraryPath(const QString& dataDirectory) {
#ifdef _WIN32
    return dataDirectory + QStringLiteral("/app.dll");
#else
    return dataDirectory + QStringLiteral("/app.so");
#endif
}

std::variant<LoadedApp, LoadFailure> loadApp(const QString& path) {
    const QFileInfo file(path);
    if (!file.exists())
        return LoadFailure{path + QStringLiteral(": the application library is missing")};
    if (!file.isFile())
        return LoadFailure{path + QStringLiteral(": the application library is not a file")};

    // Never unloaded: the library's code runs until the process ends. Every symbol is bound at
    // load, so a library that misses one fails here rather than in the middle of a run.
    auto library = std::make_shared<QLibrary>(path);
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library->load())
        return LoadFailure{path + QStringLiteral(": the application library cannot be loaded (") +
                           library->errorString() + QStringLiteral(")")};
    LoadedApp app;
    app.handle = library;
    app.path = path;
    app.entry = reinterpret_cast<TelvoraAppEntry>(library->resolve(TELVORA_APP_ENTRY_SYMBOL));
    app.exit = reinterpret_cast<TelvoraAppExit>(library->resolve(TELVORA_APP_EXIT_SYMBOL));
    if (!app.entry)
        return LoadFailure{path + QStringLiteral(": the application library has no entry ") +
                           QStringLiteral(TELVORA_APP_ENTRY_SYMBOL)};
    return app;
}

} // namespace telvora::engine
