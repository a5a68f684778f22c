// echoservice NAME=DESCRIPTOR|NAME! ...: registers test services and echoes every transaction's
// data.
//   NAME=DESCRIPTOR  answers the interface transaction with DESCRIPTOR (may be empty)
//   NAME!            refuses the interface transaction with UNKNOWN_TRANSACTION
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "binder_server.h"

using namespace handset;

namespace {

class EchoService : public BBinder {
  public:
    EchoService(const String16& descriptor, bool refuses_interface)
        : descriptor_(descriptor), refuses_interface_(refuses_interface) {}

  protected:
    // Every code except the interface transaction is echoed: reply receives a byte copy of data,
    // and the flags are ignored.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t) override {
        if (code != INTERFACE_TRANSACTION) {
            return reply->setData(data.data(), data.dataSize());
        }
        if (refuses_interface_) {
            // Returns without writing anything to reply.
            return UNKNOWN_TRANSACTION;
        }
        return reply->writeString16(descriptor_);
    }

  private:
    String16 descriptor_;
    bool refuses_interface_;
};

struct echo_entry {
    std::string name;
    std::string descriptor;
    bool refuses_interface;
};

// '=' is looked for first, so "a!=b" gives the name "a!" with descriptor "b"; the name ends at the
// first '=' and the descriptor keeps any later ones. A word with no '=' must end in '!', so "x!"
// names x. An empty name, as in "=d" or "!", is accepted here.
bool parse_entry(const char* word, echo_entry* entry) {
    const char* equals = strchr(word, '=');
    size_t length = strlen(word);
    if (equals != nullptr) {
        *entry = {std::string(word, equals), equals + 1, false};
        return true;
    }
    if (length > 0 && word[length - 1] == '!') {
        *entry = {std::string(word, length - 1), "", true};
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // One entry for each argument after the program name; with none, the usage message is printed.
    std::vector<echo_entry> entries(argc > 1 ? static_cast<size_t>(argc - 1) : 0);
    if (entries.empty()) {
        fprintf(stderr, "usage: echoservice NAME=DESCRIPTOR|NAME! ...\n");
        return 1;
    }
    // Every word is parsed before anything is registered, so a bad word anywhere on the line means
    // nothing is registered.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!parse_entry(argv[i + 1], &entries[i])) {
            fprintf(stderr, "echoservice: bad service %s: want NAME=DESCRIPTOR or NAME!\n",
                    argv[i + 1]);
            return 1;
        }
    }
    for (const echo_entry& entry : entries) {
        sp<BBinder> service =
            new EchoService(String16(entry.descriptor.c_str()), entry.refuses_interface);
        status_t status = addService(String16(entry.name.c_str()), service);
        if (status != NO_ERROR) {
            fprintf(stderr, "echoservice: cannot register %s: status %d\n", entry.name.c_str(),
                    status);
            return 1;
        }
    }
    // Flushed so that a reader on a pipe sees it before serveTransactions blocks.
    printf("ready\n");
    fflush(stdout);
    serveTransactions();
    // Reached once serveTransactions returns, and the program then exits with failure.
    fprintf(stderr, "echoservice: service manager gone\n");
    return 1;
}
