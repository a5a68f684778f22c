#include "binder.h"

namespace handset {

RefBase::RefBase() : strong_(0) {}

RefBase::~RefBase() = default;

void RefBase::incStrong(const void*) const {
    strong_.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::decStrong(const void*) const {
    // acq_rel: every write made through other references is seen by the destructor.
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

int32_t RefBase::getStrongCount() const {
    return strong_.load(std::memory_order_relaxed);
}

}  // namespace handset
