// The message of the TlyError that a call raises, for tests that check it.
#pragma once

#include "TlyError.h"

#include <QString>

#include <functional>

namespace tly::test {

// The raised message, or "<nothing raised>" when the call returns.
inline QString RaisedText(const std::function<void()>& call) {
    try {
        call();
    } catch (const TlyError& e) {
        return e.message();
    }
    return QStringLiteral("<nothing raised>");
}

}  // namespace tly::test
