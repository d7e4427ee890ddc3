// A key storage folder for the SFTP watcher's tests: a known-hosts file with
// the given lines and, when added, private keys under their names.
#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tly::monitors {

class TKeyFolder {
  public:
    explicit TKeyFolder(const QStringList& knownHosts) {
        QFile file(dir_.path() + "/known_hosts");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((knownHosts.join('\n') + '\n').toUtf8());
    }
    void AddKey(const QString& name, const QString& privateKeyFile) {
        EXPECT_TRUE(QFile::copy(privateKeyFile, dir_.path() + "/" + name));
    }
    QString Path() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
};

}  // namespace tly::monitors
