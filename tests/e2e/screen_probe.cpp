// Runs a script of screen calls through platform(), so that the end-to-end scripts can drive the
// terminal backend in tmux and the real Windows console calls under Wine with the same script.
// It writes nothing to the screen but what the calls draw: the result of every command goes to a
// report file. With -v it runs the script on the in-memory console instead and prints the
// bytes of the cells it ends with, one row a line in hex ("41 42 00 ..."): the scripts draw that
// screen with the reference glyphs, not with the runtime's own table, which is what is on trial.
//
//   screen_probe [-r REPORT] [-v COLSxROWS] COMMAND...   (no COMMAND: one command a line on stdin)
//
// Numbers are decimal or 0x hex; TEXT and CHAR take \xHH, \s (space) and \\ escapes.
//   draw X Y ATTR TEXT                       one row of cells from (X, Y)
//   block L T R B COLS ROWS OX OY ATTR TEXT  a COLS x ROWS block of TEXT (repeated) into L T R B
//   fillattr X Y COUNT ATTR                  fillchar X Y COUNT CHAR
//   scroll L T R B X Y CHAR ATTR [CL CT CR CB]
//   cursor X Y      window L T R B      info      largest      beep
//   write TEXT                               TEXT to the output handle as bytes (the plain path)
//   conwrite TEXT                            TEXT through the runtime's console writer, as a
//                                            program's output to channel 0
//   outmode [MODE]                           sets the output handle's console mode (if given)
//                                            and reports the mode it has
//   rawwrite TEXT                            (Windows) TEXT to the output handle by WriteFile
//                                            itself, as a program of no runtime writes it
//   outcp PAGE                               (Windows) sets the console's output code page
//   wait FILE       waits (two minutes at most) until FILE exists
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/output/con_writer.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/virtual/virtual_console.h"
#include "tests/e2e/probe_report.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr uint32_t WAIT_STEP_MS = 20;
constexpr uint32_t WAIT_LIMIT_MS = 120'000;

bool number(const std::string& token, long* value) {
  char* end = nullptr;
  *value = std::strtol(token.c_str(), &end, 0);
  return !token.empty() && *end == '\0';
}

int16_t i16(long v) { return static_cast<int16_t>(v); }

