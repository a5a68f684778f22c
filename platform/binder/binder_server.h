// Service side of the binder library: a local binder object, its registration with the
// service manager and the loop that answers transactions sent to it.
#pragma once

#include "binder.h"

namespace handset {

enum : status_t {
    // A service's answer to a transaction code it does not take.
    UNKNOWN_TRANSACTION = -74,
};

// A binder object living in this process. Transactions for it arrive from the service
// manager's connection and are answered by onTransact.
class BBinder : public IBinder {
  public:
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;

  protected:
    ~BBinder() override = default;
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags) = 0;
};

// Registers service under name with the service manager. Names are unique: a name that
// is already registered is refused with BAD_VALUE. DEAD_OBJECT when there is no service
// manager. The registration lasts as long as this process's connection.
status_t addService(const String16& name, const sp<BBinder>& service);

// Answers transactions for this process's services, one at a time, until the service
// manager's connection is gone; then returns DEAD_OBJECT.
status_t serveTransactions();

}  // namespace handset
