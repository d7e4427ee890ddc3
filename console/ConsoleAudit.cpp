#include "ConsoleAudit.h"

#include "Clock.h"

namespace tly::console {
namespace {

constexpr qsizetype kMaxNameLength = 64;

// Control characters as \xNN, so that a sent name cannot forge a line.
QString Printable(const QString& text) {
    QString out;
    for (const QChar c : text.left(kMaxNameLength)) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph) {
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    if (text.size() > kMaxNameLength) {
        out += QStringLiteral("...");
    }
    return out;
}

}  // namespace

TConsoleAudit::TConsoleAudit(QString source, int limit, std::chrono::seconds window)
    : log_(std::move(source)), limit_(limit), window_(window) {}

QString TConsoleAudit::Who(const QString& userName, const QString& address) {
    return QStringLiteral("user \"%1\" from %2").arg(Printable(userName), Printable(address));
}

void TConsoleAudit::FlushLeftOut() {
    if (leftOut_ > 0) {
        log_.Write(QStringLiteral("%1 more audit records of the management console were left "
                                  "out between %2 and %3 (too many at once)")
                       .arg(leftOut_)
                       .arg(windowStart_.toString(Qt::ISODate),
                            windowStart_.addSecs(window_.count()).toString(Qt::ISODate)),
                   EventType::Warning);
    }
    leftOut_ = 0;
}

void TConsoleAudit::Write(EventType type, const QString& userName, const QString& address,
                          const QString& what) {
    const QDateTime now = Now();
    const std::lock_guard lock(mutex_);
    if (!windowStart_.isValid() || windowStart_.secsTo(now) >= window_.count() ||
        now < windowStart_) {
        FlushLeftOut();
        windowStart_ = now;
        written_ = 0;
    }
    if (written_ >= limit_) {
        ++leftOut_;
        return;
    }
    ++written_;
    const QString who = Who(userName, address);
    log_.Write(what.arg(who), type);
}

void TConsoleAudit::WriteAlways(EventType type, const QString& text) {
    const std::lock_guard lock(mutex_);
    FlushLeftOut();
    log_.Write(text, type);
}

}  // namespace tly::console
