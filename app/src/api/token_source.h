#pragma once

#include <qcoro/qcorotask.h>

#include <string>

namespace telvora {

// Where the inbox client gets its bearer tokens: the signed-in session.
class TokenSource {
public:
    virtual ~TokenSource() = default;

    // A currently valid access token; may refresh on the way. Fails with SignInRequired when
    // there is no usable session.
    virtual QCoro::Task<std::string> accessToken() = 0;

    // A new access token, obtained now; concurrent callers share one refresh.
    virtual QCoro::Task<std::string> forceRefresh() = 0;
};

} // namespace telvora
