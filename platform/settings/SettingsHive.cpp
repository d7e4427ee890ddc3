/*
 * Loads the settings hive from its file and replaces that file as a whole when settings change.
 * Reading opens the file, checks its mode, reads to the end and parses, all without a lock,
 * because Update does not write into the hive but renames a finished file over it. Update holds an
 * exclusive lock from before its read until after the rename, so batches run one after another and
 * each starts from the tree the last one left. File errors leave as TlyError with the path and the
 * system's text.
 */
#include "SettingsHive.h"

#include "HiveFormat.h"
#include "TlyError.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tly {
namespace {

constexpr mode_t kNewHiveMode = 0640;

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// `error` is a copy of errno taken at the call, so building the message cannot change the number
// that is reported.
[[noreturn]] void Fail(const QString& what, const QString& path, int error) {
    throw TlyError(QStringLiteral("%1 \"%2\": %3").arg(what, path, ErrorText(error)));
}

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    // Closes the held descriptor before taking `fd`. The default -1 leaves nothing held, so the
    // destructor does not close the same number again.
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// `info` comes from fstat on the open descriptor, so the mode tested is that of the file being
// read, even if another was renamed to the path since.
void RefuseWorldWritable(const struct stat& info, const QString& path) {
    if ((info.st_mode & S_IWOTH) != 0) {
        throw TlyError(
            QStringLiteral("The settings hive \"%1\" is writable by every user and is not used; "
                           "remove the write right of others (chmod o-w)")
                .arg(path));
    }
}

QByteArray ReadAll(int fd, const QString& path) {
    QByteArray bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(QStringLiteral("Cannot read the settings hive"), path, errno);
        }
        // A read may return less than the buffer holds, so only 0 marks the end of the file.
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, n);
    }
}

void WriteAll(int fd, const QByteArray& bytes, const QString& path) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(QStringLiteral("Cannot write the settings file"), path, errno);
        }
        // A write may take only part of the data: if 65536 of 100000 bytes are taken, the next
        // round starts there with 34464 left.
        data += n;
        left -= n;
    }
}

}  // namespace

QString SettingsHive::DefaultPath() {
    const QString path = qEnvironmentVariable("TESSALY_REGISTRY");
    return path.isEmpty() ? QStringLiteral("/etc/tessaly/hklm.reg") : path;
}

SettingsHive::SettingsHive(QString path) : path_(std::move(path)) {}

std::unique_ptr<HiveKey> SettingsHive::Load() const {
    return Parse(LoadBytes());
}

QByteArray SettingsHive::LoadBytes() const {
    const QByteArray native = QFile::encodeName(path_);
    Fd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        // Only a missing file counts as an empty hive. Any other failure, such as a denied open,
        // throws, so an unreadable hive is not mistaken for one without settings.
        if (errno == ENOENT) {
            return {};
        }
        Fail(QStringLiteral("Cannot open the settings hive"), path_, errno);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        Fail(QStringLiteral("Cannot read the settings hive"), path_, errno);
    }
    RefuseWorldWritable(info, path_);
    return ReadAll(fd.Get(), path_);
}

std::unique_ptr<HiveKey> SettingsHive::Parse(const QByteArray& bytes) const {
    auto root = std::make_unique<HiveKey>();
    if (!bytes.isEmpty()) {
        ParseHive(bytes, *root, path_);
    }
    return root;
}

void SettingsHive::Update(const std::function<void(HiveKey&)>& change) {
    const QByteArray native = QFile::encodeName(path_);
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw TlyError(
            QStringLiteral("Cannot create the folder \"%1\" of the settings hive").arg(folder));
    }

    // Lock the file that is at the path now; a writer that renamed a new
    // file in while we waited makes us lock that one instead.
    Fd fd;
    struct stat info {};
    while (true) {
        // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock.
        // On a later round Reset closes the earlier descriptor, which gives up the lock on the
        // replaced file.
        fd.Reset(::open(native.constData(), O_RDWR | O_CLOEXEC));
        if (fd.Get() < 0 && errno == ENOENT) {
            fd.Reset(
                ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kNewHiveMode));
            // Another writer created the file between the two opens; the next round opens that
            // one.
            if (fd.Get() < 0 && errno == EEXIST) {
                continue;
            }
            // A new hive gets exactly 0640, whatever the umask.
            if (fd.Get() >= 0 && ::fchmod(fd.Get(), kNewHiveMode) != 0) {
                Fail(QStringLiteral("Cannot set the mode of the settings hive"), path_, errno);
            }
        }
        if (fd.Get() < 0) {
            Fail(QStringLiteral("Cannot open the settings hive"), path_, errno);
        }
        while (::flock(fd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                Fail(QStringLiteral("Cannot lock the settings hive"), path_, errno);
            }
        }
        struct stat atPath {};
        if (::fstat(fd.Get(), &info) != 0) {
            Fail(QStringLiteral("Cannot read the settings hive"), path_, errno);
        }
        // Two writers may open the same inode, say 10. The first renames inode 11 into place and
        // lets go; the second then holds a lock on 10, which is no longer at the path. Going on
        // would read the old tree and lose the first one's change, so it starts over.
        if (::stat(native.constData(), &atPath) == 0 && atPath.st_dev == info.st_dev &&
            atPath.st_ino == info.st_ino) {
            break;
        }
    }
    RefuseWorldWritable(info, path_);

    HiveKey root;
    ParseHive(ReadAll(fd.Get(), path_), root, path_);
    // An exception from `change` leaves here, before the temporary file is touched.
    change(root);
    const QByteArray bytes = SerializeHive(root);

    // Only the lock holder uses the temporary file, so a fixed name serves;
    // one left by a writer that died is replaced.
    const QString tmp = TemporaryPath();
    const QByteArray nativeTmp = QFile::encodeName(tmp);
    ::unlink(nativeTmp.constData());
    Fd out(::open(nativeTmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewHiveMode));
    if (out.Get() < 0) {
        Fail(QStringLiteral("Cannot create the settings file"), tmp, errno);
    }
    try {
        // The new file keeps the hive's mode and, where we may, its owner.
        if (::fchmod(out.Get(), info.st_mode & 07777) != 0) {
            Fail(QStringLiteral("Cannot set the mode of the settings file"), tmp, errno);
        }
        if (::geteuid() == 0) {
            (void)::fchown(out.Get(), info.st_uid, info.st_gid);
        }
        WriteAll(out.Get(), bytes, tmp);
        // The data must be on disk before the rename; otherwise a crash could leave the hive's
        // name on an incomplete file.
        if (::fsync(out.Get()) != 0) {
            Fail(QStringLiteral("Cannot write the settings file"), tmp, errno);
        }
        out.Reset();
        // The temporary name is the hive's path plus a suffix, so both lie in one folder and the
        // rename replaces the hive in a single step.
        if (::rename(nativeTmp.constData(), native.constData()) != 0) {
            Fail(QStringLiteral("Cannot replace the settings hive"), path_, errno);
        }
    } catch (...) {
        out.Reset();
        ::unlink(nativeTmp.constData());
        throw;
    }
}

}  // namespace tly
