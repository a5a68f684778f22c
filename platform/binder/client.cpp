#include "process_connection.h"

namespace handset {

namespace {

// A service in another process (or this one), named by the handle that one run of the
// service manager gave it: after a restart the reference is dead, whatever the new run
// calls by the same number.
class BpBinder : public IBinder {
  public:
    BpBinder(uint32_t handle, uint64_t run) : handle_(handle), run_(run) {}

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t) override {
        wire_frame answer;
        status_t status = process_call(WIRE_TRANSACT, handle_, code, data, &answer, run_);
        if (status != NO_ERROR) {
            return status;
        }
        status_t answered = static_cast<status_t>(answer.code);
        if (reply != nullptr) {
            parcel_of(std::move(answer), reply);
        }
        return answered;
    }

  private:
    uint32_t handle_;
    uint64_t run_;
};

// The name at index in the manager's registration order; false past the last one.
bool name_at(uint32_t index, String16* name) {
    wire_frame answer;
    if (process_call(WIRE_LIST_AT, index, 0, Parcel(), &answer) != NO_ERROR ||
        answer.code != NO_ERROR) {
        return false;
    }
    Parcel parcel;
    parcel_of(std::move(answer), &parcel);
    *name = parcel.readString16();
    return parcel.errorCheck() == NO_ERROR;
}

class ServiceManagerProxy : public IServiceManager {
  public:
    sp<IBinder> checkService(const String16& name) const override {
        Parcel request;
        request.writeString16(name);
        wire_frame answer;
        if (process_call(WIRE_CHECK, 0, 0, request, &answer) != NO_ERROR || answer.handle == 0) {
            return nullptr;
        }
        return sp<IBinder>(new BpBinder(answer.handle, process_run_id()));
    }

    // One name at a time, so that no reply has to hold the whole list.
    Vector<String16> listServices() override {
        Vector<String16> names;
        String16 name;
        for (uint32_t index = 0; name_at(index, &name); ++index) {
            names.add(name);
        }
        return names;
    }
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
    if (!process_connect()) {
        return nullptr;
    }
    return sp<IServiceManager>(new ServiceManagerProxy());
}

}  // namespace handset
