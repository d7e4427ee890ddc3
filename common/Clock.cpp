/*
 * Gives the system's local time unless a replacement function is set.
 */
#include "Clock.h"

#include <QMutex>
#include <QMutexLocker>

namespace tly {
namespace {
QMutex clockLock;  // guards testClock
std::function<QDateTime()> testClock;
}  // namespace

QDateTime Now() {
    {
        QMutexLocker guard(&clockLock);
        if (testClock) {
            // The replacement runs while the lock is held, so it must not call Now or
            // SetClockForTests: the mutex is not recursive.
            return testClock();
        }
    }
    return QDateTime::currentDateTime();
}

void SetClockForTests(std::function<QDateTime()> clock) {
    QMutexLocker guard(&clockLock);
    testClock = std::move(clock);
}

}  // namespace tly
