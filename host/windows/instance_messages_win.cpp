/*
 * Turns two fixed names into window message numbers that are the same in every process registering
 * them.
 */
#include "host/windows/instance_messages_win.h"

namespace telvora::host {

UINT showMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"io.telvora.desktop.show");
    return message;
}

UINT quitMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"io.telvora.desktop.quit");
    return message;
}

} // namespace telvora::host
