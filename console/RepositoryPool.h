// TRepositoryPool: the repository connections that the console's pages run
// on, so that requests for different pages run side by side. At most
// `capacity` connections, one per request in progress; each is opened when
// first needed and kept for the next request. A connection opened before
// the module last found its repository gone (MarkStale) is reopened before
// its next use; one that fails a statement is checked and, when it no
// longer answers, reopened.
#pragma once

#include "DbConnection.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tly::console {

class TRepositoryPool {
  public:
    // Opens a closed connection to the repository (throws on failure).
    using Opener = std::function<void(DbConnection&)>;
    // Whether an open connection still answers.
    using Checker = std::function<bool(DbConnection&)>;

    TRepositoryPool(int capacity, Opener open, Checker check);
    ~TRepositoryPool();
    TRepositoryPool(const TRepositoryPool&) = delete;
    TRepositoryPool& operator=(const TRepositoryPool&) = delete;

  private:
    struct Slot {
        std::unique_ptr<DbConnection> connection = std::make_unique<DbConnection>();
        bool busy = false;
        unsigned generation = 0;  // the pool's generation when it was opened
    };

  public:
    class Lease {
      public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        DbConnection& Connection() { return *slot_->connection; }
        // Gives the connection back to the pool before the lease ends (once
        // the request has no more use for it); Connection() is then invalid.
        void GiveBack();
        // After a failed statement: the connection is checked and closed
        // when it no longer answers (reopened at its next use); true then.
        bool CheckAfterError();

      private:
        friend class TRepositoryPool;
        Lease(TRepositoryPool* pool, std::shared_ptr<Slot> slot);
        TRepositoryPool* pool_;
        std::shared_ptr<Slot> slot_;
    };

    // A connection for one request, open; waits while every one is in use.
    // Throws when it cannot be opened.
    Lease Acquire();
    // The repository was found gone: every connection opened before now is
    // reopened before its next use.
    void MarkStale();

  private:
    void Release(const std::shared_ptr<Slot>& slot);

    const int capacity_;
    const Opener open_;
    const Checker check_;
    mutable std::mutex mutex_;  // guards the slots and the generation
    std::condition_variable freed_;
    std::vector<std::shared_ptr<Slot>> slots_;
    unsigned generation_ = 0;
};

}  // namespace tly::console
