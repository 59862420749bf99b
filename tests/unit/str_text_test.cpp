#include "runtime/strings/str_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/runtime.h"
#include "runtime/strings/str_pool.h"
#include "tests/unit/support/failing_allocator.h"
#include "tests/unit/support/pool_check.h"
#include "tests/unit/support/temp_text.h"

namespace {

std::string text_of(const StrDesc* d) {
  return d->data ? std::string(d->data, static_cast<std::size_t>(str_text_length(d))) : "";
}


class StrTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    str_pool_reset();
    rt_context.compat_mode = 0;
    // Initialise the pool so that its integrity can be checked from the first step.
    str_temp_give_back(str_temp_take());
  }
  void TearDown() override {
    rt_context.compat_mode = 0;
    EXPECT_EQ(str_temp_pool.in_use_count, 0) << "a temporary was not released";
    EXPECT_TRUE(pool_intact());
    str_pool_reset();
  }

  // A concatenation that leaves nothing in dst (an empty result, or one that could not have its
  // storage): dst is three zeros, every operand went back to the pool, and no block is left.
  static void expect_emptied_holding_nothing(const StrDesc& dst, const FailingAllocator& failing) {
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.length, 0);
    EXPECT_EQ(dst.capacity, 0);
    EXPECT_EQ(str_temp_pool.in_use_count, 0);
    EXPECT_TRUE(pool_intact());
    EXPECT_EQ(failing.live, 0);
  }
};

// --- concatenation ---

TEST_F(StrTextTest, ConcatOfTheReportLabelAndARateTemporary) {
  StrDesc line{};
  StrDesc* rate = str_from_double(123456.5);
  ASSERT_TRUE(pool_intact());
  EXPECT_EQ(str_temp_pool.in_use_count, 1);
  EXPECT_EQ(str_concat(&line, "Choices per second:  ", 22, rate, -1), &line);
  EXPECT_EQ(text_of(&line), "Choices per second:  123456.5");
  EXPECT_EQ(str_text_length(&line), 21 + 8);  // the size 22 plays no part in the length
  EXPECT_TRUE(str_is_temp(&line));
  EXPECT_EQ(line.data[str_text_length(&line)], '\0');
  EXPECT_EQ(str_temp_pool.in_use_count, 0);
  EXPECT_EQ(str_release(&line), -1);
  EXPECT_EQ(line.data, nullptr);
}

