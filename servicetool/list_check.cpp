// "list" and "check", with the interface-descriptor query that "call" shares.
#include <unistd.h>

#include "service_tool.h"

using handset::aerr;
using handset::aout;
using handset::endl;
using handset::IBinder;
using handset::IServiceManager;
using handset::NO_ERROR;
using handset::Parcel;
using handset::sp;
using handset::status_t;
using handset::String16;
using handset::String8;
using handset::Vector;

command_result run_check_command(const sp<IServiceManager>& sm, int argc, char** argv) {
    optind++;
    if (optind >= argc) {
        aerr << "service: No service specified for check" << endl;
        return {10, true};
    }
    const char* name = argv[optind];
    sp<IBinder> service = sm->checkService(String16(name));
    aout << "Service " << name << (service == nullptr ? ": not found" : ": found") << endl;
    return {0, false};
}

command_result run_list_command(const sp<IServiceManager>& sm, int, char**) {
    Vector<String16> names = sm->listServices();
    aout << "Found " << static_cast<unsigned int>(names.size()) << " services:" << endl;
    for (size_t i = 0; i < names.size(); i++) {
        String16 name = names[i];
        sp<IBinder> service = sm->checkService(name);
        // Each left operand of << is evaluated before its right one, so the start of the
        // line reaches aout before the descriptor query goes out.
        aout << static_cast<unsigned int>(i) << "\t" << ascii_of_utf16(name) << ": ["
             << ascii_of_utf16(query_interface_descriptor(service)) << "]" << endl;
    }
    return {0, false};
}

String16 query_interface_descriptor(sp<IBinder> binder) {
    if (binder == nullptr) {
        return String16();
    }
    Parcel data;
    Parcel reply;
    status_t err = binder->transact(IBinder::INTERFACE_TRANSACTION, data, &reply, 0);
    if (err != NO_ERROR) {
        return String16();
    }
    return reply.readString16();
}

// Names and descriptors are expected to be ASCII; any other unit shows as '?' so that
// one unit never becomes more than one byte.
String8 ascii_of_utf16(const String16& text) {
    String8 out;
    const char16_t* units = text.string();
    for (size_t i = 0; i < text.size(); i++) {
        char16_t unit = units[i];
        if (unit == 0) {
            continue;
        }
        char byte[2] = {unit < 0x80 ? static_cast<char>(unit) : '?', '\0'};
        out.append(byte);
    }
    return out;
}
