// Errors of the data-access layer: the driver's diagnostic text (stripped of
// password values) and the SQLSTATE of its first record.
#pragma once

#include "TlyError.h"

namespace tly {

class DbError : public TlyError {
  public:
    explicit DbError(const QString& message, const QString& sqlState = {})
        : TlyError(message), sqlState_(sqlState) {}
    const QString& sqlState() const noexcept { return sqlState_; }

  private:
    QString sqlState_;
};

}  // namespace tly
