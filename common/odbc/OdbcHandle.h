// An owned ODBC handle: freed (a connection disconnected first) when the
// owner goes, on every path. Each handle keeps a lease of the driver manager
// library, so the library outlives it.
#pragma once

#include "OdbcLibrary.h"

#include <utility>

namespace tly {

class OdbcHandle {
  public:
    OdbcHandle() = default;

    // Allocates a handle of `type` under `parent` (SQL_NULL_HANDLE for an
    // environment). Returns the driver manager's return code; on failure the
    // handle stays empty.
    static SQLRETURN Allocate(const OdbcLibrary::Lease& library, SQLSMALLINT type, SQLHANDLE parent,
                              OdbcHandle& out) {
        out.Free();
        SQLHANDLE handle = SQL_NULL_HANDLE;
        const SQLRETURN rc = library->Api().SQLAllocHandle(type, parent, &handle);
        if (SQL_SUCCEEDED(rc) && handle != SQL_NULL_HANDLE) {
            out.library_ = library;
            out.type_ = type;
            out.handle_ = handle;
        }
        return rc;
    }

    ~OdbcHandle() { Free(); }
    OdbcHandle(OdbcHandle&& other) noexcept { *this = std::move(other); }
    OdbcHandle& operator=(OdbcHandle&& other) noexcept {
        if (this != &other) {
            Free();
            library_ = std::move(other.library_);
            type_ = other.type_;
            handle_ = std::exchange(other.handle_, static_cast<SQLHANDLE>(SQL_NULL_HANDLE));
            connected_ = std::exchange(other.connected_, false);
        }
        return *this;
    }
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;

    SQLHANDLE get() const { return handle_; }
    SQLSMALLINT type() const { return type_; }
    explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }
    const OdbcLibrary::Lease& library() const { return library_; }
    const TOdbcApi& api() const { return library_->Api(); }

    // A connection handle marked connected is disconnected before it is freed.
    void SetConnected(bool connected) { connected_ = connected; }
    bool connected() const { return connected_; }

    // Gives up ownership: the caller frees the handle.
    SQLHANDLE Release() {
        connected_ = false;
        library_.reset();
        return std::exchange(handle_, static_cast<SQLHANDLE>(SQL_NULL_HANDLE));
    }

    void Free() {
        if (handle_ == SQL_NULL_HANDLE) {
            return;
        }
        if (type_ == SQL_HANDLE_DBC && connected_) {
            library_->Api().SQLDisconnect(handle_);
        }
        library_->Api().SQLFreeHandle(type_, handle_);
        handle_ = SQL_NULL_HANDLE;
        connected_ = false;
        library_.reset();
    }

  private:
    OdbcLibrary::Lease library_;
    SQLSMALLINT type_ = 0;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
    bool connected_ = false;
};

}  // namespace tly
