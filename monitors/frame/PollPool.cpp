#include "PollPool.h"

namespace tly::monitors {

QThreadPool& PollPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(kPollThreads);
        return p;
    }();
    // Never destroyed: the data modules wait for their polls before they
    // end, and a pool destroyed during exit would race the last idle threads.
    return *pool;
}

}  // namespace tly::monitors
