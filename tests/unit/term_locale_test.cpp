// Which character set the terminal speaks: the set a locale's codeset names, and (POSIX) how
// the locale is read without touching the program's own.
#include "runtime/platform/term_charset.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <clocale>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/platform/posix/term_locale.h"
#endif

namespace {

TEST(TermCharsetNamed, TheCodesetNamesASetOrAsciiForOneNotKnown) {
  struct Case {
    const char* codeset;
    TermCharset set;
  } cases[] = {
      {"UTF-8", TermCharset::UTF8},          {"utf8", TermCharset::UTF8},
      {"ISO-8859-1", TermCharset::LATIN1},   {"ISO_8859-1", TermCharset::LATIN1},
      {"iso88591", TermCharset::LATIN1},     {"ISO-8859-15", TermCharset::LATIN9},
      {"ANSI_X3.4-1968", TermCharset::ASCII}, {"KOI8-R", TermCharset::ASCII},
      {"ISO-8859-2", TermCharset::ASCII},    {"ISO-8859-150", TermCharset::ASCII},
      {"UTF-8-and-a-very-long-name", TermCharset::ASCII}, {"", TermCharset::ASCII},
      {nullptr, TermCharset::ASCII},
  };
  for (const Case& c : cases)
    EXPECT_EQ(term_charset_named(c.codeset), c.set) << (c.codeset ? c.codeset : "(null)");
}

#ifndef _WIN32

// The environment of each case, set afresh; the program's own locale is C throughout, as a
// program that never calls setlocale has it.
class TermLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(v);
      saved_.emplace_back(v, value ? value : "", value != nullptr);
      unsetenv(v);
    }
    term_charset_reset();
  }
  void TearDown() override {
    for (const auto& [name, value, set] : saved_) {
      if (set)
        setenv(name.c_str(), value.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    term_charset_reset();
  }
  std::vector<std::tuple<std::string, std::string, bool>> saved_;
};

TEST_F(TermLocaleTest, TheLocaleSaysInTheUsualOrderAndNothingForCOrALocaleTheSystemLacks) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool known;
  } cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, "C.UTF-8", "C", true},
      {"C.UTF-8", "C", "C", true},
      {"C", "C.UTF-8", "C.UTF-8", false},   // LC_ALL comes first
      {"", "", "C.UTF-8", true},            // an empty variable is none
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "xx_YY.UTF-8", false},  // not on this system: it says nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.lc_all ? c.lc_all : "-") << " "
                                      << (c.lc_ctype ? c.lc_ctype : "-") << " "
                                      << (c.lang ? c.lang : "-"));
    const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (int i = 0; i < 3; ++i) {
      if (values[i])
        setenv(names[i], values[i], 1);
      else
        unsetenv(names[i]);
    }
    term_charset_reset();
    EXPECT_EQ(term_charset_known(), c.known);
    // Unknown, glyphs keep to ASCII and keys are read as UTF-8.
    EXPECT_EQ(term_output_charset(), c.known ? TermCharset::UTF8 : TermCharset::ASCII);
    EXPECT_EQ(term_input_charset(), TermCharset::UTF8);
  }
}

TEST_F(TermLocaleTest, ReadingTheLocaleLeavesTheProgramsOwnAlone) {
  setenv("LANG", "C.UTF-8", 1);
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_EQ(term_output_charset(), TermCharset::UTF8);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  EXPECT_EQ(before, "C");
}

TEST_F(TermLocaleTest, TheLocaleIsReadOnceAndWhatTheTerminalShowedHolds) {
  setenv("LANG", "C.UTF-8", 1);
  ASSERT_EQ(term_output_charset(), TermCharset::UTF8);
  setenv("LANG", "C", 1);
  EXPECT_EQ(term_output_charset(), TermCharset::UTF8);
  term_charset_reset();
  EXPECT_FALSE(term_charset_known());
  term_charset_learned(TermCharset::ASCII);
  EXPECT_TRUE(term_charset_known());
  EXPECT_EQ(term_output_charset(), TermCharset::ASCII);
  EXPECT_EQ(term_input_charset(), TermCharset::ASCII);
}

#endif  // _WIN32

}  // namespace
