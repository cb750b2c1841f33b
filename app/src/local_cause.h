#pragma once

#include <exception>
#include <optional>
#include <string>

namespace telvora {

// The short line that names a failure's cause when it lies on this computer rather than on the
// way to Telvora: the printing service, the data folder, the keyring, the office's proxy, a secure
// connection this computer refused. None for every other failure, whose own message says enough.
std::optional<std::string> localCauseOf(const std::exception_ptr& failure);

} // namespace telvora
