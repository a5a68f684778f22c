/*
 * Server side of a process: a local binder's transact, registration under a name with the manager,
 * and the loop that answers transactions, all over the process's one manager connection.
 */
#include "process_connection.h"

namespace handset {

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    Parcel discarded;
    // A null reply gets a throwaway parcel, so onTransact always has one to write into.
    return onTransact(code, data, reply != nullptr ? reply : &discarded, flags);
}

status_t addService(const String16& name, const sp<BBinder>& service) {
    Parcel request;
    request.writeString16(name);
    uint32_t cookie = process_keep_local(service);
    wire_frame reply;
    status_t status = process_call(WIRE_ADD, cookie, 0, request, &reply);
    return status != NO_ERROR ? status : static_cast<status_t>(reply.code);
}

status_t serveTransactions() {
    process_serve();
    return DEAD_OBJECT;
}

}  // namespace handset
