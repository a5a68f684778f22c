// Reads an untrusted reply the way its readers do: the first byte picks, bit by bit,
// whether each item is read as an int32 or a string; then the whole parcel is printed.
#include <stdlib.h>

#include "binder.h"

using namespace handset;

namespace {

class NullOutput : public TextOutput {
  public:
    void print(const char*, size_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Parcel parcel;
    parcel.setData(data + 1, size - 1);
    for (unsigned item = 0; parcel.errorCheck() == NO_ERROR && item < 64; ++item) {
        if ((data[0] >> (item % 8)) & 1) {
            parcel.readString16();
        } else {
            parcel.readInt32();
        }
        if (parcel.dataPosition() > parcel.dataSize()) {
            abort();
        }
    }
    NullOutput out;
    parcel.print(out, 0);
    return 0;
}
