#include "OdbcLibrary.h"

#include "TlyError.h"

#include <dlfcn.h>

#include <mutex>

namespace tly {

namespace {

struct LibraryState {
    std::mutex mutex;  // guards the two fields below
    QString name = QStringLiteral("libodbc.so.2");
    OdbcLibrary::Lease current;
};

// Never destroyed: the library stays loaded at process end.
LibraryState& State() {
    static auto* state = new LibraryState;
    return *state;
}

QString LoaderError() {
    const char* text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QString();
}

}  // namespace

QString OdbcLibrary::LibraryName() {
    std::lock_guard lock(State().mutex);
    return State().name;
}

void OdbcLibrary::SetLibraryName(const QString& name) {
    std::lock_guard lock(State().mutex);
    State().name = name;
}

OdbcLibrary::Lease OdbcLibrary::Acquire() {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    if (state.current) {
        return state.current;
    }
    std::shared_ptr<OdbcLibrary> library(new OdbcLibrary);
    dlerror();
    library->module_ = dlopen(state.name.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library->module_) {
        throw TlyError(LoaderError());
    }
    TOdbcApi api;
#define TLY_ODBC_BIND(name)                                                         \
    {                                                                               \
        dlerror();                                                                  \
        void* address = dlsym(library->module_, #name);                             \
        if (!address) {                                                             \
            /* The library is closed again when `library` goes out of scope. */     \
            throw TlyError(QStringLiteral("Error Getting adress for " #name "\r") + \
                           LoaderError());                                          \
        }                                                                           \
        api.name = reinterpret_cast<decltype(api.name)>(address);                   \
    }
    TLY_ODBC_ENTRY_POINTS(TLY_ODBC_BIND)
#undef TLY_ODBC_BIND
    library->api_ = api;
    // Bound: keep the code mapped for the life of the process.
    if (void* pin =
            dlopen(state.name.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        dlclose(pin);
    }
    // The driver manager loads its installer library for every data source it
    // looks up and closes it again, losing the state that library allocated;
    // keeping it mapped keeps that state reachable and allocated only once.
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    state.current = library;
    return state.current;
}

OdbcLibrary::Lease OdbcLibrary::Current() {
    std::lock_guard lock(State().mutex);
    return State().current;
}

void OdbcLibrary::Unload() {
    Lease last;
    {
        std::lock_guard lock(State().mutex);
        last = std::move(State().current);
    }
    // `last` is released outside the lock; the module is freed here only when
    // no handle holder keeps it.
}

bool OdbcLibrary::IsLoaded() {
    std::lock_guard lock(State().mutex);
    return State().current != nullptr;
}

OdbcLibrary::~OdbcLibrary() {
    if (module_) {
        dlclose(module_);
    }
}

}  // namespace tly
