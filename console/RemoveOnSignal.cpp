#include "RemoveOnSignal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tly::console {

namespace {

constexpr int kSlots = 8;
constexpr size_t kPathBytes = 4096;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler reads the slots without a lock: a slot's path is written
// before it is marked in use, and unmarked before it is cleared.
char g_paths[kSlots][kPathBytes];
std::atomic<bool> g_used[kSlots];
std::mutex g_mutex;  // guards installing and removing the handler, and claiming slots
int g_live = 0;
struct sigaction g_previous[std::size(kSignals)];

// Removes a file, or a folder with the files in it; only calls that are
// safe in a signal handler.
void RemovePath(const char* path) {
    if (::unlink(path) == 0) {
        return;
    }
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        char buffer[4096];
        long n = 0;
        // getdents64 is safe here, unlike readdir.
        while ((n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < n;) {
                auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    ::unlinkat(dir, entry->d_name, 0);
                }
                at += entry->d_reclen;
            }
        }
        ::close(dir);
    }
    ::rmdir(path);
}

// As above; another thread may make a file in the folder meanwhile, so a
// folder that is not empty yet is emptied again, a few times at most.
void RemovePathFully(const char* path) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        RemovePath(path);
        if (::access(path, F_OK) != 0) {
            return;
        }
    }
}

void OnSignal(int signal) {
    for (int i = 0; i < kSlots; ++i) {
        if (g_used[i].load()) {
            RemovePathFully(g_paths[i]);
        }
    }
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] == signal) {
            ::sigaction(signal, &g_previous[i], nullptr);
        }
    }
    // Delivered to the previous action once this handler returns.
    ::raise(signal);
}

}  // namespace

// Claims a slot for the path (with room for it to be changed in place) and
// installs the handler with the first slot; -1 when none is free or the path
// is too long.
static int ClaimSlot(const QByteArray& bytes) {
    std::lock_guard lock(g_mutex);
    if (bytes.size() >= static_cast<qsizetype>(kPathBytes)) {
        return -1;
    }
    int slot = -1;
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i].load()) {
            std::memcpy(g_paths[i], bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
            g_used[i].store(true);
            slot = i;
            break;
        }
    }
    if (slot >= 0 && g_live++ == 0) {
        struct sigaction action {};
        action.sa_handler = &OnSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], &action, &g_previous[i]);
        }
    }
    return slot;
}

TRemoveOnSignal::TRemoveOnSignal(const QString& path)
    : slot_(ClaimSlot(QFile::encodeName(path))) {}

TRemoveOnSignal::~TRemoveOnSignal() {
    if (slot_ < 0) {
        return;
    }
    std::lock_guard lock(g_mutex);
    g_used[slot_].store(false);
    if (--g_live == 0) {
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        }
    }
}

TSignalSafeFolder::TSignalSafeFolder() {
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty()) {
        name = QStringLiteral("tessaly");
    }
    const QByteArray pattern =
        QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-XXXXXX"));
    remove_.slot_ = ClaimSlot(pattern);
    if (remove_.slot_ < 0) {
        error_ = QStringLiteral("The temporary folder's name is too long, or too many are in use");
        return;
    }
    // mkdtemp fills in the claimed name itself: a signal sees either a name
    // that does not exist yet or the folder made.
    if (::mkdtemp(g_paths[remove_.slot_]) == nullptr) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    path_ = QFile::decodeName(g_paths[remove_.slot_]);
}

TSignalSafeFolder::~TSignalSafeFolder() {
    if (!path_.isEmpty()) {
        QDir(path_).removeRecursively();
    }
}

}  // namespace tly::console
