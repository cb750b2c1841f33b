#pragma once

#include <qcoro/qcorotask.h>

namespace telvora {

enum class LoginItemStatus {
    enabled,       // the program is registered to start, hidden, at login
    notRegistered, // nothing is registered, it cannot be read, or it holds another command
    unsupported,   // not read yet; the window hides the choice meanwhile
};

// Whether the program starts at login, and the means to change it.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual QCoro::Task<LoginItemStatus> status() = 0;
    // Changes the registration and answers the status read afresh, which shows what really holds.
    virtual QCoro::Task<LoginItemStatus> setEnabled(bool enabled) = 0;
};

} // namespace telvora
