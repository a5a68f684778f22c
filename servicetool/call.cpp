// "call": one transaction to a named service, its token the service's own descriptor.
#include <stdlib.h>
#include <unistd.h>

#include "service_tool.h"

using handset::aerr;
using handset::aout;
using handset::endl;
using handset::IBinder;
using handset::IServiceManager;
using handset::Parcel;
using handset::sp;
using handset::String16;
using handset::String8;

uint32_t transaction_code_of(const char* word) {
    // atoi gives 0 for a word with no leading digits and stops at the first non-digit, so "12ab"
    // is code 12; the cast turns "-1" into 4294967295.
    return static_cast<uint32_t>(atoi(word));
}

command_result run_call_command(const sp<IServiceManager>& sm, int argc, char** argv) {
    optind++;
    // Both the service name and the code word must follow "call": with optind at argc the name is
    // missing, and with it at argc - 1 the code is.
    if (optind + 1 >= argc) {
        aerr << (optind >= argc ? "service: No service specified for call"
                                : "service: No code specified for call")
             << endl;
        return {10, true};
    }
    const char* name = argv[optind++];
    sp<IBinder> service = sm->checkService(String16(name));
    // Queried before the existence check, since an empty descriptor for a null binder, a refused
    // query or a blank answer all count as "does not exist".
    String16 descriptor = query_interface_descriptor(service);
    uint32_t code = transaction_code_of(argv[optind++]);
    if (service == nullptr || descriptor.size() == 0) {
        aerr << "service: Service " << name << " does not exist" << endl;
        return {10, false};
    }

    // Declared in the reverse of the order in which they are released.
    Parcel send;
    Parcel reply;
    send.writeInterfaceToken(descriptor);
    String8 error;
    // Stops at the first bad word, but what was written before it is still sent below, and the
    // usage text follows the result.
    bool accepted = append_call_arguments(send, argc, argv, &error);
    if (!accepted) {
        aerr << error << endl;
    }
    // The transaction's status is not looked at: the reply is printed whatever it holds.
    service->transact(code, send, &reply, 0);
    aout << "Result: ";
    reply.print(aout, 0);
    aout << endl;
    return {accepted ? 0 : 10, !accepted};
}
