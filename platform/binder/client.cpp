#include "process_connection.h"

namespace android {

namespace {

// A service in another process (or this one), named by the service manager's handle.
class BpBinder : public IBinder {
  public:
    explicit BpBinder(uint32_t handle) : handle_(handle) {}

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t) override {
        wire_frame answer;
        if (!process_call(frame_of(WIRE_TRANSACT, handle_, code, data), &answer)) {
            return DEAD_OBJECT;
        }
        if (reply != nullptr) {
            parcel_of(answer, reply);
        }
        return static_cast<status_t>(answer.code);
    }

  private:
    uint32_t handle_;
};

class ServiceManagerProxy : public IServiceManager {
  public:
    sp<IBinder> checkService(const String16& name) const override {
        Parcel request;
        request.writeString16(name);
        wire_frame answer;
        if (!process_call(frame_of(WIRE_CHECK, 0, 0, request), &answer) || answer.handle == 0) {
            return nullptr;
        }
        return sp<IBinder>(new BpBinder(answer.handle));
    }

    Vector<String16> listServices() override {
        Vector<String16> names;
        wire_frame answer;
        if (!process_call(frame_of(WIRE_LIST, 0, 0, Parcel()), &answer)) {
            return names;
        }
        Parcel list;
        parcel_of(answer, &list);
        int32_t count = list.readInt32();
        for (int32_t i = 0; i < count && list.errorCheck() == NO_ERROR; ++i) {
            String16 name = list.readString16();
            if (list.errorCheck() == NO_ERROR) {
                names.add(name);
            }
        }
        return names;
    }
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
    if (process_connection() < 0) {
        return nullptr;
    }
    return sp<IServiceManager>(new ServiceManagerProxy());
}

}  // namespace android
