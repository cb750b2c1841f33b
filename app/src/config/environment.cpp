#include "config/environment.h"

namespace telvora {

std::string environmentName(AppEnvironment env) {
    switch (env) {
    case AppEnvironment::prod:
        return "prod";
    }
    return "prod";
}

// The addresses come from the build (TELVORA_AUTH_BASE_URL, TELVORA_API_BASE_URL), so a test
// build can point the real program at a local service without any run-time switch.
std::string authBaseUrl(AppEnvironment env) {
    switch (env) {
    case AppEnvironment::prod:
        return TELVORA_AUTH_BASE_URL;
    }
    return TELVORA_AUTH_BASE_URL;
}

std::string apiBaseUrl(AppEnvironment env) {
    switch (env) {
    case AppEnvironment::prod:
        return TELVORA_API_BASE_URL;
    }
    return TELVORA_API_BASE_URL;
}

} // namespace telvora
