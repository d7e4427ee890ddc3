/*
 * Keeps logins in a map behind one mutex and judges their age by the clock whenever Add or Touch
 * runs, with no timer of its own. Add stores the user with two independent random values and
 * returns the first as the key for the other calls. Touch moves the last use forward but leaves
 * the creation time alone, so steady use cannot stretch the lifetime.
 */
#include "LoginTable.h"

#include "Clock.h"
#include "TlyError.h"

#include <openssl/rand.h>

namespace tly::console {

TLoginTable::TLoginTable(std::chrono::seconds idleTime, std::chrono::seconds lifetime)
    : idleTime_(idleTime), lifetime_(lifetime) {}

QString TLoginTable::NewIdentifier() {
    unsigned char bytes[32];
    // Any result but 1 leaves the buffer without usable random bytes, so the login fails instead
    // of getting a predictable identifier.
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        throw TlyError(QStringLiteral("No random bytes for the login identifier"));
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), sizeof(bytes)).toHex());
}

// The limits themselves count as expired: with an idle time of 28800 seconds, an entry unused for
// 28799 lives and one at 28800 does not.
bool TLoginTable::Expired(const Entry& entry, const QDateTime& now) const {
    return entry.lastUse.secsTo(now) >= idleTime_.count() ||
           entry.created.secsTo(now) >= lifetime_.count();
}

void TLoginTable::RemoveExpired(const QDateTime& now) {
    std::erase_if(entries_, [&](const auto& item) { return Expired(item.second, now); });
}

QString TLoginTable::Add(const QString& userName) {
    const QString id = NewIdentifier();
    const QString formToken = NewIdentifier();
    const QDateTime now = Now();
    const std::lock_guard lock(mutex_);
    // Clears logins whose browser never came back, which no Touch would remove.
    RemoveExpired(now);
    entries_[id] = Entry{userName, formToken, now, now};
    return id;
}

QString TLoginTable::FormToken(const QString& id) const {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    return it == entries_.end() ? QString() : it->second.formToken;
}

std::optional<QString> TLoginTable::Touch(const QString& id) {
    if (id.isEmpty()) {
        return std::nullopt;
    }
    const QDateTime now = Now();
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    if (Expired(it->second, now)) {
        entries_.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    return it->second.userName;
}

bool TLoginTable::Remove(const QString& id) {
    const std::lock_guard lock(mutex_);
    return entries_.erase(id) > 0;
}

int TLoginTable::RemoveUser(const QString& userName) {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(std::erase_if(
        entries_, [&](const auto& item) { return item.second.userName == userName; }));
}

// Includes expired entries that no Add or Touch has removed yet.
int TLoginTable::Count() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size());
}

}  // namespace tly::console
