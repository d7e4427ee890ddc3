// The SSH key storage of the SFTP watcher: one folder holding the trusted
// host keys in an OpenSSH "known_hosts" file and the private keys that
// connections name (`SSLPublicKey`), one file each, named by the key name.
//
// The folder is the environment variable TESSALY_SSH_KEYS, by default
// /var/lib/tessaly/ssh. A key named "ftpkey" is the file <folder>/ftpkey (an
// OpenSSH or PEM private key without passphrase; <folder>/ftpkey.pub is used
// when present, else the public key is derived from the private one). Host
// entries for a port other than 22 are written "[host]:port key-type key",
// as ssh-keyscan -p prints them.
#pragma once

#include <QString>

#include <optional>

namespace tly::monitors {

class TSSHKeyStorage {
  public:
    explicit TSSHKeyStorage(QString folder) : folder_(std::move(folder)) {}

    // TESSALY_SSH_KEYS, else /var/lib/tessaly/ssh.
    static QString DefaultFolder();

    const QString& Folder() const { return folder_; }
    QString KnownHostsFile() const;

    // A key name is one plain file name: empty names, names holding "/" or
    // "\", "." and ".." (or any name holding "..") are refused.
    static bool IsValidKeyName(const QString& name);
    // The private key file of `name`; empty when the name is not valid or the
    // storage holds no such file.
    std::optional<QString> PrivateKeyFile(const QString& name) const;
    // The matching public key file when the storage holds one.
    std::optional<QString> PublicKeyFile(const QString& name) const;

  private:
    QString folder_;
};

}  // namespace tly::monitors
