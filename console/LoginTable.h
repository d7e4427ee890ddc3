// The console's logins: one entry per logged-in browser, named by an
// identifier of 32 random bytes (64 lower-case hex digits) that the browser
// holds in the cookie "LoginName", and a second random value of the same
// kind, the form token, that the pages put into their forms and every
// state change must send back. An entry ends at logout, when its user's
// password changes, when the service stops, or after it has not been used
// for the idle time, or in any case once its lifetime since the login has
// passed. Safe to use from several threads.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tly::console {

class TLoginTable {
  public:
    static constexpr std::chrono::minutes kDefaultIdleTime{480};
    static constexpr std::chrono::minutes kDefaultLifetime{12 * 60};

    explicit TLoginTable(std::chrono::seconds idleTime = kDefaultIdleTime,
                         std::chrono::seconds lifetime = kDefaultLifetime);

    // A new entry for the user; returns its identifier.
    QString Add(const QString& userName);
    // The user of a live entry, whose idle time then starts again; nothing
    // for an unknown or expired identifier (an expired entry is removed).
    std::optional<QString> Touch(const QString& id);
    // The form token of a live entry; empty for an unknown identifier.
    QString FormToken(const QString& id) const;
    // Ends one entry; false when there was none.
    bool Remove(const QString& id);
    // Ends every entry of the user; returns how many there were.
    int RemoveUser(const QString& userName);
    int Count() const;

    std::chrono::seconds IdleTime() const { return idleTime_; }
    std::chrono::seconds Lifetime() const { return lifetime_; }

    // 32 random bytes from the system's strong source, as 64 hex digits.
    static QString NewIdentifier();

  private:
    struct Entry {
        QString userName;
        QString formToken;
        QDateTime created;
        QDateTime lastUse;
    };
    bool Expired(const Entry& entry, const QDateTime& now) const;
    void RemoveExpired(const QDateTime& now);

    std::chrono::seconds idleTime_;
    std::chrono::seconds lifetime_;
    mutable std::mutex mutex_;  // guards entries_
    std::unordered_map<QString, Entry> entries_;
};

}  // namespace tly::console
