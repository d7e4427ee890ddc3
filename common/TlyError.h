// The suite's raised errors: an exception carrying the system's own message.
#pragma once

#include <QString>

#include <stdexcept>

namespace tly {

class TlyError : public std::runtime_error {
public:
    explicit TlyError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

}  // namespace tly
