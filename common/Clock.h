// The suite's clock. Everything that needs "now" asks here, so that tests can
// move time instead of sleeping.
#pragma once

#include <QDateTime>

#include <functional>

namespace tly {

// Local date and time now.
QDateTime Now();

// Replaces the clock (tests); an empty function restores the system clock.
void SetClockForTests(std::function<QDateTime()> clock);

}  // namespace tly
