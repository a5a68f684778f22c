// The argument words of "call" and what each writes into the send parcel.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "service_tool.h"

using handset::IBinder;
using handset::Parcel;
using handset::sp;
using handset::String16;
using handset::String8;

// Text fields point into the key=value words themselves; null is absent.
struct intent_fields {
    const char* action;
    const char* data;
    const char* type;
    int32_t launch_flags;
    const char* component;
};

static void write_string16_or_null(Parcel& send, const char* text) {
    if (text == nullptr) {
        send.writeInt32(-1);
        return;
    }
    send.writeString16(String16(text));
}

static void append_intent_record(Parcel& send, const intent_fields& intent) {
    write_string16_or_null(send, intent.action);
    write_string16_or_null(send, intent.data);
    write_string16_or_null(send, intent.type);
    send.writeInt32(intent.launch_flags);
    write_string16_or_null(send, intent.component);
    send.writeInt32(0);
    send.writeInt32(-1);
}

// Takes key=value words up to the end of the arguments or to a word with no key, on which
// the cursor stays.
static void read_intent_fields(intent_fields* intent, int argc, char** argv) {
    *intent = {nullptr, nullptr, nullptr, 0, nullptr};
    while (optind < argc) {
        char* rest = nullptr;
        const char* key = strtok_r(argv[optind], "=", &rest);
        if (key == nullptr) {
            return;
        }
        const char* value = strtok_r(nullptr, "=", &rest);
        if (strcmp(key, "action") == 0) {
            intent->action = value;
        } else if (strcmp(key, "data") == 0) {
            intent->data = value;
        } else if (strcmp(key, "type") == 0) {
            intent->type = value;
        } else if (strcmp(key, "launchFlags") == 0) {
            // The flags have no absent form: a bare key clears them.
            intent->launch_flags = value != nullptr ? atoi(value) : 0;
        } else if (strcmp(key, "component") == 0) {
            intent->component = value;
        }
        // "categories" and unknown keys leave the record as it is.
        optind++;
    }
}

// Moves past the kind word and takes the value word after it, whatever it holds; null,
// with the message in *error, when the words have run out.
static const char* take_value_word(int argc, char** argv, const char* missing_message,
                                   String8* error) {
    optind++;
    if (optind >= argc) {
        error->append(missing_message);
        return nullptr;
    }
    return argv[optind++];
}

static bool append_call_argument(Parcel& send, int argc, char** argv, String8* error) {
    const char* word = argv[optind];
    if (strcmp(word, "i32") == 0) {
        const char* value =
            take_value_word(argc, argv, "service: no integer supplied for 'i32'", error);
        if (value == nullptr) {
            return false;
        }
        send.writeInt32(atoi(value));
        return true;
    }
    if (strcmp(word, "s16") == 0) {
        const char* value =
            take_value_word(argc, argv, "service: no string supplied for 's16'", error);
        if (value == nullptr) {
            return false;
        }
        send.writeString16(String16(value));
        return true;
    }
    if (strcmp(word, "null") == 0) {
        optind++;
        send.writeStrongBinder(sp<IBinder>());
        return true;
    }
    if (strcmp(word, "intent") == 0) {
        optind++;
        intent_fields intent;
        read_intent_fields(&intent, argc, argv);
        append_intent_record(send, intent);
        return true;
    }
    error->append("service: unknown option ");
    error->append(word);
    return false;
}

bool append_call_arguments(Parcel& send, int argc, char** argv, String8* error) {
    while (optind < argc) {
        if (!append_call_argument(send, argc, argv, error)) {
            return false;
        }
    }
    return true;
}
