// The driver manager library, loaded at run time and bound all or nothing.
//
// Whoever uses the driver manager holds a lease (a shared pointer to the
// bound library) for as long as it keeps handles: unloading only drops the
// process-wide lease, so a binding is released when the last handle holder
// lets go, never under a live handle. Once bound, the driver manager's code
// stays mapped for the life of the process: it keeps internal state that it
// never frees, so every real unload would leak it (and a driver loaded
// through it may still refer to it); so does its installer library. A
// library that fails to bind is closed again. Thread-safe.
#pragma once

#include "ODBCHUn.h"

#include <QString>

#include <memory>

namespace tly {

class OdbcLibrary {
  public:
    using Lease = std::shared_ptr<const OdbcLibrary>;

    // The library's file name; "libodbc.so.2" unless changed (tests).
    static QString LibraryName();
    static void SetLibraryName(const QString& name);

    // The loaded library, loading and binding it first when needed. Throws
    // TlyError with the loader's text when the library cannot be loaded, or
    // "Error Getting adress for <name>\r<text>" when an entry point is
    // missing; the library is then left unloaded (nothing partly bound).
    static Lease Acquire();

    // The loaded library, or nothing when it is not loaded.
    static Lease Current();

    // Drops the process-wide lease; the module is freed once no handle holder
    // keeps a lease of its own.
    static void Unload();
    static bool IsLoaded();

    const TOdbcApi& Api() const { return api_; }

    ~OdbcLibrary();
    OdbcLibrary(const OdbcLibrary&) = delete;
    OdbcLibrary& operator=(const OdbcLibrary&) = delete;

  private:
    OdbcLibrary() = default;

    void* module_ = nullptr;
    TOdbcApi api_;
};

}  // namespace tly