bool file_exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// One command; false when it is not understood.
bool run(const std::vector<std::string>& t) {
  Platform& p = platform();
  Handle out = p.std_handle(STD_OUTPUT);
  std::vector<long> n;
  // The numbers of the command from position 1 on, up to `count` of them.
  auto numbers = [&](size_t count) {
    n.clear();
    for (size_t i = 1; i <= count; ++i) {
      long v = 0;
      if (i >= t.size() || !number(t[i], &v)) return false;
      n.push_back(v);
    }
    return true;
  };
  const std::string& op = t[0];
  if (op == "draw" && t.size() == 5 && numbers(3)) {
    const std::string text = unescape(t[4]);
    std::vector<Cell> cells;
    for (char c : text) cells.push_back(Cell{static_cast<uint8_t>(c), static_cast<uint16_t>(n[2])});
    Rect target{i16(n[0]), i16(n[1]), i16(n[0] + static_cast<long>(text.size()) - 1), i16(n[1])};
    if (p.write_cells(out, cells.data(), Coord{i16(static_cast<long>(text.size())), 1},
                      Coord{0, 0}, &target))
      say("draw ok %d %d %d %d", target.left, target.top, target.right, target.bottom);
    else
      say("draw failed");
  } else if (op == "block" && t.size() == 11 && numbers(9)) {
    const std::string text = unescape(t[10]);
    const long count = n[4] * n[5];
    if (text.empty() || count <= 0 || count > 4096) return false;
    std::vector<Cell> cells;
    for (long i = 0; i < count; ++i)
      cells.push_back(Cell{static_cast<uint8_t>(text[static_cast<size_t>(i) % text.size()]),
                           static_cast<uint16_t>(n[8])});
    Rect target{i16(n[0]), i16(n[1]), i16(n[2]), i16(n[3])};
    if (p.write_cells(out, cells.data(), Coord{i16(n[4]), i16(n[5])}, Coord{i16(n[6]), i16(n[7])},
                      &target))
      say("block ok %d %d %d %d", target.left, target.top, target.right, target.bottom);
    else
      say("block failed");
  } else if (op == "fillattr" && t.size() == 5 && numbers(4)) {
    uint32_t done = 0;
    bool ok = p.fill_attribute(out, static_cast<uint16_t>(n[3]), static_cast<uint32_t>(n[2]),
                               Coord{i16(n[0]), i16(n[1])}, &done);
    say(ok ? "fillattr ok %u" : "fillattr failed %u", done);
  } else if (op == "fillchar" && t.size() == 5 && numbers(3)) {
    const std::string ch = unescape(t[4]);
    if (ch.size() != 1) return false;
    uint32_t done = 0;
    bool ok = p.fill_character(out, static_cast<uint8_t>(ch[0]), static_cast<uint32_t>(n[2]),
                               Coord{i16(n[0]), i16(n[1])}, &done);
    say(ok ? "fillchar ok %u" : "fillchar failed %u", done);
  } else if (op == "scroll" && (t.size() == 9 || t.size() == 13)) {
    const std::string ch = unescape(t[7]);
    long attribute = 0;
    if (!numbers(6) || ch.size() != 1 || !number(t[8], &attribute)) return false;
    const Rect source{i16(n[0]), i16(n[1]), i16(n[2]), i16(n[3])};
    const Coord dest{i16(n[4]), i16(n[5])};
    Rect clip{};
    if (t.size() == 13) {
      long c[4];
      for (int i = 0; i < 4; ++i)
        if (!number(t[9 + static_cast<size_t>(i)], &c[i])) return false;
      clip = Rect{i16(c[0]), i16(c[1]), i16(c[2]), i16(c[3])};
    }
    const Cell fill{static_cast<uint8_t>(ch[0]), static_cast<uint16_t>(attribute)};
    say(p.scroll(out, source, t.size() == 13 ? &clip : nullptr, dest, fill) ? "scroll ok"
                                                                           : "scroll failed");
  } else if (op == "write" && t.size() == 2) {
    const std::string text = unescape(t[1]);
    uint32_t written = 0;
    bool ok = p.write_file(out, text.data(), static_cast<uint32_t>(text.size()), &written);
    say(ok ? "write ok %u" : "write failed %u", written);
  } else if (op == "conwrite" && t.size() == 2) {
    const std::string text = unescape(t[1]);
    say(con_write(text.data(), static_cast<int32_t>(text.size()), 0) ? "conwrite ok"
                                                                     : "conwrite failed");
#if defined(_WIN32)
  } else if (op == "rawwrite" && t.size() == 2) {
    const std::string text = unescape(t[1]);
    DWORD written = 0;
    bool ok = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    say(ok ? "rawwrite ok %lu" : "rawwrite failed %lu", static_cast<unsigned long>(written));
  } else if (op == "outcp" && t.size() == 2 && numbers(1)) {
    const bool ok = SetConsoleOutputCP(static_cast<UINT>(n[0]));
    say(ok ? "outcp ok %u" : "outcp failed %u", GetConsoleOutputCP());
#endif
  } else if (op == "outmode" && (t.size() == 1 || (t.size() == 2 && numbers(1)))) {
    uint32_t mode = 0;
    bool ok = t.size() == 1 || p.set_console_mode(out, static_cast<uint32_t>(n[0]));
    ok = p.get_console_mode(out, &mode) && ok;
    say(ok ? "outmode ok 0x%X" : "outmode failed 0x%X", mode);
  } else if (op == "cursor" && t.size() == 3 && numbers(2)) {
    say(p.set_cursor(out, Coord{i16(n[0]), i16(n[1])}) ? "cursor ok" : "cursor failed");
  } else if (op == "window" && t.size() == 5 && numbers(4)) {
    say(p.set_window(out, true, Rect{i16(n[0]), i16(n[1]), i16(n[2]), i16(n[3])})
            ? "window ok"
            : "window failed");
  } else if (op == "info" && t.size() == 1) {
    ScreenInfo i{};
    if (p.screen_info(out, &i))
      say("info size %d %d cursor %d %d attribute %u window %d %d %d %d max %d %d", i.size.x,
          i.size.y, i.cursor.x, i.cursor.y, i.attribute, i.window.left, i.window.top,
          i.window.right, i.window.bottom, i.max_window.x, i.max_window.y);
    else
      say("info failed");
  } else if (op == "largest" && t.size() == 1) {
    Coord c = p.largest_window(out);
    say("largest %d %d", c.x, c.y);
  } else if (op == "beep" && t.size() == 1) {
    p.beep(1000, 250);
    say("beep ok");
  } else if (op == "wait" && t.size() == 2) {
    uint32_t waited = 0;
    while (!file_exists(t[1]) && waited < WAIT_LIMIT_MS) {
      p.sleep(WAIT_STEP_MS);
      waited += WAIT_STEP_MS;
    }
    say(waited < WAIT_LIMIT_MS ? "wait ok" : "wait timeout");
  } else {
    return false;
  }
  return true;
}

std::vector<std::string> tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> t;
  for (std::string word; in >> word;) t.push_back(word);
  return t;
}

// The in-memory console's cells, a row a line, each byte as two hex digits.
void print_screen(const VirtualConsole& con) {
  for (int y = 0; y < con.height(); ++y) {
    for (int x = 0; x < con.width(); ++x)
      std::printf(x == 0 ? "%02X" : " %02X", static_cast<unsigned>(con.cell(x, y).ch));
    std::fputc('\n', stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int cols = 0, rows = 0;
  while (first + 1 < argc && argv[first][0] == '-') {
    if (std::strcmp(argv[first], "-r") == 0) {
      report = std::fopen(argv[first + 1], "w");
      if (!report) return 2;
    } else if (std::strcmp(argv[first], "-v") == 0) {
      if (std::sscanf(argv[first + 1], "%dx%d", &cols, &rows) != 2 || cols < 1 || rows < 1)
        return 2;
    } else {
      return 2;
    }
    first += 2;
  }
  VirtualConsole con(cols > 0 ? cols : 1, rows > 0 ? rows : 1);
  if (cols > 0) platform_install(&con);

  std::vector<std::string> script(argv + first, argv + argc);
  if (script.empty())
    for (std::string line; std::getline(std::cin, line);) script.push_back(line);
  int status = 0;
  for (const std::string& line : script) {
    std::vector<std::string> t = tokens(line);
    if (t.empty()) continue;
    if (!run(t)) {
      say("bad command: %s", line.c_str());
      status = 2;
    }
  }
  if (cols > 0) print_screen(con);
  return status;
}
