// The console's login credentials beside the program: the user name in
// "Settings/user.ini" and the password record in "Settings/password.ini"
// (PasswordRecord.h). Both are read afresh at every check, so a change made
// by the password command applies at once. Files are written whole through a
// temporary file and a rename, with mode 0600.
//
// Checks may run on many threads at once; the key derivations run on the
// derivation threads (KeyDerivationPool.h), so that a burst of logins leaves
// processor time for the other requests.
#pragma once

#include "KeyDerivationPool.h"

#include <QString>

#include <mutex>

namespace tly::console {

class TConsoleCredentials {
  public:
    // `settingsFolder` holds user.ini and password.ini.
    explicit TConsoleCredentials(QString settingsFolder);

    QString UserFile() const;
    QString PasswordFile() const;

    // The text of user.ini without surrounding blanks and line breaks; empty
    // when the file is missing.
    QString ReadUserName() const;

    struct CheckResult {
        bool accepted = false;
        bool migrated = false;  // an earlier MD5 record was replaced
    };
    // The login check: the user name must equal user.ini's (letter case
    // included) and the password must match the record. The key is derived
    // whatever the name, so that the time taken does not tell whether a
    // name exists. A record of the
    // earlier form is replaced by a salted one after it matched. Throws
    // TlyError when the password file is missing, unreadable or holds no
    // valid record, or when the replacement cannot be written.
    CheckResult Check(const QString& userName, const QString& password);

    // The shortest new password, in characters.
    static constexpr int kMinPasswordLength = 8;
    // Why a password cannot be set as the new one ("The new password must
    // have at least 8 characters"); empty when it can.
    static QString NewPasswordProblem(const QString& password);

    // Writes a new salted record of the password (random salt, default
    // iterations). Throws TlyError when the file cannot be written.
    void WritePassword(const QString& password);
    // Writes the user name (ANSI code page). Throws TlyError when the name is
    // empty, holds a line break, cannot be written in the ANSI code page, or
    // the file cannot be written.
    void WriteUserName(const QString& userName);

    // Writes `bytes` to `path` through a temporary file in the same folder
    // and a rename, with mode 0600; creates the folder (0700) when missing.
    static void WriteFileAtomically(const QString& path, const QByteArray& bytes);

    // How many key derivations have run (checks and new records).
    qint64 Derivations() const { return derivations_.JobsRun(); }

  private:
    QString folder_;
    std::mutex writeMutex_;  // orders the rewrites of password.ini in this process
    TKeyDerivationPool derivations_;
};

}  // namespace tly::console
