/*
 * Maps key names to file paths under one folder. Both key lookups check the name before joining it
 * to the folder, then ask the disk for the file, and an empty result covers a refused name as well
 * as an absent file. Nothing is cached, so a key file that is added or removed counts from the
 * next call.
 */
#include "SSHKeyStorage.h"

#include <QFileInfo>

namespace tly::monitors {

QString TSSHKeyStorage::DefaultFolder() {
    const QString folder = qEnvironmentVariable("TESSALY_SSH_KEYS");
    return folder.isEmpty() ? QStringLiteral("/var/lib/tessaly/ssh") : folder;
}

QString TSSHKeyStorage::KnownHostsFile() const {
    return folder_ + QStringLiteral("/known_hosts");
}

bool TSSHKeyStorage::IsValidKeyName(const QString& name) {
    // A zero character is refused because C calls that take the path would end it there.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && !name.contains(QStringLiteral("..")) &&
           name != QStringLiteral(".") && !name.contains(QChar(0));
}

std::optional<QString> TSSHKeyStorage::PrivateKeyFile(const QString& name) const {
    if (!IsValidKeyName(name)) {
        return std::nullopt;
    }
    const QString path = folder_ + QLatin1Char('/') + name;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> TSSHKeyStorage::PublicKeyFile(const QString& name) const {
    if (!IsValidKeyName(name)) {
        return std::nullopt;
    }
    const QString path = folder_ + QLatin1Char('/') + name + QStringLiteral(".pub");
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace tly::monitors
