#pragma once

#include <string>

namespace telvora {

// One deployment of the fax service. Its name is part of stored names (protected-storage keys,
// the ledger's file name and account identity), so it must never change.
enum class AppEnvironment { prod };

std::string environmentName(AppEnvironment env);

// The sign-in server's base address: an origin without a trailing slash.
std::string authBaseUrl(AppEnvironment env);

// The inbox service's base address: an origin without a trailing slash.
std::string apiBaseUrl(AppEnvironment env);

} // namespace telvora
