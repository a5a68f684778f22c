// Reference counting, the string conversions and the text streams' insertions.
#include <gtest/gtest.h>

#include <string>

#include "binder.h"

using namespace handset;

namespace {

// Records its own destruction through freed. The destructor is protected, so code outside the
// class hierarchy cannot delete the object; only the release of its last reference does.
class Tracked : public virtual RefBase {
  public:
    explicit Tracked(bool* freed) : freed_(freed) {}

  protected:
    ~Tracked() override { *freed_ = true; }

  private:
    bool* freed_;
};

TEST(References, AliveWhileAnyCopyIsHeldFreedAfterTheLast) {
    bool freed = false;
    sp<Tracked> first = new Tracked(&freed);
    {
        sp<Tracked> copy = first;
        sp<RefBase> as_base = copy;
        // first, copy and as_base share one count even though as_base is an sp of the base type,
        // so the count is 3.
        EXPECT_EQ(first->getStrongCount(), 3);
        first.clear();
        const sp<Tracked>& same = copy;
        copy = same;  // assigning a reference to itself must not free the object
        EXPECT_FALSE(freed);
        sp<Tracked> moved = std::move(copy);
        // Moving adds no reference and leaves copy empty, so the count is moved plus as_base: 2.
        EXPECT_EQ(moved->getStrongCount(), 2);
        moved = nullptr;
        // as_base still holds the object; the object goes only when the scope ends.
        EXPECT_FALSE(freed);
    }
    EXPECT_TRUE(freed);
}

TEST(References, ReassignmentReleasesTheOldObject) {
    bool first_freed = false;
    bool second_freed = false;
    sp<Tracked> ref = new Tracked(&first_freed);
    // The old object's count drops from 1 to 0 during this assignment.
    ref = sp<Tracked>(new Tracked(&second_freed));
    EXPECT_TRUE(first_freed);
    EXPECT_FALSE(second_freed);
    ref.clear();
    EXPECT_TRUE(second_freed);
}

struct utf8_case {
    const char* what;
    const char* utf8;
    std::u16string units;
};

TEST(Strings, String16FromUtf8) {
    const utf8_case cases[] = {
        {"empty", "", u""},
        {"ASCII", "svc.name", u"svc.name"},
        {"two- and three-byte sequences", "caf\xc3\xa9 \xe2\x82\xac", u"caf\u00e9 \u20ac"},
        {"four bytes: a surrogate pair", "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
        {"a stray continuation byte", "a\x80z", u"a\xfffdz"},
        {"a sequence cut short by the end", "a\xe2\x82", u"a\xfffd\xfffd"},
        {"an overlong form", "\xc0\xaf", u"\xfffd\xfffd"},
        {"an encoded surrogate", "\xed\xa0\x80", u"\xfffd\xfffd\xfffd"},
    };
    for (const utf8_case& c : cases) {
        String16 text(c.utf8);
        // size() units are compared from string(), so the result is judged by its length rather
        // than by where a NUL falls.
        EXPECT_EQ(std::u16string(text.string(), text.size()), c.units) << c.what;
        // The buffer must also hold a terminating NUL one past size().
        EXPECT_EQ(text.string()[text.size()], u'\0') << c.what;
    }
}

TEST(Strings, String8Appends) {
    String8 text;
    EXPECT_EQ(text.size(), 0u);
    text.append("ab");
    // Only the first 2 bytes of "cdef" are taken, which gives "abcd".
    text.append("cdef", 2);
    EXPECT_STREQ(text.string(), "abcd");
    EXPECT_EQ(text.size(), 4u);
}

class StringOutput : public TextOutput {
  public:
    // Each call is captured as exactly length bytes, with no reliance on a NUL.
    void print(const char* text, size_t length) override { text_.append(text, length); }
    std::string text_;
};

TEST(TextStreams, ChainedInsertionsArriveInOrder) {
    StringOutput out;
    String8 name("svc");
    // 4294967295u is the largest 32-bit unsigned value and must print as that number, not as -1;
    // endl inserts a line feed.
    out << "Found " << 4294967295u << " services:" << endl << 0u << "\t" << name << endl;
    EXPECT_EQ(out.text_, "Found 4294967295 services:\n0\tsvc\n");
}

}  // namespace
