// Client side of the binder library and its utility library, as the command-line tools
// use them: reference counting, UTF-16 and 8-bit strings, parcels, the service manager,
// binder objects and the text output streams.
//
// This host has no binder driver: the service manager is a process of its own reached
// over a Unix-domain socket (BINDER_SOCKET), and a transaction is carried to the process
// that registered the service and back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace handset {

typedef int32_t status_t;

enum {
    NO_ERROR = 0,
    UNKNOWN_ERROR = -2147483647 - 1,
    NO_MEMORY = -12,
    BAD_VALUE = -22,
    BAD_TYPE = UNKNOWN_ERROR + 1,
    NAME_NOT_FOUND = -2,
    DEAD_OBJECT = -32,
    NOT_ENOUGH_DATA = -61,
    FAILED_TRANSACTION = UNKNOWN_ERROR + 2,
};

// An object kept alive by the strong references that sp<> holds on it; it deletes
// itself when the last one goes.
class RefBase {
  public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    int32_t getStrongCount() const;

  protected:
    RefBase();
    virtual ~RefBase();

  private:
    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;
    mutable std::atomic<int32_t> strong_;
};

template <typename T>
class sp {
  public:
    sp() : ptr_(nullptr) {}
    sp(std::nullptr_t) : ptr_(nullptr) {}
    sp(T* other) : ptr_(other) { acquire(); }
    sp(const sp<T>& other) : ptr_(other.ptr_) { acquire(); }
    sp(sp<T>&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    template <typename U>
    sp(const sp<U>& other) : ptr_(other.get()) {
        acquire();
    }
    ~sp() { release(); }

    sp& operator=(const sp<T>& other) {
        T* old = ptr_;
        ptr_ = other.ptr_;
        acquire();
        if (old != nullptr) {
            old->decStrong(this);
        }
        return *this;
    }
    sp& operator=(sp<T>&& other) noexcept {
        if (this != &other) {
            release();
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }
    void clear() {
        release();
        ptr_ = nullptr;
    }

    T* get() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }
    bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return ptr_ != nullptr; }
    bool operator==(const sp<T>& other) const { return ptr_ == other.ptr_; }

  private:
    void acquire() {
        if (ptr_ != nullptr) {
            ptr_->incStrong(this);
        }
    }
    void release() {
        if (ptr_ != nullptr) {
            ptr_->decStrong(this);
        }
    }
    T* ptr_;
};

// A UTF-16 string. Made from 8-bit text, which is read as UTF-8.
class String16 {
  public:
    String16();
    explicit String16(const char* utf8);
    String16(const char16_t* units, size_t count);
    String16(const String16&) = default;
    String16& operator=(const String16&) = default;

    size_t size() const;             // in 16-bit units, without a terminator
    const char16_t* string() const;  // the units, followed by a zero unit
    bool operator==(const String16& other) const;
    bool operator!=(const String16& other) const { return !(*this == other); }

  private:
    std::u16string units_;
};

// An 8-bit string.
class String8 {
  public:
    String8();
    explicit String8(const char* text);
    String8(const String8&) = default;
    String8& operator=(const String8&) = default;

    status_t append(const char* text);
    status_t append(const char* text, size_t length);
    size_t size() const;
    size_t length() const { return size(); }
    const char* string() const;
    const char* c_str() const { return string(); }

  private:
    std::string bytes_;
};

template <typename T>
class Vector {
  public:
    size_t size() const { return items_.size(); }
    bool isEmpty() const { return items_.empty(); }
    const T& itemAt(size_t index) const { return items_[index]; }
    const T& operator[](size_t index) const { return items_[index]; }
    void add(const T& item) { items_.push_back(item); }
    void push_back(const T& item) { items_.push_back(item); }
    void clear() { items_.clear(); }

  private:
    std::vector<T> items_;
};

class TextOutput;
class IBinder;

// A transaction's data or reply. Items are little-endian and 4-byte aligned; see the
// README for the wire form and the printed form.
class Parcel {
  public:
    Parcel();
    ~Parcel();
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataPosition() const;
    void setDataPosition(size_t position) const;
    status_t setData(const uint8_t* buffer, size_t length);
    status_t setData(std::vector<uint8_t>&& bytes);  // takes the bytes without a copy
    void freeData();
    status_t errorCheck() const;  // the first read error met, or NO_ERROR

    status_t writeInterfaceToken(const String16& interface);
    status_t writeInt32(int32_t value);
    status_t writeString16(const String16& value);
    status_t writeStrongBinder(const sp<IBinder>& value);  // only null can travel here

    status_t readInt32(int32_t* value) const;
    int32_t readInt32() const;
    String16 readString16() const;  // empty (and the error kept) when the data is bad

    void print(TextOutput& to, uint32_t flags = 0) const;

  private:
    status_t writeRaw(const void* bytes, size_t length);
    std::vector<uint8_t> data_;
    mutable size_t position_;
    mutable status_t error_;
};

// A binder object, local or in another process.
class IBinder : public virtual RefBase {
  public:
    enum : uint32_t {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,
        INTERFACE_TRANSACTION = 0x5F4E5446,  // '_', 'N', 'T', 'F'
    };
    // Sends the transaction and waits for the reply, which fills *reply.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags = 0) = 0;

  protected:
    ~IBinder() override = default;
};

class IServiceManager : public virtual RefBase {
  public:
    // The service registered under name, or null.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    // The registered names, in the order they were registered.
    virtual Vector<String16> listServices() = 0;

  protected:
    ~IServiceManager() override = default;
};

// The service manager, or null when it cannot be reached.
sp<IServiceManager> defaultServiceManager();

// A text stream. Insertions go out in the order made.
class TextOutput {
  public:
    virtual void print(const char* text, size_t length) = 0;

  protected:
    virtual ~TextOutput() = default;
};

extern TextOutput& aout;  // standard output
extern TextOutput& aerr;  // standard error

// aout holds its text until this is called, which happens before every binder call,
// before any text goes to aerr, and at exit; call it before writing to descriptor 1 by
// other means.
void flush_standard_output();

TextOutput& operator<<(TextOutput& to, const char* text);
TextOutput& operator<<(TextOutput& to, unsigned int value);
TextOutput& operator<<(TextOutput& to, const String8& text);
TextOutput& operator<<(TextOutput& to, TextOutput& (*manipulator)(TextOutput&));
TextOutput& endl(TextOutput& to);  // one "\n"

}  // namespace handset