TEST_F(StrTextTest, ConcatOperandLengths) {
  const char with_nul[] = "ab\0cd";
  StrDesc fixed{const_cast<char*>(with_nul), 5, 5};  // a caller's own, not a temporary
  struct Case {
    const char* what;
    const void* a;
    int32_t a_size;
    const void* b;
    int32_t b_size;
    std::string want;
  };
  const Case cases[] = {
      {"literal with size 22", "Choices per second:  ", 22, nullptr, 0,
       "Choices per second:  "},
      {"sizes other than -1 neither bound nor set", "abc", 1, "de", 100, "abcde"},
      {"a descriptor keeps its NULs", &fixed, -1, "!", 0, std::string("ab\0cd!", 6)},
      {"a text stops at its first NUL", with_nul, 5, &fixed, -1, std::string("abab\0cd", 7)},
      {"null operands are empty", nullptr, -1, "x", 7, "x"},
      {"null with a text size", "y", 0, nullptr, 3, "y"},
      {"the empty descriptor", &empty_string, -1, "z", 0, "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StrDesc dst{};
    EXPECT_EQ(str_concat(&dst, c.a, c.a_size, c.b, c.b_size), &dst);
    EXPECT_EQ(text_of(&dst), c.want);
    EXPECT_TRUE(str_is_temp(&dst));
    ASSERT_NE(dst.data, nullptr);
    EXPECT_EQ(dst.data[c.want.size()], '\0');
    str_release(&dst);
    // A descriptor that is not a temporary loses nothing by being an operand.
    EXPECT_EQ(fixed.data, with_nul);
    EXPECT_EQ(fixed.length, 5);
  }
}

TEST_F(StrTextTest, ConcatOfNothingEmptiesDstAndStillReleasesDescriptors) {
  FailingAllocator failing;
  struct Case {
    const char* what;
    bool a_is_temp;  // otherwise a null descriptor operand
    bool b_is_temp;  // otherwise an empty text
  };
  const Case cases[] = {
      {"null descriptor and empty text", false, false},
      {"empty temporary and empty text", true, false},
      {"two empty temporaries", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StrDesc dst{};
    ASSERT_NE(str_concat(&dst, "old text", 0, nullptr, 0), nullptr);
    ASSERT_NE(dst.data, nullptr);
    StrDesc* a = c.a_is_temp ? temp_with("") : nullptr;
    StrDesc* b = c.b_is_temp ? temp_with("") : nullptr;
    const void* b_operand = c.b_is_temp ? static_cast<const void*>(b) : "";
    EXPECT_EQ(str_concat(&dst, a, -1, b_operand, c.b_is_temp ? -1 : 0), &dst);
    expect_emptied_holding_nothing(dst, failing);
  }
}

TEST_F(StrTextTest, ConcatReleasesEachDescriptorOperandOnce) {
  FailingAllocator failing;
  StrDesc* keep_out = temp_with("held elsewhere");  // in use throughout: must stay so
  StrDesc* a = temp_with("left");
  StrDesc* b = temp_with("right");
  ASSERT_EQ(str_temp_pool.in_use_count, 3);
  StrDesc dst{};
  str_concat(&dst, a, -1, b, -1);
  EXPECT_EQ(text_of(&dst), "leftright");
  EXPECT_TRUE(pool_intact());
  EXPECT_EQ(str_temp_pool.in_use_count, 1);
  EXPECT_EQ(str_temp_pool.in_use_first, str_temp_pool.in_use_last);
  EXPECT_EQ(&str_temp_pool.in_use_first->desc, keep_out);
  // a went back first, then b: b is on top of the free list, a beneath it.
  EXPECT_EQ(&str_temp_pool.free_first->desc, b);
  EXPECT_EQ(&str_temp_pool.free_first->prev->desc, a);
  EXPECT_EQ(failing.live, 2);  // dst and keep_out; both operand texts are gone

  // A caller's own temporary as an operand: its text is freed, the pool does not change.
  StrDesc own{};
  ASSERT_EQ(str_alloc_temp(&own, 3), &own);
  std::memcpy(own.data, "own", 4);
  StrDesc dst2{};
  str_concat(&dst2, &dst, -1, &own, -1);
  EXPECT_EQ(text_of(&dst2), "leftrightown");
  EXPECT_EQ(dst.data, nullptr);
  EXPECT_EQ(own.data, nullptr);
  EXPECT_EQ(str_temp_pool.in_use_count, 1);
  EXPECT_TRUE(pool_intact());

  // The same temporary as both operands: copied twice, given back once.
  StrDesc* twice = temp_with("ab");
  StrDesc dst3{};
  str_concat(&dst3, twice, -1, twice, -1);
  EXPECT_EQ(text_of(&dst3), "abab");
  EXPECT_EQ(str_temp_pool.in_use_count, 1);
  EXPECT_TRUE(pool_intact());

  str_release(&dst2);
  str_release(&dst3);
  str_release(keep_out);
  EXPECT_EQ(failing.live, 0);
}

TEST_F(StrTextTest, ConcatWithoutStorageGivesAnEmptyDstAndReleasesOperands) {
  FailingAllocator failing;
  StrDesc dst{};
  str_concat(&dst, "previous", 0, nullptr, 0);
  // Together longer than dst's block, so that dst needs new storage.
  StrDesc* a = temp_with(std::string(20, 'a'));
  StrDesc* b = temp_with(std::string(20, 'b'));
  failing.fail_all = true;
  EXPECT_EQ(str_concat(&dst, a, -1, b, -1), &dst);
  expect_emptied_holding_nothing(dst, failing);
}

// The length field holds up to 2^31 - 1 bytes. A larger total is refused before the allocator is
// asked; the largest allowed one reaches it, and at worst asks for its exact size, 2^31 - 1 bytes
// and the terminator. The allocator fails every call here, so nothing is copied either way.
TEST_F(StrTextTest, ConcatAtTheLimitOfTheLengthField) {
  const struct {
    const char* what;
    int32_t a_length;
    int32_t b_length;
    bool asks;  // the allocator is asked, its last call for 2^31 bytes
  } cases[] = {
      {"2^31 - 1 bytes", 0x40000000, 0x3FFFFFFF, true},
      {"2^31 - 1 bytes, the other way round", 0x3FFFFFFF, 0x40000000, true},
      {"2^31 bytes", 0x40000000, 0x40000000, false},
      {"2^32 - 2 bytes", 0x7FFFFFFF, 0x7FFFFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char bytes[4] = "abc";
    StrDesc a{bytes, c.a_length, 3};
    StrDesc b{bytes, c.b_length, 3};
    FailingAllocator failing;
    StrDesc dst{};
    str_concat(&dst, "keep", 0, nullptr, 0);
    failing.fail_all = true;
    const int calls = failing.calls;
    EXPECT_EQ(str_concat(&dst, &a, -1, &b, -1), &dst);
    if (c.asks) {
      EXPECT_GT(failing.calls, calls);
      EXPECT_EQ(failing.last_size, std::size_t{2147483648u});
    } else {
      EXPECT_EQ(failing.calls, calls);
    }
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.length, 0);
    EXPECT_EQ(dst.capacity, 0);
    EXPECT_EQ(failing.live, 0);
    EXPECT_EQ(a.data, bytes);  // not temporaries: left alone
    EXPECT_EQ(b.data, bytes);
  }
}

// --- number text ---

struct NumberCase {
  double value;
  const char* text;  // modes 0 and 1
  bool spaced;       // mode 2 leads with a space
};

const NumberCase DOUBLE_CASES[] = {
    {5.0, "5", true},
    {-5.0, "-5", false},
    {0.0, "0", true},
    {-0.0, "-0", true},  // -0.0 >= 0 numerically
    {2.5, "2.5", true},
    {-2.5, "-2.5", false},
    {166666.0, "166666", true},
    {0.16689, "0.16689", true},
    {16689 / 100000.0, "0.16689", true},
    {16666 / 100000.0, "0.16666", true},
    {1.0 / 6, "0.1666666666666667", true},
    {-1.0 / 6, "-0.1666666666666667", false},
    {1e15, "1000000000000000", true},
    {9999999999999998.0, "9999999999999998", true},
    {1e16, "1e+16", true},
    {123456789012345678.0, "1.234567890123457e+17", true},
    {1e-4, "0.0001", true},
    {1.5e-4, "0.00015", true},
    {1e-5, "1e-05", true},
    {-1.25e-7, "-1.25e-07", false},
    {DBL_MAX, "1.797693134862316e+308", true},
    {-DBL_MAX, "-1.797693134862316e+308", false},
    {DBL_MIN, "2.225073858507201e-308", true},
    {std::numeric_limits<double>::denorm_min(), "4.940656458412465e-324", true},
    {std::numeric_limits<double>::infinity(), "inf", true},
    {-std::numeric_limits<double>::infinity(), "-inf", false},
    {std::numeric_limits<double>::quiet_NaN(), "nan", false},
    {-std::numeric_limits<double>::quiet_NaN(), "nan", false},
};

TEST_F(StrTextTest, FromDoubleInEveryMode) {
  for (const NumberCase& c : DOUBLE_CASES) {
    for (int32_t mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.text) + " in mode " + std::to_string(mode));
      rt_context.compat_mode = mode;
      StrDesc* d = str_from_double(c.value);
      ASSERT_NE(d, &empty_string);
      const std::string want = (mode == 2 && c.spaced ? " " : "") + std::string(c.text);
      EXPECT_EQ(text_of(d), want);
      EXPECT_TRUE(str_is_temp(d));
      EXPECT_EQ(d->data[want.size()], '\0');
      EXPECT_EQ(str_release(d), 0);
    }
  }
}

