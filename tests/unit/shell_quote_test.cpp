// Names as messages show them. The expected forms are those of the GNU tools' messages
// (`cat -- NAME` for a missing NAME), run for each name of the tables in the locale named;
// tests/e2e/conprint_test.sh holds conprint's messages beside cat's and reads each form back
// through the shell.
#include "tools/shell_quote.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <string>

namespace {

struct Case {
  const char* text;
  const char* shown;
};

// In a UTF-8 character set, which is what names are on Windows.
const Case UTF8_CASES[] = {
    {"notes.txt", "notes.txt"},
    {"-x", "-x"},
    {"%+,-./@]_09AZaz", "%+,-./@]_09AZaz"},
    {"", "''"},
    {"a b", "'a b'"},
    {"a:b", "'a:b'"},  // a message's colon follows the name
    {"a*b", "'a*b'"},
    {"?", "'?'"},
    {"a$b", "'a$b'"},
    {"a\"b", "'a\"b'"},
    {"a\\b", "'a\\b'"},
    {"a!b", "'a!b'"},
    {"a=b", "'a=b'"},
    {"a^b", "'a^b'"},
    {"&", "'&'"},
    {"(", "'('"},
    {";", "';'"},
    {"<", "'<'"},
    {">", "'>'"},
    {"|", "'|'"},
    {"`", "'`'"},
    {"[", "'['"},
    // Special only where a word starts, or standing alone.
    {"#a", "'#a'"},
    {"a#", "a#"},
    {"~x", "'~x'"},
    {"x~", "x~"},
    {"{", "'{'"},
    {"}", "'}'"},
    {"{a", "{a"},
    {"a}", "a}"},
    {"{}", "{}"},
    // A single quote: double quotes where everything else means itself there too.
    {"it's", "\"it's\""},
    {"'", "\"'\""},
    {"a' b:c", "\"a' b:c\""},
    {"#'", "\"#'\""},
    {"a'@", "\"a'@\""},
    {"'é", "\"'é\""},
    {"a'b$", "'a'\\''b$'"},
    {"a'{b", "'a'\\''{b'"},
    {"a'b#", "'a'\\''b#'"},
    {"{'", "'{'\\'''"},
    {"'?", "''\\''?'"},
    // Control characters, and bytes that make no printable character.
    {"\x1b]2;X\a", "''$'\\033'']2;X'$'\\a'"},
    {"a\nb", "'a'$'\\n''b'"},
    {"a\tb", "'a'$'\\t''b'"},
    {"\a\b\t\n\v\f\r", "''$'\\a\\b\\t\\n\\v\\f\\r'"},
    {"\x01\x02", "''$'\\001\\002'"},
    {"a\x01\x02" "b", "'a'$'\\001\\002''b'"},
    {"\x7f", "''$'\\177'"},
    {"\x80x", "''$'\\200''x'"},
    {"\xc2\x85", "''$'\\302\\205'"},  // U+0085, a control character of the C1 set
    {"\xe6\x97", "''$'\\346\\227'"},  // a character cut short
    {"\x01'", "''$'\\001'\\'''"},
    // Printable characters beyond ASCII stay as they are.
    {"é", "é"},
    {"日本語.txt", "日本語.txt"},
    {"Ωmega.txt", "Ωmega.txt"},
    {"\xf0\x9f\x98\x80.txt", "\xf0\x9f\x98\x80.txt"},
    {"it's é", "\"it's é\""},
};

template <size_t N>
void expect_shown(const Case (&cases)[N], Quoting quoting) {
  for (const Case& c : cases) {
    EXPECT_EQ(shell_quote(c.text, quoting), c.shown) << "text: " << c.text;
  }
}

class ShellQuoteTest : public testing::Test {
 protected:
#ifndef _WIN32
  void SetUp() override { saved_ = std::setlocale(LC_CTYPE, nullptr); }
  void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }
  std::string saved_;
#endif
};

TEST_F(ShellQuoteTest, NamesInUtf8ShowAsTheGnuToolsShowThem) {
#ifndef _WIN32
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
#endif
  expect_shown(UTF8_CASES, Quoting::WHEN_NEEDED);
}

TEST_F(ShellQuoteTest, AlwaysQuotedWhereNothingNeedsIt) {
  const Case cases[] = {
      {"-x", "'-x'"},
      {"--verbose", "'--verbose'"},
      {"", "''"},
      {"--it's", "\"--it's\""},
      {"-\x1b[31m", "'-'$'\\033''[31m'"},
  };
  expect_shown(cases, Quoting::ALWAYS);
}

#ifndef _WIN32
// In the C locale no byte beyond ASCII is a character: each is an escape.
TEST_F(ShellQuoteTest, BytesBeyondAsciiAreEscapesInTheCLocale) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  const Case cases[] = {
      {"é", "''$'\\303\\251'"},
      {"日", "''$'\\346\\227\\245'"},
      {"'é", "''\\'''$'\\303\\251'"},
      {"é'", "''$'\\303\\251'\\'''"},
      // The GNU tools give '''it'\''s '$'\303\251' here, an empty '' before the same words.
      {"it's é", "'it'\\''s '$'\\303\\251'"},
  };
  expect_shown(cases, Quoting::WHEN_NEEDED);
}
#endif

// Where the GNU tools' form differs: once a single quote and then an escape have come, they
// write the text a second time with a stale "inside $'...'" from the first. Each form here reads
// back as the text.
TEST_F(ShellQuoteTest, AfterASingleQuoteAndAnEscapeTheFormStillReadsBackAsTheText) {
  const Case cases[] = {
      {"a'\x01", "'a'\\'''$'\\001'"},  // GNU: an empty '' before the same form
      // GNU: '\001'\'''$'\001', which a shell reads as a backslash and three digits first.
      {"\x01'\x01", "''$'\\001'\\'''$'\\001'"},
  };
  expect_shown(cases, Quoting::WHEN_NEEDED);
}

// The GNU tools leave these bare, which bash reads back as several words; braces that could not
// expand stay bare.
TEST_F(ShellQuoteTest, BracesThatBashWouldExpandAreQuoted) {
  const Case cases[] = {
      {"{a,b}", "'{a,b}'"},
      {"{1..3}", "'{1..3}'"},
      {"x{a,b}y", "'x{a,b}y'"},
      {"{a}{b,c}", "'{a}{b,c}'"},
      {"it's{a,b}", "'it'\\''s{a,b}'"},
      {"{a}", "{a}"},
      {"a,{b}", "a,{b}"},
      {"{a}.{b}", "{a}.{b}"},
      {"}a,b{", "}a,b{"},
  };
  expect_shown(cases, Quoting::WHEN_NEEDED);
}

}  // namespace