TEST_F(StrTextTest, FromSingleHasSevenDigits) {
  const struct {
    float value;
    const char* text;
    bool spaced;
  } cases[] = {
      {5.0f, "5", true},
      {-5.0f, "-5", false},
      {0.1f, "0.1", true},  // widened exactly to 0.100000001490116..., seven digits drop that
      {1.0f / 3, "0.3333333", true},
      {16689 / 100000.0f, "0.16689", true},
      {1234567.0f, "1234567", true},
      {16777216.0f, "1.677722e+07", true},
      {-2.5e-5f, "-2.5e-05", false},
      {FLT_MAX, "3.402823e+38", true},
      {-FLT_MAX, "-3.402823e+38", false},
      {std::numeric_limits<float>::denorm_min(), "1.401298e-45", true},
      {-0.0f, "-0", true},
      {std::numeric_limits<float>::infinity(), "inf", true},
      {std::numeric_limits<float>::quiet_NaN(), "nan", false},
  };
  for (const auto& c : cases) {
    for (int32_t mode : {0, 2}) {
      SCOPED_TRACE(std::string(c.text) + " in mode " + std::to_string(mode));
      rt_context.compat_mode = mode;
      StrDesc* d = str_from_single(c.value);
      EXPECT_EQ(text_of(d), (mode == 2 && c.spaced ? " " : "") + std::string(c.text));
      EXPECT_TRUE(str_is_temp(d));
      EXPECT_EQ(str_release(d), 0);
    }
  }
}

TEST_F(StrTextTest, NumberTemporaryUnavailableGivesTheEmptyString) {
  {
    FailingAllocator failing;
    failing.fail_all = true;
    EXPECT_EQ(str_from_double(1.5), &empty_string);
    EXPECT_EQ(str_from_single(1.5f), &empty_string);
    EXPECT_EQ(str_temp_pool.in_use_count, 0);
  }
  std::vector<StrDesc*> all;
  for (StrDesc* d = str_temp_take(); d != nullptr; d = str_temp_take()) all.push_back(d);
  EXPECT_EQ(str_from_double(1.5), &empty_string);
  EXPECT_EQ(str_from_single(1.5f), &empty_string);
  EXPECT_EQ(empty_string.data, nullptr);
  EXPECT_EQ(empty_string.length, 0);
  EXPECT_EQ(str_release(&empty_string), -1);
  for (StrDesc* d : all) str_temp_give_back(d);
}

TEST_F(StrTextTest, NumberTextSignColumn) {
  struct Case {
    double value;
    int32_t digits;
    const char* text;
  };
  const Case cases[] = {
      {5.0, 16, "5"},
      {-5.0, 16, "-5"},
      {0.16689, 16, "0.16689"},
      {0.16689, 7, "0.16689"},
      {1.0 / 6, 16, "0.1666666666666667"},
      {1.0 / 6, 7, "0.1666667"},
      {-1.0 / 6, 7, "-0.1666667"},
      {1e16, 16, "1e+16"},
      {1e16, 17, "10000000000000000"},
      {1e-5, 16, "1e-05"},
      {DBL_MAX, 16, "1.797693134862316e+308"},
      {-0.0, 16, "-0"},  // the text decides here: no space before its '-'
      {std::numeric_limits<double>::quiet_NaN(), 16, "nan"},
      {-std::numeric_limits<double>::infinity(), 7, "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " with " + std::to_string(c.digits) + " digits");
    char buf[STR_NUMBER_TEXT_SIZE];
    std::memset(buf, '#', sizeof buf);
    char* plain = str_number_text(c.value, buf, c.digits, 0);
    EXPECT_EQ(plain, buf);
    EXPECT_STREQ(plain, c.text);

    std::memset(buf, '#', sizeof buf);
    char* column = str_number_text(c.value, buf, c.digits, 1);
    if (c.text[0] == '-') {
      EXPECT_EQ(column, buf + 1);
      EXPECT_EQ(buf[0], '#');  // left unwritten
      EXPECT_STREQ(column, c.text);
    } else {
      EXPECT_EQ(column, buf);
      EXPECT_EQ(std::string(column), " " + std::string(c.text));
    }
    // Bits other than bit 0 mean nothing.
    EXPECT_EQ(str_number_text(c.value, buf, c.digits, 0xFFFFFFFEu), buf);
    EXPECT_STREQ(buf, c.text);
  }
}

TEST_F(StrTextTest, DigitCountsOutsideTheRangeAreClamped) {
  char buf[STR_NUMBER_TEXT_SIZE];
  EXPECT_STREQ(str_gcvt(0.1, 100, buf), "0.10000000000000001");
  EXPECT_STREQ(str_gcvt(2.5, 0, buf), "2");  // one digit, ties to even
  EXPECT_STREQ(str_gcvt(3.5, -3, buf), "4");
}

// The longest texts come from negative values with every digit in use, at the edges of the
// exponent range and at the switch between plain and exponent notation.
std::vector<double> extreme_values() {
  std::vector<double> values = {
      DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(), 0.0, -0.0,
      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
      FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), 1.0 / 3, 2.0 / 3,
  };
  for (int e = -324; e <= 308; ++e) {
    for (double m : {1.0, 1.2345678901234567, 9.999999999999999, 9.9999995, 5.5555555555555555}) {
      values.push_back(m * std::pow(10.0, e));
    }
  }
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) values.push_back(-values[i]);
  return values;
}

TEST_F(StrTextTest, NumberTextAlwaysFitsItsRoom) {
  for (int32_t mode : {0, 2}) {
    rt_context.compat_mode = mode;
    for (double v : extreme_values()) {
      SCOPED_TRACE(v);
      StrDesc* d = str_from_double(v);
      ASSERT_NE(d, &empty_string);
      EXPECT_LE(str_text_length(d), STR_DOUBLE_TEXT_ROOM);
      EXPECT_EQ(std::strlen(d->data), static_cast<std::size_t>(str_text_length(d)));
      EXPECT_NE(d->data[str_text_length(d) - 1], '.');
      str_release(d);

      // A double beyond the float range has no float value to convert to.
      const bool fits = std::isnan(v) || std::fabs(v) <= FLT_MAX;
      StrDesc* s = str_from_single(fits ? static_cast<float>(v) : -FLT_MAX);
      EXPECT_LE(str_text_length(s), STR_SINGLE_TEXT_ROOM);
      str_release(s);
    }
  }
  for (double v : extreme_values()) {
    for (int32_t digits : {STR_SINGLE_DIGITS, STR_DOUBLE_DIGITS, STR_GCVT_MAX_DIGITS, 1000}) {
      SCOPED_TRACE(v);
      char buf[STR_NUMBER_TEXT_SIZE + 8];
      std::memset(buf, '#', sizeof buf);
      str_number_text(v, buf, digits, 1);
      EXPECT_EQ(buf[STR_NUMBER_TEXT_SIZE], '#');
      EXPECT_NE(std::memchr(buf, '\0', STR_NUMBER_TEXT_SIZE), nullptr);
    }
  }
}

}  // namespace
